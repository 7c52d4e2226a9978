// zkvsp: the PC's virtual COM port, tunnelled to a gateway's serial tunnel port.
//
//   zkvsp -g                          prints "<COM> <address>:<port> connected" when
//                                     a virtual COM port exists, nothing otherwise
//   zkvsp <COM> <address> [-p=<port>] makes COM<n> (see VirtualCom.h) tunnelled to
//                                     <address>:<port> (772 when not given); an
//                                     existing one is removed first, as only one
//                                     can hold the gateway's tunnel. A host of the
//                                     host table (KV3_HOSTS, StandIn.h) is reached
//                                     on loopback, where its gateway runs
//   zkvsp -d, zkvsp <COM> -d          removes it
//
// The tunnel is a socat, started apart from this process, joining a TCP
// connection to the gateway with a pseudo-terminal linked as the COM entry. socat
// connects first: the port is made (exit 0) only once the gateway took the
// connection. Every value reaches socat as an argument of its own, checked before.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StandIn.h"
#include "TextFile.h"
#include "VirtualCom.h"

namespace {

using standin::processStartTime;
using standin::VirtualComPort;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultPort = 772;
constexpr int kConnectSeconds = 5;
constexpr int kSettleMs = 800;

// How long a made connection must stay open before the tunnel counts as kept. A
// gateway closes a refused one at once; KV3_ZKVSP_SETTLE_MS lengthens the wait for
// a machine too loaded to do anything at once.
int settleMs()
{
    const char* value = std::getenv("KV3_ZKVSP_SETTLE_MS");
    if (!value || !*value)
        return kSettleMs;
    char* end = nullptr;
    const long ms = std::strtol(value, &end, 10);
    return *end == '\0' && ms > 0 && ms <= 600000 ? static_cast<int>(ms) : kSettleMs;
}

// The arguments of /proc/<pid>/cmdline.
std::vector<std::string> commandLine(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');)
        args.push_back(arg);
    return args;
}

std::string linkOption(const std::string& comPath)
{
    return "PTY,link=" + comPath + ",rawer,ignoreeof";
}

// Whether pid is the socat of this virtual COM port (and not a process that took
// its number since).
bool isTunnel(const VirtualComPort& v, const std::string& comPath)
{
    const std::vector<std::string> args = commandLine(v.pid);
    return args.size() == 4 && args[0] == "socat" && args[3] == linkOption(comPath) && processStartTime(v.pid);
}

std::optional<VirtualComPort> readState(const std::string& dir)
{
    std::ifstream in(dir + standin::stateFileName);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return standin::parseState(text.str());
}

bool writeState(const std::string& dir, const VirtualComPort& v)
{
    std::string error;
    return textfile::writeFile(dir + standin::stateFileName, standin::formatState(v), error);
}

bool isLink(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Ends the tunnel of the state file (if its socat still runs) and removes what is
// left of it: socat's link and the state file.
void removeTunnel(const std::string& dir, const VirtualComPort& v)
{
    const std::string comPath = dir + v.com;
    const std::optional<unsigned long long> start = processStartTime(v.pid);
    if (start && isTunnel(v, comPath)) {
        // An ending process loses its command line before it is gone: wait for the
        // process itself.
        auto same = [&] { return processStartTime(v.pid) == start; };
        kill(v.pid, SIGTERM);
        const auto until = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < until && same())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (same())
            kill(v.pid, SIGKILL);
        const auto killed = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < killed && same())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // socat removes its link as it ends; one left by a killed socat goes here.
    if (isLink(comPath))
        unlink(comPath.c_str());
    unlink((dir + standin::stateFileName).c_str());
}

// The current virtual COM port; a state whose socat has ended (the gateway closed
// the tunnel) is cleared.
std::optional<VirtualComPort> current(const std::string& dir)
{
    std::optional<VirtualComPort> v = readState(dir);
    if (!v) {
        unlink((dir + standin::stateFileName).c_str());
        return std::nullopt;
    }
    if (!isTunnel(*v, dir + v->com) || !isLink(dir + v->com)) {
        removeTunnel(dir, *v);
        return std::nullopt;
    }
    return v;
}

// Starts socat in a session of its own, its standard streams on /dev/null (a
// caller that captures zkvsp's output must not wait for socat's end).
pid_t startSocat(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    setsid();
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    execvp(argv[0], argv.data());
    _exit(127);
}

enum class Tunnel { MADE, CLOSED_BY_GATEWAY, FAILED };

// One attempt: socat connects, then the gateway keeps the connection or closes it.
Tunnel connectTunnel(const std::string& dir, const VirtualComPort& v)
{
    const std::string comPath = dir + v.com;
    // A gateway of the host table runs here: its tunnel listens on loopback.
    const std::string target = "TCP:" + standin::localAddress(v.address) + ":" + std::to_string(v.port) +
                               ",connect-timeout=" + std::to_string(kConnectSeconds);
    // -t: socat ends soon after the gateway closed the connection.
    VirtualComPort tunnel = v;
    tunnel.pid = startSocat({"socat", "-t0.1", target, linkOption(comPath)});
    if (tunnel.pid < 0) {
        std::cerr << "Cannot start socat\n";
        return Tunnel::FAILED;
    }
    const auto until = Clock::now() + std::chrono::seconds(kConnectSeconds + 2);
    while (Clock::now() < until) {
        int status = 0;
        if (waitpid(tunnel.pid, &status, WNOHANG) == tunnel.pid) {
            // socat ends without error when the gateway closed a connection it took,
            // also one whose link came and went between two looks here.
            removeTunnel(dir, tunnel);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return Tunnel::CLOSED_BY_GATEWAY;
            std::cerr << "Cannot connect to " << v.address << ":" << v.port << "\n";
            return Tunnel::FAILED;
        }
        if (isLink(comPath)) {
            // A gateway whose tunnel is taken, or that refuses this PC, accepts the
            // connection and closes it at once.
            // A tunnel made again right after is paced as by the plain wait: the
            // gateway lets the old PC go only once it looked again.
            const auto linked = Clock::now();
            const auto settled = linked + std::chrono::milliseconds(settleMs());
            bool ended = false;
            for (;;) {
                ended = waitpid(tunnel.pid, &status, WNOHANG) == tunnel.pid;
                if (ended || Clock::now() >= settled)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (ended) {
                std::this_thread::sleep_until(linked + std::chrono::milliseconds(kSettleMs));
                removeTunnel(dir, tunnel);
                return Tunnel::CLOSED_BY_GATEWAY;
            }
            if (!writeState(dir, tunnel)) {
                removeTunnel(dir, tunnel);
                std::cerr << "Cannot write " << dir << standin::stateFileName << "\n";
                return Tunnel::FAILED;
            }
            std::cout << describe(tunnel) << "\n";
            return Tunnel::MADE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(tunnel.pid, SIGKILL);
    waitpid(tunnel.pid, nullptr, 0);
    removeTunnel(dir, tunnel);
    std::cerr << "No answer from " << v.address << ":" << v.port << "\n";
    return Tunnel::FAILED;
}

int create(const std::string& dir, const std::string& com, const std::string& address, int port)
{
    const std::optional<VirtualComPort> old = current(dir);
    if (old)
        removeTunnel(dir, *old);
    struct stat st {};
    if (lstat((dir + com).c_str(), &st) == 0) {
        std::cerr << com << " is in use\n";
        return 1;
    }
    const VirtualComPort v{com, address, port, -1};
    // The gateway serves one PC and lets the tunnel just ended go only once it has
    // seen the hang-up: until then it closes the new one, so a tunnel made again to
    // the same gateway is tried for a while.
    const bool sameGateway = old && old->port == port &&
                             standin::localAddress(old->address) == standin::localAddress(address);
    const auto lettingGo = Clock::now() + std::chrono::seconds(kConnectSeconds);
    for (;;) {
        const Tunnel made = connectTunnel(dir, v);
        if (made == Tunnel::MADE)
            return 0;
        if (made == Tunnel::FAILED)
            return 1;
        if (!sameGateway || Clock::now() >= lettingGo) {
            std::cerr << "The gateway at " << address << ":" << port << " closed the tunnel\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

const char* const usageLine = "zkvsp -g | zkvsp <COM> <address> [-p=<port>] | zkvsp [<COM>] -d";

int usage()
{
    std::cerr << "Usage: " << usageLine << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    standin::logCall(argc, argv);
    const standin::ToolLine toolLine{
        usageLine, {standin::flag("-g"), standin::flag("-d"), standin::number("-p=", 1, 65535)}, 0, 2};
    standin::CommandLine line;
    if (!standin::parseToolLine(std::vector<std::string>(argv + 1, argv + argc), "zkvsp", toolLine, line))
        return 1;
    const bool get = line.has("-g");
    const bool remove = line.has("-d");
    const std::optional<long> port = line.number("-p=");
    const std::vector<std::string>& plain = line.plain();
    if (get + remove > 1 || (get && (!plain.empty() || port)) || (remove && (plain.size() > 1 || port)))
        return usage();
    if (!get && !remove && plain.size() != 2)
        return usage();
    if (!plain.empty() && !standin::validComName(plain[0])) {
        std::cerr << "Bad COM port name " << plain[0] << "\n";
        return 1;
    }
    if (plain.size() == 2 && !standin::validAddress(plain[1])) {
        std::cerr << "Bad address " << plain[1] << "\n";
        return 1;
    }
    std::optional<std::string> dir = standin::comDirectory();
    if (!dir)
        return 1;

    if (get) {
        if (std::optional<VirtualComPort> v = current(*dir))
            std::cout << describe(*v) << "\n";
        return 0;
    }
    if (remove) {
        std::optional<VirtualComPort> v = current(*dir);
        if (!v)
            return 0;
        if (!plain.empty() && plain[0] != v->com) {
            std::cerr << plain[0] << " is not the virtual COM port (" << v->com << " is)\n";
            return 1;
        }
        removeTunnel(*dir, *v);
        return 0;
    }
    return create(*dir, plain[0], plain[1], static_cast<int>(port.value_or(kDefaultPort)));
}
