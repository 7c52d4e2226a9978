// Modbus TCP: the gateway's TCP slave (inet daemon and one mbtcpsl per connection,
// reply delay 0) against two libmodbus servers serving the same 125 holding
// registers: one thread serving every connection with select(), and a thread per
// connection. Each server runs in a process of its own, all given the same CPUs:
// first one pinned CPU (taskset -c, as on the device; the masters run on the other
// CPUs), then every CPU. The masters send raw Modbus TCP frames from this process.
//
// Per request (connections held open): function 3 reads of 10 and 125 registers and
// function 16 writes of 10 registers, at 1, 10 and 100 connections. Per connection:
// connect, one read of 10 registers, close, through the inet daemon.
//
// Printed per server: requests per second, p50 and p99 latency, and the server
// process's CPU time (utime + stime from /proc) per request. Each figure is the
// median of the rounds; the servers take turns within a round, so a ratio compares
// runs made moments apart. Ratios and the targets they are held against:
//   rate    gateway requests/s / peer requests/s           >= 1.0 for both peers
//   cpu     gateway CPU per request / select server's        <= 1.0
//   p99     gateway p99 latency / peer p99 latency           <= 1.0 for both peers
//
//   modbus_bench [seconds per run, default 2] [rounds, default 3]

#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppInetd.h"
#include "AppMbtcpsl.h"
#include "BenchSupport.h"
#include "ClassDbase.h"
#include "ClassInifile.h"
#include "ClassIntVal.h"
#include "ClassModbusMap.h"
#include "ClassMutex.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "InitLib.h"

namespace {

using bench::Clock;
constexpr int kRegisters = 125;

uint16_t startValue(int i)
{
    return static_cast<uint16_t>(1000 + i);
}

// ---- the servers, each in its own process ----

// The gateway: 125 INT16 holding registers, one tag each as real maps have them,
// served by the inet daemon with the TCP slave at reply delay 0. Log lines are
// formatted and dropped: the machine has no system logger to send them to.
[[noreturn]] void serveGateway(int port)
{
    const std::string dir = std::filesystem::temp_directory_path() / ("kv3mbbench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/master.ini") << "[SYSTEM]\nOPERMODE=0\n";
    setenv("KV3_DIR", (dir + "/").c_str(), 1);
    setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
    LogLib::setSink([](const char*, int, int, int, const std::string&) {});
    Mutex::initilaise();
    ModbusMap::initilaise();
    Dbase::initilaise();
    InitLib::init();
    Thread::addFunctionTableEntry(app::inetd::name, inetdApp, app::inetd::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::mbtcpsl::name, mbtcpslApp, app::mbtcpsl::desc, 0, SCHED_RR);
    Inifile::create("master", "Master configuration");

    auto* map = new ModbusMap("BENCHMAP", "Modbus Map", 0, 0, 0, kRegisters, ModbusMap::NORMAL);
    for (int i = 0; i < kRegisters; ++i) {
        const std::string name = "BENCH:R" + std::to_string(i);
        new IntVal(name, "Benchmark register", startValue(i));
        int address = i;
        if (map->addEntry(ModbusMap::HOLDING, address, name, ModbusMap::INT16, ModbusMap::NONE, true,
                          ModbusMap::SZ16) != 0) {
            std::fprintf(stderr, "cannot map %s\n", name.c_str());
            std::exit(1);
        }
    }
    Thread::start("inetd -p=" + std::to_string(port) + " mbtcpsl BENCHMAP -m=0", true, -1, 0);
    std::filesystem::remove_all(dir);  // read at start-up only
    for (;;)
        pause();
}

modbus_mapping_t* peerMapping()
{
    modbus_mapping_t* mapping = modbus_mapping_new(0, 0, kRegisters, 0);
    for (int i = 0; i < kRegisters; ++i)
        mapping->tab_registers[i] = startValue(i);
    return mapping;
}

int peerListener(modbus_t* ctx)
{
    const int listener = modbus_tcp_listen(ctx, 128);
    if (listener < 0) {
        std::perror("libmodbus listen");
        std::exit(1);
    }
    return listener;
}

// One thread serving every connection with select(), as libmodbus's own examples do.
[[noreturn]] void serveSelect(int port)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_mapping_t* mapping = peerMapping();
    const int listener = peerListener(ctx);
    fd_set all;
    FD_ZERO(&all);
    FD_SET(listener, &all);
    int highest = listener;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set ready = all;
        if (select(highest + 1, &ready, nullptr, nullptr, nullptr) < 0)
            continue;
        for (int fd = 0; fd <= highest; ++fd) {
            if (!FD_ISSET(fd, &ready))
                continue;
            if (fd == listener) {
                const int client = accept(listener, nullptr, nullptr);
                if (client >= 0 && client < FD_SETSIZE) {
                    FD_SET(client, &all);
                    highest = std::max(highest, client);
                } else if (client >= 0) {
                    close(client);
                }
                continue;
            }
            modbus_set_socket(ctx, fd);
            const int n = modbus_receive(ctx, query);
            if (n > 0) {
                modbus_reply(ctx, query, n, mapping);
            } else if (n < 0) {
                close(fd);
                FD_CLR(fd, &all);
            }
        }
    }
}

// A thread per connection, each with a context of its own over the shared registers.
[[noreturn]] void serveThreads(int port)
{
    modbus_t* listening = modbus_new_tcp("127.0.0.1", port);
    modbus_mapping_t* mapping = peerMapping();
    const int listener = peerListener(listening);
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::thread([client, port, mapping] {
            modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
            modbus_set_socket(ctx, client);
            uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
            for (;;) {
                const int n = modbus_receive(ctx, query);
                if (n < 0)
                    break;
                if (n > 0)
                    modbus_reply(ctx, query, n, mapping);
            }
            close(client);
            modbus_free(ctx);
        }).detach();
    }
}

// ---- the masters ----

enum class Request { READ10, READ125, WRITE10 };

const char* name(Request r)
{
    switch (r) {
    case Request::READ10:
        return "fc3 read 10";
    case Request::READ125:
        return "fc3 read 125";
    case Request::WRITE10:
        return "fc16 write 10";
    }
    return "";
}

// The request frame (transaction identifier at bytes 0-1) and its reply's length.
std::vector<uint8_t> frameOf(Request r, size_t& replyLength)
{
    switch (r) {
    case Request::READ10:
        replyLength = 7 + 2 + 20;
        return {0, 0, 0, 0, 0, 6, 1, 3, 0, 0, 0, 10};
    case Request::READ125:
        replyLength = 7 + 2 + 250;
        return {0, 0, 0, 0, 0, 6, 1, 3, 0, 0, 0, kRegisters};
    case Request::WRITE10: {
        replyLength = 7 + 5;
        std::vector<uint8_t> f{0, 0, 0, 0, 0, 27, 1, 16, 0, 0, 0, 10, 20};
        for (int i = 0; i < 10; ++i)
            f.insert(f.end(), {static_cast<uint8_t>(startValue(i) >> 8), static_cast<uint8_t>(startValue(i))});
        return f;
    }
    }
    return {};
}

// One request and its reply on a connected socket; false on anything but the
// expected reply.
bool exchange(int fd, std::vector<uint8_t>& frame, uint16_t transaction, size_t replyLength, uint8_t* reply)
{
    frame[0] = static_cast<uint8_t>(transaction >> 8);
    frame[1] = static_cast<uint8_t>(transaction);
    if (!bench::writeExactly(fd, frame.data(), frame.size()) || !bench::readExactly(fd, reply, 7))
        return false;
    const size_t rest = static_cast<size_t>(reply[4] << 8 | reply[5]) - 1;
    if (7 + rest != replyLength || !bench::readExactly(fd, reply + 7, rest))
        return false;
    return reply[0] == frame[0] && reply[1] == frame[1] && reply[7] == frame[7];
}

struct Result {
    double rate = 0;       // requests (or connections) per second
    double p50 = 0;        // microseconds
    double p99 = 0;
    double cpuPerOp = 0;   // server CPU microseconds per request (or connection)
    long errors = 0;
};

// Rate, CPU per operation and latency quantiles of the masters' latencies together.
Result summarise(const std::vector<std::vector<double>>& latencies, long errors, double elapsed, double cpuSeconds)
{
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    Result r;
    r.errors = errors;
    r.rate = static_cast<double>(all.size()) / elapsed;
    r.cpuPerOp = all.empty() ? 0 : cpuSeconds * 1e6 / static_cast<double>(all.size());
    r.p50 = bench::quantile(all, 0.50);
    r.p99 = bench::quantile(all, 0.99);
    return r;
}

// conns masters, each on a connection of its own, for seconds; the server's CPU is
// read after every master has connected and again before any disconnects.
Result runRequests(int port, pid_t server, Request request, int conns, double seconds)
{
    size_t replyLength = 0;
    const std::vector<uint8_t> frame = frameOf(request, replyLength);
    std::vector<int> fds;
    for (int c = 0; c < conns; ++c) {
        const int fd = bench::connectLoopback(port);
        if (fd < 0) {
            std::fprintf(stderr, "cannot connect to port %d\n", port);
            std::exit(1);
        }
        fds.push_back(fd);
    }
    std::vector<std::vector<double>> latencies(static_cast<size_t>(conns));
    std::atomic<long> errors{0};
    std::atomic<bool> stop{false};
    std::latch ready(conns + 1);
    std::latch go(1);
    std::vector<std::thread> masters;
    for (int c = 0; c < conns; ++c) {
        masters.emplace_back([&, c] {
            std::vector<uint8_t> mine = frame;
            std::vector<double>& times = latencies[static_cast<size_t>(c)];
            times.reserve(1 << 16);
            uint8_t reply[300];
            uint16_t transaction = 0;
            ready.count_down();
            go.wait();
            while (!stop.load(std::memory_order_relaxed)) {
                const auto start = Clock::now();
                if (!exchange(fds[static_cast<size_t>(c)], mine, ++transaction, replyLength, reply)) {
                    ++errors;
                    break;
                }
                times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    }
    ready.arrive_and_wait();
    const double cpu0 = bench::processCpuSeconds(server);
    const auto begin = Clock::now();
    go.count_down();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& m : masters)
        m.join();
    const double elapsed = bench::secondsSince(begin);
    const double cpu1 = bench::processCpuSeconds(server);
    for (int fd : fds)
        close(fd);

    return summarise(latencies, errors, elapsed, cpu1 - cpu0);
}

// conns masters, each connecting, reading 10 registers and closing, again and
// again. The server's CPU is read again once the connections it closes have ended.
Result runConnections(int port, pid_t server, int conns, double seconds)
{
    size_t replyLength = 0;
    const std::vector<uint8_t> frame = frameOf(Request::READ10, replyLength);
    std::vector<std::vector<double>> latencies(static_cast<size_t>(conns));
    std::atomic<long> errors{0};
    std::atomic<bool> stop{false};
    std::latch go(1);
    std::vector<std::thread> masters;
    for (int c = 0; c < conns; ++c) {
        masters.emplace_back([&, c] {
            std::vector<uint8_t> mine = frame;
            uint8_t reply[300];
            go.wait();
            while (!stop.load(std::memory_order_relaxed)) {
                const auto start = Clock::now();
                const int fd = bench::connectLoopback(port);
                const bool ok = fd >= 0 && exchange(fd, mine, 1, replyLength, reply);
                if (fd >= 0)
                    close(fd);
                if (!ok) {
                    ++errors;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                latencies[static_cast<size_t>(c)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    }
    const double cpu0 = bench::processCpuSeconds(server);
    const auto begin = Clock::now();
    go.count_down();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& m : masters)
        m.join();
    const double elapsed = bench::secondsSince(begin);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu1 = bench::processCpuSeconds(server);

    return summarise(latencies, errors, elapsed, cpu1 - cpu0);
}

Result medianOf(const std::vector<Result>& rounds)
{
    std::vector<double> rate, p50, p99, cpu;
    Result m;
    for (const Result& r : rounds) {
        rate.push_back(r.rate);
        p50.push_back(r.p50);
        p99.push_back(r.p99);
        cpu.push_back(r.cpuPerOp);
        m.errors += r.errors;
    }
    m.rate = bench::median(rate);
    m.p50 = bench::median(p50);
    m.p99 = bench::median(p99);
    m.cpuPerOp = bench::median(cpu);
    return m;
}

struct Server {
    const char* label = "";
    const char* role = "";
    int port = 0;
    std::unique_ptr<bench::ServerProcess> process;
};

void printRow(const char* what, int conns, const Server& s, const Result& r)
{
    std::printf("  %-14s %5d  %-18s %10.0f %8.1f %8.1f %8.2f %6ld\n", what, conns, s.label, r.rate, r.p50, r.p99,
                r.cpuPerOp, r.errors);
}

int targetsMissed = 0;

void printRatios(const Result& g, const Result& sel, const Result& thr, bool perConnection)
{
    const double rateSel = g.rate / sel.rate;
    const double rateThr = g.rate / thr.rate;
    const double cpu = g.cpuPerOp / sel.cpuPerOp;
    const double p99Sel = g.p99 / sel.p99;
    const double p99Thr = g.p99 / thr.p99;
    if (perConnection) {
        std::printf("  ratios: rate %.2f (select) %.2f (threads); cpu per connection %.2f (select) %.2f (threads)\n\n",
                    rateSel, rateThr, cpu, g.cpuPerOp / thr.cpuPerOp);
        return;
    }
    const bool rateOk = rateSel >= 1.0 && rateThr >= 1.0;
    const bool cpuOk = cpu <= 1.0;
    const bool p99Ok = p99Sel <= 1.0 && p99Thr <= 1.0;
    targetsMissed += !rateOk + !cpuOk + !p99Ok;
    std::printf("  ratios: rate %.2f (select) %.2f (threads) %s; cpu %.2f %s; p99 %.2f (select) %.2f (threads) %s\n\n",
                rateSel, rateThr, bench::verdict(rateOk), cpu, bench::verdict(cpuOk), p99Sel, p99Thr,
                bench::verdict(p99Ok));
}

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::strncmp(argv[1], "--serve=", 8) == 0) {
        const std::string role = argv[1] + 8;
        const int port = std::atoi(argv[2]);
        if (role == "gateway")
            serveGateway(port);
        if (role == "select")
            serveSelect(port);
        if (role == "threads")
            serveThreads(port);
        return 2;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // The gateway's apps run under SCHED_RR at priority 50 where the system allows
    // it; the peers then run at the same priority, so that neither wins the CPU
    // from other work by its scheduling class.
    const bool realtime = geteuid() == 0;

    std::printf("Modbus TCP on loopback: gateway (inet daemon, mbtcpsl -m=0) against libmodbus %s servers,\n"
                "each server in its own process%s; %.1f s per run, median of %d rounds.\n"
                "Columns: requests (or connections) per second; p50 and p99 latency in us; server CPU us\n"
                "(utime + stime from /proc) per request (or connection).\n"
                "rate = gateway rate / peer rate (target >= 1.0); cpu = gateway CPU per request / select\n"
                "server's (target <= 1.0); p99 = gateway p99 / peer p99 (target <= 1.0).\n",
                LIBMODBUS_VERSION_STRING, realtime ? ", every one under SCHED_RR 50" : "", seconds, rounds);

    for (const bench::CpuPlan& plan : bench::cpuPlans()) {
        std::vector<Server> servers(3);
        servers[0].label = servers[0].role = "gateway";
        servers[1].label = "libmodbus select";
        servers[1].role = "select";
        servers[2].label = "libmodbus threads";
        servers[2].role = "threads";
        for (Server& s : servers) {
            s.port = bench::freePort();
            s.process = std::make_unique<bench::ServerProcess>(
                std::vector<std::string>{std::string("--serve=") + s.role, std::to_string(s.port)}, plan.server,
                realtime && std::string(s.role) != "gateway");
            if (!bench::waitForPort(s.port)) {
                std::fprintf(stderr, "the %s server did not start\n", s.label);
                return 1;
            }
        }
        bench::pinTo(plan.clients);
        std::printf("\n%s: servers on CPUs %s, masters on CPUs %s\n", plan.label.c_str(),
                    plan.server.empty() ? "all" : plan.server.c_str(),
                    plan.clients.empty() ? "all" : plan.clients.c_str());
        std::printf("  %-14s %5s  %-18s %10s %8s %8s %8s %6s\n", "request", "conns", "server", "req/s", "p50", "p99",
                    "cpu/req", "errors");
        for (Request request : {Request::READ10, Request::READ125, Request::WRITE10}) {
            for (int conns : {1, 10, 100}) {
                std::vector<std::vector<Result>> results(servers.size());
                for (int round = 0; round < rounds; ++round)
                    for (size_t k = 0; k < servers.size(); ++k)
                        results[k].push_back(
                            runRequests(servers[k].port, servers[k].process->pid(), request, conns, seconds));
                std::vector<Result> m;
                for (size_t k = 0; k < servers.size(); ++k) {
                    m.push_back(medianOf(results[k]));
                    printRow(name(request), conns, servers[k], m.back());
                }
                printRatios(m[0], m[1], m[2], false);
            }
        }
        std::printf("  Per connection: connect, read 10 registers, close (gateway: through the inet daemon)\n");
        for (int conns : {1, 10}) {
            std::vector<std::vector<Result>> results(servers.size());
            for (int round = 0; round < rounds; ++round)
                for (size_t k = 0; k < servers.size(); ++k)
                    results[k].push_back(runConnections(servers[k].port, servers[k].process->pid(), conns, seconds));
            std::vector<Result> m;
            for (size_t k = 0; k < servers.size(); ++k) {
                m.push_back(medianOf(results[k]));
                printRow("connect+fc3", conns, servers[k], m.back());
            }
            printRatios(m[0], m[1], m[2], true);
        }
        bench::pinTo("");
    }
    std::printf("Per-request targets missed: %d\n", targetsMissed);
    return 0;
}
