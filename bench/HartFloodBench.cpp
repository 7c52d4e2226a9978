// The demo's HART polling while peers that have not logged in flood the network
// services: the floods of the demo's flood test (gateway/app/tests/DemoFloodTest.cpp),
// 50 connections each, logins typing without pause and intercom and Modbus TCP
// requests pipelined without a reply read, from one address and from fifty; and
// HART-IP TCP connections that never open a session, sending keep-alives back to
// back without a reply read, while they wait for the initiate they never send.
//
// Each case runs the demo afresh (testsupport/DemoGateway.h: the gateway in a
// process of its own, the simulated field device and its line, and the flooding
// peers, at a real-time priority above the gateway's apps as machines outside it
// would be), lets the polling run, and counts the requests the field device reads.
// The polling script triggers command 3 every 50 ms instead of every second, so
// that the loop is never idle: the rate is bound by the loop's own timing (its bus
// arbitration), and a case of a few seconds measures it closely.
//
// Printed per case: HART commands per second, its ratio against the same run's
// case without a flood (1.00: the flood takes nothing from the loop), the gateway's
// CPU time per command (the flood's work included), the commands that failed
// (L0D0:ERRORCOUNT), the flood's connections the gateway took within a minute and
// the most threads the gateway had meanwhile (sampled from /proc every 100 ms).
// Target: a ratio of 0.9 or more and no command failed.
//
// First with the gateway pinned to one CPU and the outside on the others, as on
// the device, then with every CPU for both (of the CPUs this program may use).
// Needs the right to real-time scheduling (root).
//
//   hart_flood_bench [seconds per case, default 10] [polling period in s, default 0.05]

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppHartip.h"
#include "AppRunner.h"
#include "BenchSupport.h"
#include "DemoGateway.h"
#include "Flood.h"
#include "IntercomClient.h"
#include "Startup.h"

namespace {

using testsupport::DemoGateway;

constexpr int kConnections = 50;
// A turn of 64 requests on each connection every 2 ms: far more than the
// gateway can serve, while the flooding thread, real-time as machines outside are,
// leaves the CPU to the machine's other processes between its turns.
constexpr int kTurnMs = 2;

enum class Service { NONE, LOGIN, INTERCOM, MODBUS, HARTIP };

struct Case {
    const char* name;
    Service service;
    int addresses;
};

const Case kCases[] = {
    {"no flood", Service::NONE, 0},
    {"logins, one address", Service::LOGIN, 1},
    {"logins, fifty addresses", Service::LOGIN, 50},
    {"intercom, one address", Service::INTERCOM, 1},
    {"intercom, fifty addresses", Service::INTERCOM, 50},
    {"Modbus TCP, one address", Service::MODBUS, 1},
    {"Modbus TCP, fifty addresses", Service::MODBUS, 50},
    {"HART-IP TCP, one address", Service::HARTIP, 1},
    {"HART-IP TCP, fifty addresses", Service::HARTIP, 50},
};

struct Result {
    bool ok = false;
    double commandsPerSecond = 0;
    double cpuMsPerCommand = 0;
    int failed = 0;
    int connections = 0;  ///< the flood's connections made before the measure
    int threads = 0;      ///< the most the gateway had while measured
};

// The CPUs this program may use, as a list for taskset-style pinning.
std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

std::string cpuList(const std::vector<int>& cpus, size_t from, size_t to)
{
    std::string list;
    for (size_t i = from; i < to; ++i)
        list += (list.empty() ? "" : ",") + std::to_string(cpus[i]);
    return list;
}

std::unique_ptr<testsupport::Flood> startFlood(const DemoGateway& demo, const Case& c, uint16_t hartipPort)
{
    uint16_t port = 0;
    std::string request;
    switch (c.service) {
    case Service::NONE:
        return nullptr;
    case Service::LOGIN:
        port = demo.rshellPort();
        request = "x";
        break;
    case Service::INTERCOM: {
        testsupport::IntercomClient client(testsupport::IntercomClient::connectLoopback(demo.intercomPort()));
        const auto tags = client.lookUp({"L0D0:PV"});
        if (!tags || tags->size() != 1)
            return nullptr;
        port = demo.intercomPort();
        const testsupport::Bytes frame = testsupport::framed(testsupport::readRequest({{tags->front().id, 0}}));
        request.assign(frame.begin(), frame.end());
        break;
    }
    case Service::MODBUS:
        port = demo.modbusPort();
        request = std::string("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x02", 12);
        break;
    case Service::HARTIP:
        port = hartipPort;
        request = std::string("\x01\x00\x02\x00\x00\x01\x00\x08", 8);  // keep-alive
        break;
    }
    std::unique_ptr<testsupport::Flood> flood;
    DemoGateway::onOutsideThread([&] {
        flood = std::make_unique<testsupport::Flood>(port, testsupport::loopbackAddresses(10, c.addresses),
                                                     kConnections, testsupport::FloodPattern{request, 0, kTurnMs, false});
    });
    const auto until = bench::Clock::now() + std::chrono::seconds(60);
    while (flood->made() < kConnections && bench::Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return flood;
}

Result runCase(const Case& c, const std::string& gatewayCpus, double seconds, double period)
{
    Result r;
    DemoGateway demo(KV3_SOURCE_DIR,
                     [gatewayCpus] {
                         bench::pinTo(gatewayCpus);
                         hartipSetStartDelay(500);  // TCP sessions wait for the UDP instance
                         return gatewayMain();
                     },
                     period);
    const uint16_t hartipPort = c.service == Service::HARTIP ? testsupport::freeLoopbackPort(SOCK_STREAM) : 0;
    if (hartipPort) {
        demo.addStartupLine("inetd -u -p=" + std::to_string(hartipPort) + " hartip -u &");
        demo.addStartupLine("inetd -p=" + std::to_string(hartipPort) + " hartip &");
    }
    if (!demo.start()) {
        std::fprintf(stderr, "hart_flood_bench: %s\n%s\n", demo.error().c_str(), demo.log().c_str());
        return r;
    }
    if (!demo.realTime())
        std::fprintf(stderr, "hart_flood_bench: no right to real-time scheduling: the figures mean little\n");
    const std::optional<int32_t> errorsBefore = demo.readInt("L0D0:ERRORCOUNT");
    // A gateway that starves its own network services may never let the flood make
    // all its connections: it is measured with those it made.
    if (hartipPort)
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the UDP instance's start delay
    std::unique_ptr<testsupport::Flood> flood = startFlood(demo, c, hartipPort);
    if (c.service != Service::NONE && !flood) {
        std::fprintf(stderr, "hart_flood_bench: %s: the flood did not start\n", c.name);
        return r;
    }
    r.connections = flood ? flood->made() : 0;
    // The polling settles first: the start, or the flood's connections, behind it.
    const int settled = demo.deviceRequests() + 3;
    const auto settleLimit = bench::Clock::now() + std::chrono::seconds(30);
    while (demo.deviceRequests() < settled && bench::Clock::now() < settleLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const pid_t gateway = demo.gatewayPid();
    const double cpuBefore = bench::processCpuSeconds(gateway);
    const int requestsBefore = demo.deviceRequests();
    const auto begun = bench::Clock::now();
    while (bench::secondsSince(begun) < seconds) {
        r.threads = std::max(r.threads, bench::threadsOf(gateway));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int commands = demo.deviceRequests() - requestsBefore;
    const double elapsed = bench::secondsSince(begun);
    const double cpu = bench::processCpuSeconds(gateway) - cpuBefore;
    flood.reset();
    const std::optional<int32_t> errorsAfter = demo.readInt("L0D0:ERRORCOUNT");
    r.ok = commands > 0 && errorsBefore && errorsAfter;
    r.commandsPerSecond = commands / elapsed;
    r.cpuMsPerCommand = commands > 0 ? 1000.0 * cpu / commands : 0;
    r.failed = errorsBefore && errorsAfter ? *errorsAfter - *errorsBefore : -1;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double period = argc > 2 ? std::atof(argv[2]) : 0.05;
    if (seconds <= 0 || period <= 0) {
        std::fprintf(stderr, "usage: hart_flood_bench [seconds per case] [polling period in s]\n");
        return 2;
    }
    const std::vector<int> cpus = allowedCpus();
    struct Plan {
        std::string label, gateway, outside;
    };
    std::vector<Plan> plans;
    if (cpus.size() >= 2)
        plans.push_back({"pinned", cpuList(cpus, cpus.size() - 1, cpus.size()), cpuList(cpus, 0, cpus.size() - 1)});
    plans.push_back({"all CPUs", cpuList(cpus, 0, cpus.size()), cpuList(cpus, 0, cpus.size())});

    std::printf("HART polling of the demo (command 3 every %.3f s) under floods of %d connections, %.0f s a case\n",
                period, kConnections, seconds);
    for (const Plan& plan : plans) {
        bench::pinTo(plan.outside);
        std::printf("\n%s: gateway on CPU %s, the outside on CPU %s\n", plan.label.c_str(), plan.gateway.c_str(),
                    plan.outside.c_str());
        std::printf("%-30s %12s %8s %14s %7s %12s %8s\n", "flood", "commands/s", "ratio", "cpu ms/command",
                    "failed", "connections", "threads");
        double baseline = 0;
        for (const Case& c : kCases) {
            const Result r = runCase(c, plan.gateway, seconds, period);
            if (!r.ok) {
                std::printf("%-30s %12s\n", c.name, "(not measured)");
                continue;
            }
            if (c.service == Service::NONE)
                baseline = r.commandsPerSecond;
            const double ratio = baseline > 0 ? r.commandsPerSecond / baseline : 0;
            std::printf("%-30s %12.2f %8.2f %14.2f %7d %12d %8d  %s\n", c.name, r.commandsPerSecond, ratio,
                        r.cpuMsPerCommand, r.failed, r.connections, r.threads,
                        c.service == Service::NONE ? "" : bench::verdict(ratio >= 0.9 && r.failed == 0));
            std::fflush(stdout);
        }
    }
    return 0;
}
