// zkreboot <host> [-s=<seconds>] [-w] [-a=<devices>]: stops the host's gateway
// program and starts it again on the host's device directory, root and remote
// shell port. The program must start (a missing or broken program ends the tool
// with 1, with or without -w); with -w the tool then waits up to -s seconds (60)
// until the remote shell shows its login screen. -a (the devices the gateway will
// find) is taken and not used.
//
// The host's gateway is the process its gateway.pid names by process id and start
// time: the one zkreboot started last, in a session of its own (the whole process
// group is stopped), or one started otherwise, as the demo's (the process and its
// children). A record whose process has ended names nothing, even when its id
// has been given to another process since: that one is left alone.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "Paths.h"
#include "StandIn.h"
#include "TextFile.h"

namespace {

// One process for good: its id and start time.
struct Process {
    pid_t pid = 0;
    unsigned long long start = 0;
};

bool running(const Process& p)
{
    return standin::processStartTime(p.pid) == p.start;
}

std::string recordPath(const standin::Host& host)
{
    return host.directory + "gateway.pid";
}

std::optional<Process> readRecord(const standin::Host& host)
{
    std::string text;
    if (!textfile::readFile(recordPath(host), text))
        return std::nullopt;
    std::istringstream in(text);
    Process p;
    if (!(in >> p.pid >> p.start) || p.pid <= 1)
        return std::nullopt;
    return p;
}

bool writeRecord(const standin::Host& host, const Process& p)
{
    std::string error;
    if (!textfile::writeFile(recordPath(host), std::to_string(p.pid) + " " + std::to_string(p.start) + "\n", error)) {
        std::cerr << error << "\n";
        return false;
    }
    return true;
}

// The running processes of which belongs(stat) holds.
template <class Belongs>
std::vector<Process> processesWhere(const Belongs& belongs)
{
    std::vector<Process> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto pid = static_cast<pid_t>(std::atoi(name.c_str()));
        if (std::optional<standin::ProcessStat> stat = standin::processStat(pid); stat && belongs(*stat))
            out.push_back({pid, stat->start});
    }
    return out;
}

// Stops the host's gateway, if its record names a running process: the process
// group it leads, or the process and its children.
void stopGateway(const standin::Host& host)
{
    std::optional<Process> gateway = readRecord(host);
    if (!gateway || !running(*gateway))
        return;
    const pid_t pid = gateway->pid;
    const bool leader = ::getpgid(pid) == pid;
    // A group's id is given to no new process while a member runs; a process and
    // its children are known by their start times.
    std::vector<Process> family;
    if (!leader) {
        family = processesWhere([&](const standin::ProcessStat& s) { return s.parent == pid; });
        family.push_back(*gateway);
    }
    auto left = [&] {
        if (leader)
            return processesWhere([&](const standin::ProcessStat& s) { return s.group == pid; });
        std::vector<Process> out;
        for (const Process& p : family)
            if (running(p))
                out.push_back(p);
        return out;
    };
    for (int sig : {SIGTERM, SIGKILL}) {
        std::vector<Process> alive = left();
        if (alive.empty())
            return;
        if (leader)
            ::kill(-pid, sig);
        else
            for (const Process& p : alive)
                ::kill(p.pid, sig);
        for (int i = 0; i < 50 && !left().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Starts the host's gateway in a session of its own and records it; false after a
// message when the program cannot be started.
bool startGateway(const standin::Host& host)
{
    const std::string log = host.directory + "gateway.log";
    // The child reports a failure before exec through this pipe; exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        std::cerr << "Cannot start " << host.gateway << ": " << std::strerror(errno) << "\n";
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::setsid();
        ::setenv("KV3_DIR", host.deviceDir.c_str(), 1);
        ::setenv("KV3_ROOT", host.root.c_str(), 1);
        ::setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
        ::setenv("KV3_RSHELL_PORT", std::to_string(host.rshellPort).c_str(), 1);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in >= 0 && out >= 0 && ::chdir(host.deviceDir.c_str()) == 0) {
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close(in);
            ::close(out);
            ::execl(host.gateway.c_str(), host.gateway.c_str(), static_cast<char*>(nullptr));
        }
        const int error = errno;
        [[maybe_unused]] ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        std::cerr << "Cannot start " << host.gateway << ": " << std::strerror(forkError) << "\n";
        return false;
    }
    int error = 0;
    ssize_t n = 0;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    std::optional<unsigned long long> start = n == 0 ? standin::processStartTime(pid) : std::nullopt;
    if (!start) {
        ::waitpid(pid, nullptr, 0);
        std::cerr << "Cannot start " << host.gateway << ": "
                  << (n > 0 ? std::string(std::strerror(error)) : "it ended at once (see " + log + ")") << "\n";
        platform::removeFile(recordPath(host));
        return false;
    }
    if (!writeRecord(host, {pid, *start})) {
        // A gateway without its record could be stopped by nothing here.
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    return standin::runTool(
        argc, argv, "zkreboot", {"-s=", "-w", "-a="},
        [](const standin::Host& host, const auto& args, const auto&) {
            int seconds = 60;
            if (std::optional<std::string> s = standin::optionValue(args, "-s=")) {
                seconds = std::atoi(s->c_str());
                if (seconds <= 0 || seconds > 3600) {
                    std::cerr << "Bad wait " << *s << "\n";
                    return 1;
                }
            }
            // What cannot be started again is not stopped.
            if (host.gateway.empty() || host.rshellPort == 0) {
                std::cerr << "Host " << host.name << " names no gateway program or remote shell port\n";
                return 1;
            }
            stopGateway(host);
            if (!startGateway(host))
                return 1;
            if (standin::hasFlag(args, "-w") && !standin::remoteShellAnswers(host, seconds * 1000)) {
                std::cerr << host.name << " did not start within " << seconds << " seconds\n";
                return 1;
            }
            return 0;
        });
}
