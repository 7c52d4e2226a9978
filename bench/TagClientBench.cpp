// Values read per second by one pointwatch-style client: the tag client looks up
// 1,000 tags (500 Integer, 500 Numeric) once, then reads all of them with one
// request after the other, from the gateway program serving intercom on loopback
// (a process of its own). The peer is the gateway's own request handler alone,
// answering the same read request in a process of its own, without a socket.
//
// Each pair runs twice: on the CPUs this program may use, and with everything
// pinned to one CPU, as on the device. Printed per run: requests and values per
// second, and the CPU time per request (for the client: this process and the
// gateway's processes together). The ratio is the client's values per second over
// the handler's: what the wire, the client and the gateway's connection cost
// compared with answering the request in memory.
//
//   tag_client_bench [seconds per run, default 2]

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "InitLib.h"
#include "IntercomProtocol.h"
#include "TagClient.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTags = 1000;

std::string tagName(int i)
{
    return "BENCH:V" + std::to_string(1000 + i);
}

int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("free port");
        std::exit(1);
    }
    close(fd);
    return ntohs(address.sin_port);
}

double cpuSeconds(const rusage& r)
{
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double selfCpu()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpuSeconds(r);
}

// CPU seconds of every process of a process group (the gateway's watching parent
// and its child), from /proc.
double groupCpu(pid_t group)
{
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        std::vector<std::string> f;
        while (fields >> field)
            f.push_back(field);
        // After the name: state(0) ppid(1) pgrp(2) ... utime(11) stime(12).
        if (f.size() > 12 && std::stol(f[2]) == group)
            total += (std::stod(f[11]) + std::stod(f[12])) / tick;
    }
    return total;
}

struct Result {
    double requests = 0;
    double seconds = 0;
    double cpu = 0;
    double ownCpu = 0;  // of it, the reading process alone
    long errors = 0;
};

// The gateway program on a temporary device directory with the benchmark's tags.
struct Gateway {
    pid_t pid = -1;
    int port = 0;
    std::string dir;

    void start()
    {
        dir = std::filesystem::temp_directory_path() / ("kv3tcbench." + std::to_string(getpid()));
        std::filesystem::create_directories(dir + "/device");
        std::filesystem::create_directories(dir + "/root/sys/class/gpio/gpio72");
        for (const char* f : {"/root/sys/class/gpio/export", "/root/sys/class/gpio/gpio72/direction",
                              "/root/sys/class/gpio/gpio72/value"})
            std::ofstream(dir + f);
        port = freePort();
        std::ofstream ini(dir + "/device/master.ini");
        ini << "[DATABASES]\nBENCH\n[BENCH]\nNAME=BENCH\nDATA=BENCHDATA\n[BENCHDATA]\n";
        for (int i = 0; i < kTags; ++i)
            ini << tagName(i).substr(6) << ",TYPE=" << (i % 2 ? 2 : 1) << "," << i << "\n";
        ini.close();
        std::ofstream(dir + "/device/startup") << "ini -l master\ndb -l\ninetd -p=" << port << " intercom &\n";
        const std::string rshell = std::to_string(freePort());
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            setenv("KV3_DIR", (dir + "/device/").c_str(), 1);
            setenv("KV3_ROOT", (dir + "/root/").c_str(), 1);
            setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
            setenv("KV3_RSHELL_PORT", rshell.c_str(), 1);
            int out = open((dir + "/console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            execl(KV3_GATEWAY_PROGRAM, KV3_GATEWAY_PROGRAM, static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);
    }

    void stop()
    {
        if (pid > 0) {
            kill(-pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Result runClient(double seconds)
{
    Gateway gateway;
    gateway.start();
    TagClient client;
    client.host = "127.0.0.1";
    client.port = gateway.port;
    client.useMarker = true;
    for (int attempt = 0; attempt < 500 && !client.Connect(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> names;
    for (int i = 0; i < kTags; ++i)
        names.push_back(tagName(i));
    if (client.LookupByName(names) != kTags) {
        std::fprintf(stderr, "look-up failed: the gateway's tags are missing (%s/console.txt)\n",
                     gateway.dir.c_str());
        gateway.stop();
        std::exit(1);
    }
    Result r;
    const double own0 = selfCpu();
    const double gateway0 = groupCpu(gateway.pid);
    const auto begin = Clock::now();
    const auto until = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until) {
        if (client.ReadValues(-1) != kTags)
            ++r.errors;
        ++r.requests;
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    r.ownCpu = selfCpu() - own0;
    r.cpu = r.ownCpu + groupCpu(gateway.pid) - gateway0;
    client.Disconnect();
    gateway.stop();
    return r;
}

// The handler alone in a child process: the same tags and the same read request.
Result runHandler(double seconds)
{
    int report[2];
    if (pipe(report) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        InitLib::init();
        std::vector<uint8_t> body{intercom::READ_VALUES, kTags >> 8, kTags & 0xFF};
        for (int i = 0; i < kTags; ++i) {
            Dbase* tag = i % 2 ? static_cast<Dbase*>(new NumVal(tagName(i), "", static_cast<double>(i)))
                               : static_cast<Dbase*>(new IntVal(tagName(i), "", i));
            const uint32_t h = tag->getHandle();
            body.insert(body.end(), {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24),
                                     intercom::allElements});
        }
        std::vector<uint8_t> frame(intercom::bufferSize);
        uint32_t cursor = 0;
        Result r;
        const double cpu0 = selfCpu();
        const auto begin = Clock::now();
        const auto until =
            begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < until) {
            const size_t n = intercom::handleRequest(body.data(), body.size(), frame.data(), frame.size(), cursor);
            if (n < 6 || frame[2] != intercom::READ_VALUES)
                ++r.errors;
            ++r.requests;
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        r.cpu = selfCpu() - cpu0;
        r.ownCpu = r.cpu;
        (void)!write(report[1], &r, sizeof r);
        _exit(0);
    }
    close(report[1]);
    Result r;
    if (read(report[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        std::fprintf(stderr, "handler process gave no result\n");
    close(report[0]);
    waitpid(pid, nullptr, 0);
    return r;
}

void print(const char* cpus, const char* peer, const Result& r)
{
    const double perSecond = r.seconds > 0 ? r.requests / r.seconds : 0;
    const double cpuPerRequest = r.requests > 0 ? r.cpu / r.requests * 1e6 : 0;
    const double ownPerRequest = r.requests > 0 ? r.ownCpu / r.requests * 1e6 : 0;
    std::printf("%-10s %-24s %12.0f %14.0f %16.1f %14.1f %7ld\n", cpus, peer, perSecond, perSecond * kTags,
                cpuPerRequest, ownPerRequest, r.errors);
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    signal(SIGPIPE, SIG_IGN);

    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);

    std::printf("Intercom reads of %d tags (half Integer, half Numeric) per request, %.1f s per run.\n", kTags,
                seconds);
    std::printf("client: the tag client's ReadValues over loopback to the gateway program (its own process)\n");
    std::printf("handler: the gateway's request handler alone on the same request (its own process, no socket)\n");
    std::printf("CPU per request: all = for the client this process and the gateway's processes together;\n"
                "reader = the reading process alone (the client, or the handler's process)\n");
    std::printf("ratio = client values/s / handler values/s\n\n");
    std::printf("%-10s %-24s %12s %14s %16s %14s %7s\n", "CPUs", "peer", "requests/s", "values/s",
                "all CPU us/req", "reader us/req", "errors");

    struct Setting {
        std::string label;
        cpu_set_t set;
    };
    const std::vector<Setting> settings = {{std::to_string(CPU_COUNT(&allowed)) + " shared", allowed},
                                           {"1 pinned", one}};
    for (const Setting& s : settings) {
        // Every process started from here on inherits the set.
        sched_setaffinity(0, sizeof s.set, &s.set);
        const Result client = runClient(seconds);
        const Result handler = runHandler(seconds);
        print(s.label.c_str(), "client via gateway", client);
        print("", "handler alone", handler);
        const double ratio = handler.requests > 0 && client.seconds > 0
                                 ? (client.requests / client.seconds) / (handler.requests / handler.seconds)
                                 : 0;
        std::printf("%-10s %-24s %12.3f\n\n", "", "ratio", ratio);
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
    return 0;
}
