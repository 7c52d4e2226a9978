// zkreboot <host> [-s=<seconds>] [-w] [-a=<devices>]: stops the host's gateway
// program and starts it again on the host's device directory, root and remote
// shell port. The program must start: its exec must succeed (a missing or broken
// program ends the tool with 1, with or without -w), however soon it ends after.
// With -w the tool then waits up to -s seconds (60) until the gateway it started
// holds the remote shell port and shows its login screen there; a gateway that
// ends first, a port that another process took, or the time running out ends the
// tool with 1, and the gateway it started is stopped then, its whole process group.
// -a (the devices the gateway will find) is taken and not used. The gateway's
// output goes to the host's gateway.log, which a start that fails leaves as it was.
//
// The host's gateway is the process its gateway.pid names by process id and start
// time: the one zkreboot started last, in a session of its own (the whole process
// group is stopped, also when the recorded process has ended and others of its
// group run on), or one started otherwise, as the demo's (the process and its
// children). A record whose process has ended names nothing else, even when its
// id has been given to another process since: that one is left alone. When the
// remote shell port is still taken after the stop, by a process the record did not
// name, nothing is started: the tool says so and ends with 1.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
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

std::string logPath(const standin::Host& host)
{
    return host.directory + "gateway.log";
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

// Whether the process's environment names the host's device directory as the one
// zkreboot gives the gateways it starts. A process in the middle of its exec shows
// an empty environment until its new program has one: a live process whose
// environment reads empty is read again for a while (a gateway script that started
// a child and ended was otherwise taken for a group that had gone, under load).
bool startedFor(const standin::Host& host, pid_t pid)
{
    constexpr auto kEmptyFor = std::chrono::seconds(1);
    constexpr auto kEmptyPause = std::chrono::milliseconds(5);
    const std::string path = "/proc/" + std::to_string(pid) + "/environ";
    const auto until = std::chrono::steady_clock::now() + kEmptyFor;
    std::string environment;
    for (;;) {
        if (!textfile::readFile(path, environment))
            return false;
        if (!environment.empty() || std::chrono::steady_clock::now() >= until || !standin::processStat(pid))
            break;
        std::this_thread::sleep_for(kEmptyPause);
    }
    const std::string entry = "KV3_DIR=" + host.deviceDir;
    for (size_t at = 0; at < environment.size();) {
        const size_t end = std::min(environment.find('\0', at), environment.size());
        if (environment.compare(at, end - at, entry) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// Whether the process group that the recorded gateway led runs on after it ended.
// A group's id is given to no new process while a member runs; a member that
// started after the gateway with the host's device directory in its environment
// shows that the group is the one zkreboot started, not one of a process that was
// given the id after the gateway's group had ended.
bool groupRunsOn(const standin::Host& host, const Process& gateway)
{
    for (const Process& p :
         processesWhere([&](const standin::ProcessStat& s) { return s.group == static_cast<int>(gateway.pid); }))
        if (p.start >= gateway.start && startedFor(host, p.pid))
            return true;
    return false;
}

// Stops the host's gateway, if its record names one that runs: the process group
// it leads (also when only others of the group run), or the process and its
// children.
void stopGateway(const standin::Host& host)
{
    std::optional<Process> gateway = readRecord(host);
    if (!gateway)
        return;
    const pid_t pid = gateway->pid;
    const bool runs = running(*gateway);
    if (!runs && !groupRunsOn(host, *gateway))
        return;
    const bool leader = !runs || ::getpgid(pid) == pid;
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

// An address word as the kernel's socket tables show it: the 32 bits in memory
// order (the network order of the address) printed as a number.
std::string tableWord(uint32_t value)
{
    char word[9];
    std::snprintf(word, sizeof word, "%08X", static_cast<unsigned>(htonl(value)));
    return word;
}

// The inodes of the sockets that listen on the port where a gateway listening on
// 127.0.0.1 would: that address (or its IPv6 form ::ffff:127.0.0.1), or every
// address of IPv4 or IPv6.
std::vector<std::string> listeningSockets(int port)
{
    const std::string loopback = tableWord(INADDR_LOOPBACK);
    const std::string mappedLoopback = tableWord(0) + tableWord(0) + tableWord(0xFFFF) + loopback;
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::vector<std::string> lines;
        textfile::readLines(table, lines);
        for (const std::string& line : lines) {
            // sl, local address:port, remote address:port, state, queues, timer,
            // retransmits, uid, timeout, inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const size_t colon = local.find(':');
            if (!fields || state != "0A" || colon == std::string::npos ||
                std::strtol(local.c_str() + colon + 1, nullptr, 16) != port)
                continue;  // no listening socket of the port
            const std::string address = local.substr(0, colon);
            if (address.find_first_not_of('0') == std::string::npos || address == loopback ||
                address == mappedLoopback)
                inodes.push_back(inode);
        }
    }
    return inodes;
}

// The inodes of the sockets the processes of the group hold open.
std::set<std::string> socketsOfGroup(pid_t group)
{
    std::set<std::string> inodes;
    for (const Process& p : processesWhere([&](const standin::ProcessStat& s) { return s.group == group; })) {
        std::error_code ec;
        const std::string fds = "/proc/" + std::to_string(p.pid) + "/fd";
        for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code linkError;
            const std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
            if (!linkError && target.rfind("socket:[", 0) == 0 && target.back() == ']')
                inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

// Whether the child has ended; it is left to be reaped.
bool ended(pid_t child)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

enum class PortHolder { NONE, GATEWAY, OTHER };

// Who listens on the host's remote shell port: nobody, the gateway of the process
// group, or another process.
PortHolder portHolder(const standin::Host& host, pid_t gateway)
{
    const std::vector<std::string> listening = listeningSockets(host.rshellPort);
    if (listening.empty())
        return PortHolder::NONE;
    const std::set<std::string> own = gateway > 0 ? socketsOfGroup(gateway) : std::set<std::string>();
    for (const std::string& inode : listening)
        if (!own.count(inode))
            return PortHolder::OTHER;
    return PortHolder::GATEWAY;
}

std::string takenMessage(const standin::Host& host)
{
    return "its remote shell port " + std::to_string(host.rshellPort) + " is taken by a process zkreboot did not start";
}

// Starts the host's gateway in a session of its own and records it; nothing, after
// a message, when the program cannot be started. Whether it started is decided by
// its exec alone: the child waits before its exec until its start time is read and
// recorded, so that a program that ends at once has been seen running, and a
// pipe that the exec closes tells whether the exec succeeded.
std::optional<Process> startGateway(const standin::Host& host)
{
    // The new gateway's output goes to a file of its own, which becomes the log
    // once the gateway has started: the last gateway's log stays as it was until then.
    const std::string log = logPath(host);
    std::string newLog = host.directory + ".gateway.log.XXXXXX";
    int out = ::mkostemp(newLog.data(), O_CLOEXEC);
    auto failed = [&](int error) {
        if (out >= 0) {
            ::close(out);
            ::unlink(newLog.c_str());
        }
        std::cerr << "Cannot start " << host.gateway << ": " << std::strerror(error) << "\n";
        return std::nullopt;
    };
    if (out < 0)
        return failed(errno);
    int go[2];
    int report[2];
    if (::pipe2(go, O_CLOEXEC) != 0)
        return failed(errno);
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(go[0]);
        ::close(go[1]);
        return failed(error);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(go[1]);
        ::close(report[0]);
        ::setsid();
        // The go ahead, or the end of the pipe when zkreboot gave up or ended.
        char ahead = 0;
        ssize_t n = 0;
        while ((n = ::read(go[0], &ahead, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1)
            ::_exit(127);
        // A gateway starts as at boot, at time-sharing, whatever runs the tool.
        const sched_param normal{};
        ::sched_setscheduler(0, SCHED_OTHER, &normal);
        ::setenv("KV3_DIR", host.deviceDir.c_str(), 1);
        ::setenv("KV3_ROOT", host.root.c_str(), 1);
        ::setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
        ::setenv("KV3_RSHELL_PORT", std::to_string(host.rshellPort).c_str(), 1);
        int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0 && ::chdir(host.deviceDir.c_str()) == 0) {
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close(in);
            ::execl(host.gateway.c_str(), host.gateway.c_str(), static_cast<char*>(nullptr));
        }
        const int error = errno;
        [[maybe_unused]] ssize_t written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(go[0]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(go[1]);
        ::close(report[0]);
        return failed(forkError);
    }
    ::close(out);
    out = -1;
    // The child waits for the go ahead: it runs unless something killed it. It is
    // recorded before its exec, so that no gateway of this host runs unrecorded.
    const std::optional<unsigned long long> start = standin::processStartTime(pid);
    const bool recorded = start && writeRecord(host, {pid, *start});
    ::signal(SIGPIPE, SIG_IGN);  // a child that was killed meanwhile has closed its end
    const bool released = recorded && ::write(go[1], "g", 1) == 1;
    ::close(go[1]);
    int error = 0;
    ssize_t n = 0;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (!released || n != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::unlink(newLog.c_str());
        if (recorded)
            platform::removeFile(recordPath(host));
        if (n > 0)
            return failed(error);
        if (!start || recorded)
            std::cerr << "Cannot start " << host.gateway << ": it was ended before its exec\n";
        return std::nullopt;
    }
    if (::rename(newLog.c_str(), log.c_str()) != 0)
        std::cerr << host.name << ": the gateway's output goes to " << newLog << " (" << std::strerror(errno)
                  << ")\n";
    // The record names only a gateway that runs: one seen ended already, with
    // nothing of its group left, is dropped.
    const Process gateway{pid, *start};
    if (ended(pid) && !groupRunsOn(host, gateway))
        platform::removeFile(recordPath(host));
    return gateway;
}

// Stops the gateway zkreboot started, its whole process group, and drops its record.
void giveUp(const standin::Host& host)
{
    stopGateway(host);
    platform::removeFile(recordPath(host));
}

// Waits up to seconds until the gateway holds the host's remote shell port and
// shows its login screen there; false after a message when it ends first, another
// process takes the port, or the time runs out. A gateway that cannot serve is
// stopped, with all it started, and its record removed.
bool waitForGateway(const standin::Host& host, const Process& gateway, int seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (ended(gateway.pid)) {
            giveUp(host);
            std::cerr << host.name << ": the gateway ended before its remote shell answered (see " << logPath(host)
                      << ")\n";
            return false;
        }
        if (Clock::now() >= until) {
            giveUp(host);
            std::cerr << host.name << " did not start within " << seconds
                      << " seconds; the gateway it started is stopped\n";
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        switch (portHolder(host, gateway.pid)) {
        case PortHolder::OTHER:
            giveUp(host);
            std::cerr << host.name << ": " << takenMessage(host) << "; the gateway it started is stopped\n";
            return false;
        case PortHolder::GATEWAY:
            // The login screen, and still the gateway's port once it showed; a
            // gateway that ends meanwhile is not waited for.
            if (standin::remoteShellAnswers(host, static_cast<int>(std::max<long long>(left, 1)),
                                            [&] { return ended(gateway.pid); }) &&
                portHolder(host, gateway.pid) == PortHolder::GATEWAY)
                return true;
            continue;
        case PortHolder::NONE:
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const standin::ToolLine toolLine{
        "zkreboot <host> [-s=<seconds>] [-w] [-a=<devices>]",
        {standin::number("-s=", 1, 3600), standin::flag("-w"), standin::number("-a=", 0, 255)}, 1, 1};
    return standin::runTool(argc, argv, "zkreboot", toolLine, [](const standin::Host& host, const auto& line) {
        const int seconds = static_cast<int>(line.number("-s=").value_or(60));
        // What cannot be started again is not stopped.
        if (host.gateway.empty() || host.rshellPort == 0) {
            std::cerr << "Host " << host.name << " names no gateway program or remote shell port\n";
            return 1;
        }
        stopGateway(host);
        if (portHolder(host, 0) != PortHolder::NONE) {
            std::cerr << "Cannot restart " << host.name << ": " << takenMessage(host) << "\n";
            return 1;
        }
        std::optional<Process> gateway = startGateway(host);
        if (!gateway)
            return 1;
        return line.has("-w") && !waitForGateway(host, *gateway, seconds) ? 1 : 0;
    });
}
