#include "ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "AppRunner.h"
#include "Spawn.h"
#include "TestSupport.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int remaining(Clock::time_point until)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ChildProcess::~ChildProcess()
{
    if (pid_ > 0)
        stop(SIGKILL, 10000);
    if (out_ >= 0)
        close(out_);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                         const std::string& outputPath)
{
    int pipeFds[2] = {-1, -1};
    if (outputPath.empty() ? pipe2(pipeFds, O_CLOEXEC) != 0
                           : (pipeFds[1] = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) < 0)
        return false;
    std::vector<std::pair<std::string, const std::string*>> changes;
    for (const auto& [name, value] : env)
        changes.emplace_back(name, &value);
    SpawnRequest request;
    request.program = program;
    request.argv = {program};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = environmentWith(changes);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    request.in = null;
    request.out = pipeFds[1];
    request.ownGroup = true;
    request.realTimePriority = realTimePriority_;
    pid_ = spawnProgram(request);
    if (null >= 0)
        close(null);
    close(pipeFds[1]);
    if (pid_ < 0) {
        if (pipeFds[0] >= 0)
            close(pipeFds[0]);
        return false;
    }
    out_ = pipeFds[0];
    return true;
}

int ChildProcess::readSome(int ms)
{
    if (out_ < 0)
        return -1;
    pollfd entry{out_, POLLIN, 0};
    if (poll(&entry, 1, ms) <= 0)
        return 0;
    char buffer[4096];
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) {
        close(out_);
        out_ = -1;
        return -1;
    }
    output_.append(buffer, static_cast<size_t>(n));
    return 1;
}

bool ChildProcess::waitUntil(const std::function<bool(const std::string&)>& done, int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done(output_)) {
        if (Clock::now() >= until || readSome(remaining(until)) < 0)
            return done(output_);
    }
    return true;
}

bool ChildProcess::waitFor(const std::string& needle, int ms)
{
    return waitUntil([&](const std::string& text) { return text.find(needle) != std::string::npos; }, ms);
}

size_t ChildProcess::count(const std::string& needle) const
{
    size_t n = 0;
    for (size_t at = output_.find(needle); at != std::string::npos; at = output_.find(needle, at + needle.size()))
        ++n;
    return n;
}

int ChildProcess::wait(int ms)
{
    if (pid_ <= 0)
        return -1;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        while (readSome(0) > 0) {
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // What it wrote last is still in the pipe.
            while (readSome(1000) > 0) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() >= until)
            return -1;
        if (readSome(std::min(remaining(until), 10)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int ChildProcess::stop(int sig, int ms)
{
    if (pid_ <= 0)
        return -1;
    kill(-pid_, sig);
    int code = wait(ms);
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    return code;
}

bool portAccepts(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

namespace {

// The states (hex, as the kernel's tables give them) of the TCP sockets, IPv4 and
// IPv6 (where dual-stack listeners are), whose local port is port.
std::vector<std::string> localSocketStates(uint16_t port)
{
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::vector<std::string> states;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
                states.push_back(state);
        }
    }
    return states;
}

constexpr const char* kListen = "0A";
// Connections the server's side has not closed: ESTABLISHED, SYN_RECV and CLOSE_WAIT
// (the peer closed, the server not yet).
constexpr const char* kServerOpen[] = {"01", "03", "08"};

}  // namespace

bool portListening(uint16_t port)
{
    const std::vector<std::string> states = localSocketStates(port);
    return std::find(states.begin(), states.end(), kListen) != states.end();
}

bool portLeavesConnectionsWaiting(uint16_t port)
{
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            // A listener's receive queue is its backlog of connections not accepted.
            if (state == kListen && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0 &&
                queues.size() > 9 && std::stoul(queues.substr(9), nullptr, 16) != 0)
                return true;
        }
    }
    return false;
}

bool waitListening(uint16_t port, int ms)
{
    return waitUntil([port] { return portListening(port); }, ms);
}

bool portServesNoConnection(uint16_t port)
{
    const std::vector<std::string> states = localSocketStates(port);
    return std::none_of(states.begin(), states.end(), [](const std::string& s) {
        return std::find(std::begin(kServerOpen), std::end(kServerOpen), s) != std::end(kServerOpen);
    });
}

long unreadByPeer(int fd)
{
    sockaddr_in local{}, peer{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return -1;
    length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return -1;
    // The peer's socket: its local end is this one's remote end. The table shows an
    // address as the word it is in memory, a port as its number.
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, ":%04X %08X:%04X", ntohs(peer.sin_port), local.sin_addr.s_addr,
                  ntohs(local.sin_port));
    std::ifstream in("/proc/net/tcp");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues;
        fields >> slot >> from >> to >> state >> queues;
        const std::string ends = from.substr(from.size() < 5 ? 0 : from.size() - 5) + " " + to;
        const size_t colon = queues.find(':');
        if (ends == wanted && colon != std::string::npos)
            return std::stol(queues.substr(colon + 1), nullptr, 16);
    }
    return -1;
}

GatewayProcess::GatewayProcess(std::string program, const std::string& masterIni, const std::string& startupScript)
    : program_(std::move(program))
{
    device_.write("master.ini", masterIni);
    device_.write("startup", startupScript);
    root_.write("sys/class/gpio/export", "");
    root_.write("sys/class/gpio/gpio72/direction", "");
    root_.write("sys/class/gpio/gpio72/value", "");
    rshellPort_ = freeLoopbackPort(SOCK_STREAM);
}

GatewayProcess::~GatewayProcess()
{
    stop();
}

bool GatewayProcess::start(uint16_t port, int ms)
{
    const Environment env{{"KV3_DIR", device_.path()},
                          {"KV3_ROOT", root_.path()},
                          {"KV3_LISTEN_HOST", "127.0.0.1"},
                          {"KV3_RSHELL_PORT", std::to_string(rshellPort_)}};
    if (!process_.start(program_, {}, env, device_.file("console.txt")))
        return false;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        if (portAccepts(port))
            return true;
        if (process_.wait(0) != -1 || !process_.running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void GatewayProcess::stop()
{
    if (process_.running())
        process_.stop(SIGTERM, 10000);
}

}  // namespace testsupport
