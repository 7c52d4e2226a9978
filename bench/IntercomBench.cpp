// Intercom reads by tag id: one request reads 100 integer tags (message 3).
//
// The request handler alone (intercom::handleRequest on a buffer), with 1 and 16
// threads, in a process of its own per case, on every CPU and on one pinned CPU.
// Peers, each in its own process on the same CPUs:
//   direct       the same 100 quiet reads and big-endian values through tag
//                pointers held by the caller: no look-up at all, the lock-free
//                baseline the handler is held against;
//   locked       the handler's work with every id looked up under the database
//                lock, as the look-up once was.
// Target: the handler with 16 threads at least 4 times its 1-thread rate on a
// machine of 8 CPUs or more (all CPUs).
//
// Through the inet daemon: the gateway (inetd and one intercom app per connection)
// in a process of its own, clients in this one, 1 and 16 connections; then connect,
// one read request, close. The server's CPU time (utime + stime from /proc) per
// request beside the handler's own.
//
//   intercom_bench [seconds per run, default 2]

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "AppIntercom.h"
#include "BenchSupport.h"
#include "ClassDbase.h"
#include "ClassInifile.h"
#include "ClassIntVal.h"
#include "ClassMutex.h"
#include "ClassNet.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "IntercomProtocol.h"

namespace {

using bench::CaseResult;
using bench::Clock;

constexpr int kTags = 100;
double seconds = 2.0;

std::string tagName(int i)
{
    return "BENCH:IC" + std::to_string(i);
}

std::vector<IntVal*> makeTags()
{
    std::vector<IntVal*> tags;
    for (int i = 0; i < kTags; ++i)
        tags.push_back(new IntVal(tagName(i), "Benchmark tag", i));
    return tags;
}

// The body of a read of element 0 of each tag.
std::vector<uint8_t> readBody(const std::vector<uint32_t>& ids)
{
    std::vector<uint8_t> body{intercom::READ_VALUES, 0, static_cast<uint8_t>(ids.size())};
    for (uint32_t id : ids) {
        uint8_t record[5];
        Net::writeLE32(record, id);
        record[4] = 0;
        body.insert(body.end(), record, record + 5);
    }
    return body;
}

constexpr size_t kReplyBody = 3 + kTags * 5;  // code, count, per tag status and value

// ---- the handler alone and its peers ----

enum class Variant { HANDLER, DIRECT, LOCKED };

const char* variantName(Variant v)
{
    switch (v) {
    case Variant::HANDLER:
        return "handler";
    case Variant::DIRECT:
        return "direct (peer)";
    case Variant::LOCKED:
        return "locked (peer)";
    }
    return "";
}

// The handler's reply, with each id looked up under the database lock.
size_t lockedRead(const std::vector<uint32_t>& ids, uint8_t* frame)
{
    uint8_t* p = frame + intercom::lengthBytes + 3;
    for (uint32_t id : ids) {
        Dbase* tag = nullptr;
        {
            DbaseLock lock;
            tag = Dbase::fromHandle(id);
        }
        int value = 0;
        tag->readValue(value, 0, true);
        *p++ = static_cast<uint8_t>(tag->getStat());
        Net::writeBE32(p, static_cast<uint32_t>(value));
        p += 4;
    }
    return static_cast<size_t>(p - frame);
}

size_t directRead(const std::vector<IntVal*>& tags, uint8_t* frame)
{
    uint8_t* p = frame + intercom::lengthBytes + 3;
    for (IntVal* tag : tags) {
        int value = 0;
        tag->readValue(value, 0, true);
        *p++ = static_cast<uint8_t>(tag->getStat());
        Net::writeBE32(p, static_cast<uint32_t>(value));
        p += 4;
    }
    return static_cast<size_t>(p - frame);
}

CaseResult handlerCase(const std::string& cpus, Variant variant, int threads)
{
    return bench::runCase(cpus, [&](CaseResult& r) {
        const std::vector<IntVal*> tags = makeTags();
        std::vector<uint32_t> ids;
        for (IntVal* tag : tags)
            ids.push_back(tag->getHandle());
        const std::vector<uint8_t> body = readBody(ids);
        std::atomic<bool> stop{false};
        std::atomic<long> total{0};
        std::atomic<bool> wrong{false};
        std::vector<std::thread> workers;
        const auto begin = Clock::now();
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                std::vector<uint8_t> frame(intercom::bufferSize);
                uint32_t cursor = 0;
                long n = 0;
                while (!stop.load(std::memory_order_relaxed)) {
                    size_t length = 0;
                    switch (variant) {
                    case Variant::HANDLER:
                        length = intercom::handleRequest(body.data(), body.size(), frame.data(), frame.size(), cursor);
                        break;
                    case Variant::DIRECT:
                        length = directRead(tags, frame.data());
                        break;
                    case Variant::LOCKED:
                        length = lockedRead(ids, frame.data());
                        break;
                    }
                    if (length != intercom::lengthBytes + kReplyBody)
                        wrong = true;
                    ++n;
                }
                total += n;
            });
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop = true;
        for (auto& w : workers)
            w.join();
        r.seconds = bench::secondsSince(begin);
        r.operations = wrong ? 0 : static_cast<double>(total.load());
    });
}

// ---- through the inet daemon ----

[[noreturn]] void serveGateway(int port)
{
    LogLib::setSink([](const char*, int, int, int, const std::string&) {});
    Mutex::initilaise();
    Dbase::initilaise();
    InitLib::init();
    Thread::addFunctionTableEntry(app::inetd::name, inetdApp, app::inetd::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::intercom::name, intercomApp, app::intercom::desc, 0, SCHED_RR);
    setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
    makeTags();
    Thread::start("inetd -p=" + std::to_string(port) + " intercom", true, -1, 0);
    for (;;)
        pause();
}

std::vector<uint8_t> frameOf(const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> frame(intercom::markerBytes + intercom::lengthBytes + body.size());
    Net::writeBE32(frame.data(), intercom::frameMarker);
    Net::writeBE16(frame.data() + intercom::markerBytes, static_cast<uint16_t>(body.size()));
    std::copy(body.begin(), body.end(), frame.begin() + intercom::markerBytes + intercom::lengthBytes);
    return frame;
}

// One request, its reply's body into reply; false unless it has the expected length.
bool exchange(int fd, const std::vector<uint8_t>& frame, std::vector<uint8_t>& reply, size_t expected)
{
    uint8_t length[2];
    if (!bench::writeExactly(fd, frame.data(), frame.size()) || !bench::readExactly(fd, length, 2))
        return false;
    const size_t n = intercom::bodyLength(length);
    reply.resize(n);
    return bench::readExactly(fd, reply.data(), n) && (expected == 0 || n == expected);
}

// The ids of the benchmark's tags, looked up by name over a connection.
std::vector<uint32_t> lookUpIds(int port)
{
    std::vector<uint8_t> body{intercom::LOOK_UP, 0, kTags};
    for (int i = 0; i < kTags; ++i) {
        const std::string name = tagName(i);
        body.insert(body.end(), name.begin(), name.end());
        body.push_back(0);
    }
    const int fd = bench::connectLoopback(port);
    std::vector<uint8_t> reply;
    if (fd < 0 || !exchange(fd, frameOf(body), reply, 3 + kTags * intercom::descriptor::bytes)) {
        std::fprintf(stderr, "the look-up of the benchmark's tags failed\n");
        std::exit(1);
    }
    close(fd);
    std::vector<uint32_t> ids;
    for (int i = 0; i < kTags; ++i)
        ids.push_back(Net::readLE32(&reply[3 + static_cast<size_t>(i) * intercom::descriptor::bytes]));
    return ids;
}

struct WireResult {
    double rate = 0;
    double p50 = 0;
    double p99 = 0;
    double cpuPerOp = 0;  // server us per request or connection
    long errors = 0;
};

WireResult runWire(int port, pid_t server, const std::vector<uint8_t>& frame, int clients, bool perConnection)
{
    std::vector<int> fds;
    if (!perConnection)
        for (int c = 0; c < clients; ++c)
            fds.push_back(bench::connectLoopback(port));
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::atomic<long> errors{0};
    std::atomic<bool> stop{false};
    std::latch go(1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::vector<uint8_t> reply;
            auto& times = latencies[static_cast<size_t>(c)];
            go.wait();
            while (!stop.load(std::memory_order_relaxed)) {
                const auto start = Clock::now();
                const int fd = perConnection ? bench::connectLoopback(port) : fds[static_cast<size_t>(c)];
                const bool ok = fd >= 0 && exchange(fd, frame, reply, kReplyBody);
                if (perConnection && fd >= 0)
                    close(fd);
                if (!ok) {
                    ++errors;
                    if (!perConnection)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    }
    const double cpu0 = bench::processCpuSeconds(server);
    const auto begin = Clock::now();
    go.count_down();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads)
        t.join();
    const double elapsed = bench::secondsSince(begin);
    if (perConnection)  // the apps of the last connections end after their close
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu1 = bench::processCpuSeconds(server);
    for (int fd : fds)
        close(fd);
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    WireResult r;
    r.errors = errors;
    r.rate = static_cast<double>(all.size()) / elapsed;
    r.cpuPerOp = all.empty() ? 0 : (cpu1 - cpu0) * 1e6 / static_cast<double>(all.size());
    r.p50 = bench::quantile(all, 0.5);
    r.p99 = bench::quantile(all, 0.99);
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0)
        serveGateway(std::atoi(argv[2]));
    seconds = argc > 1 ? std::atof(argv[1]) : 2.0;

    std::printf("Intercom reads of %d integer tags by id per request; %.1f s per run, each case in its own process.\n"
                "req/s: requests per second of all threads; cpu: process CPU us per request.\n",
                kTags, seconds);
    std::printf("\nThe request handler alone and its peers (16 threads on %d CPUs)\n", bench::cpuCount());
    std::printf("  %-9s %-15s %12s %9s %12s %9s %10s\n", "CPUs", "variant", "1 th req/s", "cpu", "16 th req/s", "cpu",
                "16/1");
    int missed = 0;
    for (const bench::CpuPlan& plan : bench::cpuPlans()) {
        double rates[3][2] = {};
        int v = 0;
        for (Variant variant : {Variant::HANDLER, Variant::DIRECT, Variant::LOCKED}) {
            const CaseResult one = handlerCase(plan.server, variant, 1);
            const CaseResult many = handlerCase(plan.server, variant, 16);
            rates[v][0] = one.operations / one.seconds;
            rates[v][1] = many.operations / many.seconds;
            std::printf("  %-9s %-15s %12.0f %9.2f %12.0f %9.2f %10.2f\n", plan.label.c_str(), variantName(variant),
                        rates[v][0], one.cpuSeconds * 1e6 / one.operations, rates[v][1],
                        many.cpuSeconds * 1e6 / many.operations, rates[v][1] / rates[v][0]);
            ++v;
        }
        std::printf("  %-9s handler / direct: %.2f with 1 thread, %.2f with 16", plan.label.c_str(),
                    rates[0][0] / rates[1][0], rates[0][1] / rates[1][1]);
        if (plan.server.empty()) {
            const bool holds = rates[0][1] / rates[0][0] >= 4.0;
            missed += !holds;
            std::printf("; handler 16/1 = %.2f (target >= 4 on 8 CPUs: %s)", rates[0][1] / rates[0][0],
                        bench::cpuCount() >= 8 ? bench::verdict(holds) : "not judged, fewer than 8 CPUs");
        }
        std::printf("\n");
    }

    std::printf("\nThrough the inet daemon (gateway in its own process; server cpu per request or connection)\n");
    std::printf("  %-9s %-22s %10s %9s %9s %9s %6s\n", "CPUs", "clients", "req/s", "p50 us", "p99 us", "cpu us",
                "errors");
    for (const bench::CpuPlan& plan : bench::cpuPlans()) {
        const int port = bench::freePort();
        bench::ServerProcess server({"--serve", std::to_string(port)}, plan.server, false);
        if (!bench::waitForPort(port)) {
            std::fprintf(stderr, "the gateway did not start\n");
            return 1;
        }
        bench::pinTo(plan.clients);
        const std::vector<uint8_t> frame = frameOf(readBody(lookUpIds(port)));
        for (int clients : {1, 16}) {
            const WireResult r = runWire(port, server.pid(), frame, clients, false);
            std::printf("  %-9s %-22s %10.0f %9.1f %9.1f %9.2f %6ld\n", plan.label.c_str(),
                        (std::to_string(clients) + " connections").c_str(), r.rate, r.p50, r.p99, r.cpuPerOp,
                        r.errors);
        }
        for (int clients : {1, 8}) {
            const WireResult r = runWire(port, server.pid(), frame, clients, true);
            std::printf("  %-9s %-22s %10.0f %9.1f %9.1f %9.2f %6ld\n", plan.label.c_str(),
                        (std::to_string(clients) + " x connect+read").c_str(), r.rate, r.p50, r.p99, r.cpuPerOp,
                        r.errors);
        }
        bench::pinTo("");
    }
    std::printf("\nScaling targets missed: %d\n", missed);
    return 0;
}
