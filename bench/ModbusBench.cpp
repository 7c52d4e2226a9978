// Modbus TCP throughput and latency: function 3 reads of 10 and 125 registers and
// function 16 writes of 10 registers, with 1, 10 and 100 connections (masters made
// with libmodbus, one thread each), against the gateway's TCP slave behind the inet
// daemon with its reply delay at 0 and at its default, and against a minimal
// libmodbus server serving the same 125 holding registers, all in this process on
// loopback. Prints requests per second, p50 and p99 latency, and the ratio of the
// gateway's rate to libmodbus's.
//
//   modbus_bench [seconds per run, default 2]

#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "AppInetd.h"
#include "AppMbtcpsl.h"
#include "ClassDbase.h"
#include "ClassInifile.h"
#include "ClassIntVal.h"
#include "ClassModbusMap.h"
#include "ClassMutex.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "InitLib.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRegisters = 125;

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

uint16_t startValue(int i)
{
    return static_cast<uint16_t>(1000 + i);
}

// The gateway: 125 INT16 holding registers on the elements of one tag, served by
// two inet daemons, one with the reply delay at 0 and one at its default.
struct Gateway {
    int fastPort = 0;
    int defaultPort = 0;
    std::string dir;  ///< the device directory, removed at the end
};

Gateway startGateway()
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

    std::vector<int> values;
    for (int i = 0; i < kRegisters; ++i)
        values.push_back(startValue(i));
    new IntVal("BENCH:REG", "Benchmark registers", values);
    auto* map = new ModbusMap("BENCHMAP", "Modbus Map", 0, 0, 0, kRegisters, ModbusMap::NORMAL);
    for (int i = 0; i < kRegisters; ++i) {
        int address = i;
        map->addEntry(ModbusMap::HOLDING, address, "BENCH:REG." + std::to_string(i), ModbusMap::INT16,
                      ModbusMap::NONE, true, ModbusMap::SZ16);
    }

    Gateway g{freePort(), freePort(), dir};
    Thread::start("inetd -p=" + std::to_string(g.fastPort) + " mbtcpsl BENCHMAP -m=0", true, -1, 0);
    Thread::start("inetd -p=" + std::to_string(g.defaultPort) + " mbtcpsl BENCHMAP", true, -1, 0);
    return g;
}

// The peer: one thread serving every connection with select(), as libmodbus's own
// examples do, from a mapping with the same registers.
int startLibmodbusServer()
{
    const int port = freePort();
    std::thread([port] {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
        modbus_mapping_t* mapping = modbus_mapping_new(0, 0, kRegisters, 0);
        for (int i = 0; i < kRegisters; ++i)
            mapping->tab_registers[i] = startValue(i);
        const int listener = modbus_tcp_listen(ctx, 128);
        if (listener < 0) {
            std::perror("libmodbus listen");
            std::exit(1);
        }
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
                    int client = accept(listener, nullptr, nullptr);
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
    }).detach();
    return port;
}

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

struct Result {
    double rate = 0;
    double p50 = 0;
    double p99 = 0;
    long errors = 0;
};

modbus_t* connectMaster(int port)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
        modbus_set_response_timeout(ctx, 10, 0);
        if (modbus_connect(ctx) == 0)
            return ctx;
        modbus_free(ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "cannot connect to port %d\n", port);
    std::exit(1);
}

Result run(int port, Request request, int connections, double seconds)
{
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    std::atomic<long> errors{0};
    std::latch connected(connections + 1);
    std::latch go(1);
    Clock::time_point until;
    std::vector<std::thread> masters;
    for (int c = 0; c < connections; ++c) {
        masters.emplace_back([&, c] {
            modbus_t* ctx = connectMaster(port);
            uint16_t regs[kRegisters];
            for (int i = 0; i < kRegisters; ++i)
                regs[i] = startValue(i);
            connected.count_down();
            go.wait();
            std::vector<double>& mine = latencies[static_cast<size_t>(c)];
            while (Clock::now() < until) {
                const auto start = Clock::now();
                int rc = 0;
                switch (request) {
                case Request::READ10:
                    rc = modbus_read_registers(ctx, 0, 10, regs) == 10;
                    break;
                case Request::READ125:
                    rc = modbus_read_registers(ctx, 0, kRegisters, regs) == kRegisters;
                    break;
                case Request::WRITE10:
                    rc = modbus_write_registers(ctx, 0, 10, regs) == 10;
                    break;
                }
                if (!rc)
                    ++errors;
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            modbus_close(ctx);
            modbus_free(ctx);
        });
    }
    connected.arrive_and_wait();
    const auto begin = Clock::now();
    until = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go.count_down();
    for (auto& m : masters)
        m.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();

    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Result r;
    r.errors = errors;
    r.rate = static_cast<double>(all.size()) / elapsed;
    if (!all.empty()) {
        r.p50 = all[all.size() / 2];
        r.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return r;
}

// A connection's slave ends a moment after its master closed: the next run starts
// with no slave left, so that 100 masters stay within the cap.
void waitForSlaves()
{
    for (int i = 0; i < 1000 && app::mbtcpsl::instances > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    signal(SIGPIPE, SIG_IGN);
    const Gateway gateway = startGateway();
    const int peer = startLibmodbusServer();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::printf("Modbus TCP on loopback, %.1f s per run; latency in ms; ratio = gateway rate / libmodbus rate\n\n",
                seconds);
    std::printf("%-14s %5s  %-22s %10s %8s %8s %7s %6s\n", "request", "conns", "server", "req/s", "p50", "p99",
                "ratio", "errors");
    for (Request request : {Request::READ10, Request::READ125, Request::WRITE10}) {
        for (int connections : {1, 10, 100}) {
            waitForSlaves();
            const Result fast = run(gateway.fastPort, request, connections, seconds);
            waitForSlaves();
            const Result slow = run(gateway.defaultPort, request, connections, seconds);
            const Result base = run(peer, request, connections, seconds);
            struct Row {
                const char* server;
                const Result& r;
            };
            for (const Row& row : {Row{"gateway, delay 0 ms", fast},
                                   Row{"gateway, delay 10 ms", slow}, Row{"libmodbus server", base}}) {
                std::printf("%-14s %5d  %-22s %10.0f %8.3f %8.3f %7.2f %6ld\n", name(request), connections, row.server,
                            row.r.rate, row.r.p50, row.r.p99, base.rate > 0 ? row.r.rate / base.rate : 0.0,
                            row.r.errors);
            }
            std::printf("\n");
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(gateway.dir, ignored);
    return 0;
}
