// zkreboot <host> [-s=<seconds>] [-w] [-a=<devices>]: stops the host's gateway
// program and starts it again on the host's device directory, root and remote
// shell port. With -w it waits up to -s seconds (60) until the remote shell shows
// its login screen. -a (the devices the gateway will find) is taken and not used.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "Paths.h"
#include "StandIn.h"
#include "TextFile.h"

namespace {

// True while the process exists and is not a zombie.
bool alive(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        size_t close = stat.rfind(')');
        char state = 0;
        int ppid = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 &&
            ppid == pid)
            out.push_back(std::atoi(entry.path().filename().c_str()));
    }
    return out;
}

// Stops the host's gateway: the process group zkreboot started it in, or (for a
// gateway started otherwise, as the demo's) the process and its children.
void stopGateway(const standin::Host& host)
{
    std::vector<std::string> lines;
    if (!textfile::readLines(host.directory + "gateway.pid", lines) || lines.empty())
        return;
    pid_t pid = std::atoi(lines[0].c_str());
    if (pid <= 1)
        return;
    bool group = ::getpgid(pid) == pid;
    std::vector<pid_t> children = group ? std::vector<pid_t>{} : childrenOf(pid);
    auto signalAll = [&](int sig) {
        if (group) {
            ::kill(-pid, sig);
            return;
        }
        for (pid_t child : children)
            ::kill(child, sig);
        ::kill(pid, sig);
    };
    signalAll(SIGTERM);
    for (int i = 0; i < 50 && alive(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    signalAll(SIGKILL);
    for (int i = 0; i < 50 && alive(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::removeFile(host.directory + "gateway.pid");
}

bool startGateway(const standin::Host& host)
{
    if (host.gateway.empty() || host.rshellPort == 0) {
        std::cerr << "Host " << host.name << " names no gateway program or remote shell port\n";
        return false;
    }
    std::string log = host.directory + "gateway.log";
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::setsid();
        ::setenv("KV3_DIR", host.deviceDir.c_str(), 1);
        ::setenv("KV3_ROOT", host.root.c_str(), 1);
        ::setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
        ::setenv("KV3_RSHELL_PORT", std::to_string(host.rshellPort).c_str(), 1);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || ::chdir(host.deviceDir.c_str()) != 0)
            ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::close(in);
        ::close(out);
        ::execl(host.gateway.c_str(), host.gateway.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string error;
    if (!textfile::writeLines(host.directory + "gateway.pid", {std::to_string(pid)}, error)) {
        std::cerr << error << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    return standin::runTool(argc, argv, "zkreboot", [](const standin::Host& host, const auto& args, const auto&) {
        int seconds = 60;
        if (std::optional<std::string> s = standin::optionValue(args, "-s=")) {
            seconds = std::atoi(s->c_str());
            if (seconds <= 0 || seconds > 3600) {
                std::cerr << "Bad wait " << *s << "\n";
                return 1;
            }
        }
        bool wait = false;
        for (const std::string& a : args)
            wait = wait || a == "-w";
        stopGateway(host);
        if (!startGateway(host))
            return 1;
        if (wait && !standin::remoteShellAnswers(host, seconds * 1000)) {
            std::cerr << host.name << " did not start within " << seconds << " seconds\n";
            return 1;
        }
        return 0;
    });
}
