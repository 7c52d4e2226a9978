// The gateway's threads under floods of peers that have not logged in, with a log
// that takes a millisecond a line (a small board's logger, about 1,000 lines a
// second): logins typing, intercom and Modbus TCP requests pipelined without a reply
// read, and HART-IP TCP hosts initiating sessions, 120 connections each from 40
// loopback addresses and reconnecting as the gateway closes them; each alone, then
// all at once.
//
// Each case runs the demo afresh (testsupport/DemoGateway.h) with a HART-IP server
// added, samples the gateway's thread count and VmSize from /proc every 50 ms and
// prints the peak, the count at the end, the connections the services closed, and
// the HART commands per second against the same run's case without a flood (1.00:
// the flood takes nothing from the driver).
//
//   thread_flood_bench [seconds per case, default 20]

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppInetd.h"
#include "AppRunner.h"
#include "BenchSupport.h"
#include "DemoGateway.h"
#include "Flood.h"
#include "IntercomClient.h"
#include "Startup.h"
#include "TestSupport.h"

namespace {

using testsupport::DemoGateway;

constexpr int kConnections = 120;
constexpr int kAddresses = 40;
constexpr int kTurnMs = 2;
constexpr int kLogLineMs = 1;

enum Service : unsigned { LOGIN = 1, INTERCOM = 2, MODBUS = 4, HARTIP = 8 };

struct Case {
    const char* name;
    unsigned services;
};

const Case kCases[] = {
    {"no flood", 0},
    {"logins", LOGIN},
    {"intercom", INTERCOM},
    {"Modbus TCP", MODBUS},
    {"HART-IP TCP", HARTIP},
    {"all at once", LOGIN | INTERCOM | MODBUS | HARTIP},
};

struct Result {
    bool ok = false;
    int peakThreads = 0;
    int endThreads = 0;
    long peakVmKb = 0;
    int closed = 0;
    double commandsPerSecond = 0;
};

long statusField(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

// A HART-IP session initiate: version 1, request, message 0, sequence 1, 13 bytes,
// primary master, inactivity 60 s.
const std::string kInitiate("\x01\x00\x00\x00\x00\x01\x00\x0d\x01\x00\x00\xea\x60", 13);

Result runCase(const Case& c, double seconds)
{
    Result r;
    DemoGateway demo(KV3_SOURCE_DIR, gatewayMain);
    const uint16_t hartipPort = testsupport::freeLoopbackPort(SOCK_STREAM);
    demo.addStartupLine("inetd -p=" + std::to_string(hartipPort) + " hartip &");
    demo.setLogLineMs(kLogLineMs);
    if (!demo.start()) {
        std::fprintf(stderr, "thread_flood_bench: %s\n%s\n", demo.error().c_str(), demo.log().c_str());
        return r;
    }
    const pid_t gateway = demo.gatewayPid();
    std::vector<std::pair<uint16_t, std::string>> targets;
    if (c.services & LOGIN)
        targets.push_back({demo.rshellPort(), "x"});
    if (c.services & INTERCOM) {
        testsupport::IntercomClient client(testsupport::IntercomClient::connectLoopback(demo.intercomPort()));
        const auto tags = client.lookUp({"L0D0:PV"});
        if (!tags || tags->size() != 1)
            return r;
        const testsupport::Bytes frame = testsupport::framed(testsupport::readRequest({{tags->front().id, 0}}));
        targets.push_back({demo.intercomPort(), std::string(frame.begin(), frame.end())});
    }
    if (c.services & MODBUS)
        targets.push_back({demo.modbusPort(), std::string("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x02", 12)});
    if (c.services & HARTIP)
        targets.push_back({hartipPort, kInitiate});
    std::vector<std::unique_ptr<testsupport::Flood>> floods;
    DemoGateway::onOutsideThread([&] {
        for (const auto& [port, request] : targets)
            floods.push_back(std::make_unique<testsupport::Flood>(port, testsupport::loopbackAddresses(10, kAddresses),
                                                                  kConnections,
                                                                  testsupport::FloodPattern{request, 0, kTurnMs, false}));
    });
    const int requestsBefore = demo.deviceRequests();
    const auto begun = bench::Clock::now();
    while (bench::secondsSince(begun) < seconds) {
        r.peakThreads = std::max(r.peakThreads, static_cast<int>(statusField(gateway, "Threads")));
        r.peakVmKb = std::max(r.peakVmKb, statusField(gateway, "VmSize"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    r.commandsPerSecond = (demo.deviceRequests() - requestsBefore) / bench::secondsSince(begun);
    r.endThreads = static_cast<int>(statusField(gateway, "Threads"));
    for (const auto& flood : floods)
        r.closed += flood->closed();
    r.ok = r.peakThreads > 0;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: thread_flood_bench [seconds per case]\n");
        return 2;
    }
    std::printf("thread_flood_bench: %d connections from %d addresses per flood, log %d ms a line, %.0f s a case;"
                " a service's connection threads are bound at %d\n",
                kConnections, kAddresses, kLogLineMs, seconds, app::inetd::maxServiceThreads);
    std::printf("%-14s %12s %12s %12s %10s %10s %7s\n", "case", "peak threads", "end threads", "peak VmSize",
                "closed", "HART cmd/s", "ratio");
    double baseline = 0;
    for (const Case& c : kCases) {
        const Result r = runCase(c, seconds);
        if (!r.ok) {
            std::printf("%-14s failed\n", c.name);
            continue;
        }
        if (c.services == 0)
            baseline = r.commandsPerSecond;
        std::printf("%-14s %12d %12d %9ld MB %10d %10.2f %7.2f\n", c.name, r.peakThreads, r.endThreads,
                    r.peakVmKb / 1024, r.closed, r.commandsPerSecond,
                    baseline > 0 ? r.commandsPerSecond / baseline : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
