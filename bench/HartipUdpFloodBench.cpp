// HART-IP UDP clients beside one client that floods the server with command 77, as
// the flood was found: it initiates a session and sends command 77 without waiting
// for the answers, an ordinary request 50 or 200 times a second, or requests of 20
// preambles and 200 data bytes 50 or 200 times a second, while its pass-throughs run
// on the demo's field device.
//
// Each case runs the demo afresh (testsupport/DemoGateway.h: the gateway in a
// process of its own, the simulated field device and its line, the clients at a
// real-time priority above the gateway's apps as machines outside it would be) and
// measures, against the same run's case without a flood:
// - keep-alives: a client with a session (of another host) sends one every 100 ms
//   and waits up to 10 s for its answer: the round trips (median, 90th percentile,
//   most), the median's ratio against the case without a flood, and those lost;
// - newcomers: clients of a third host initiate, one after the other from new
//   ports, each waiting up to 10 s: how long the answers took (median, most) and
//   how many came;
// - the gateway's CPU time per datagram it was sent (the flood's, the keep-alives'
//   and the initiates'), and the requests the field device read per second (the
//   flood's pass-throughs and the demo's polling, command 3 every second).
// Target: every keep-alive and initiate answered, and within 0.5 s.
//
// First with the gateway pinned to one CPU and the outside on the others, as on
// the device, then with every CPU for both. Needs the right to real-time
// scheduling (root).
//
//   hartip_udp_flood_bench [seconds of keep-alives a case, default 10] [newcomers a case, default 10]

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
#include "HartIpClient.h"
#include "HartSim.h"
#include "Startup.h"
#include "TestSupport.h"

namespace {

using testsupport::DemoGateway;
using namespace testsupport::hartipclient;

constexpr int kAnswerWithinMs = 10000;
constexpr double kTargetSeconds = 0.5;
constexpr int kKeepAliveEveryMs = 100;

struct Case {
    const char* name;
    int perSecond;  // the flood's command 77s; 0: no flood
    int preambles = 5;
    int dataBytes = 0;
};

const Case kCases[] = {
    {"no flood", 0},
    {"77 ordinary, 50/s", 50},
    {"77 ordinary, 200/s", 200},
    {"77, 20 pre. + 200 bytes, 50/s", 50, 20, 200},
    {"77, 20 pre. + 200 bytes, 200/s", 200, 20, 200},
};

struct Result {
    bool ok = false;
    std::vector<double> keepAlives;  // round trips in s
    int lost = 0;
    std::vector<double> newcomers;  // s to the initiate's answer
    int refused = 0;                // newcomers unanswered or not given a session
    double cpuMsPerDatagram = 0;
    double deviceRequestsPerSecond = 0;
};

std::vector<uint8_t> demoDeviceAddress()
{
    std::string why;
    std::vector<uint8_t> address = DemoGateway::fieldDeviceAddress(KV3_SOURCE_DIR "/", why);
    if (address.empty())
        std::fprintf(stderr, "hartip_udp_flood_bench: the demo's field device: %s\n", why.c_str());
    return address;
}

// The answer to request (its sequence number), skipping late answers to earlier
// ones; the seconds it took, nothing when it did not come within the limit.
std::optional<double> roundTrip(Client& c, const std::string& request, std::string* answer = nullptr)
{
    const auto start = bench::Clock::now();
    if (!c.send(request))
        return std::nullopt;
    for (;;) {
        const int left = kAnswerWithinMs - static_cast<int>(1000 * bench::secondsSince(start));
        if (left <= 0)
            return std::nullopt;
        const std::optional<std::string> m = c.receive(left);
        if (!m)
            return std::nullopt;
        if (m->substr(4, 2) == request.substr(4, 2)) {
            if (answer)
                *answer = *m;
            return bench::secondsSince(start);
        }
    }
}

// The flooding client: its session, then command 77 at its rate, unanswered.
class Flood {
public:
    Flood(const Case& c, uint16_t port) : client_(SOCK_DGRAM, port, "127.0.0.2")
    {
        const std::string request = pdu(frame(
            77, command77(3, demoDeviceAddress(), c.preambles, std::string(static_cast<size_t>(c.dataBytes), 'A')),
            {0xB9, 0x82, 0x01, 0x02, 0x03}));
        if (client_.ok() && roundTrip(client_, initiate(300000)).has_value())
            repeater_ = std::make_unique<Repeater>(client_, request, std::chrono::microseconds(1000000 / c.perSecond));
    }

    bool started() const { return repeater_ != nullptr; }
    int sent() const { return repeater_ ? repeater_->sent() : 0; }

private:
    Client client_;
    std::unique_ptr<Repeater> repeater_;
};

int gatewayServingHartipSoon(const std::string& cpus)
{
    bench::pinTo(cpus);
    hartipSetStartDelay(500);
    return gatewayMain();
}

Result runCase(const Case& c, const std::string& gatewayCpus, double seconds, int newcomers)
{
    Result r;
    const uint16_t port = testsupport::freeLoopbackPort(SOCK_DGRAM);
    DemoGateway demo(KV3_SOURCE_DIR, [gatewayCpus] { return gatewayServingHartipSoon(gatewayCpus); });
    demo.addStartupLine("inetd -u -p=" + std::to_string(port) + " hartip -u &");
    if (!demo.start()) {
        std::fprintf(stderr, "hartip_udp_flood_bench: %s\n%s\n", demo.error().c_str(), demo.log().c_str());
        return r;
    }
    if (!demo.realTime())
        std::fprintf(stderr, "hartip_udp_flood_bench: no right to real-time scheduling: the figures mean little\n");

    DemoGateway::onOutsideThread([&] {
        // The keep-alives' client, once the instance serves (after its start delay).
        Client alive(SOCK_DGRAM, port, "127.0.0.1");
        bool inSession = false;
        std::string answer;
        for (int i = 0; i < 100 && !inSession; ++i) {
            inSession = roundTrip(alive, initiate(300000, static_cast<uint16_t>(i)), &answer) && initiated(answer) == 0;
            if (!inSession)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (!inSession) {
            std::fprintf(stderr, "hartip_udp_flood_bench: %s: no session\n", c.name);
            return;
        }
        std::unique_ptr<Flood> flood;
        if (c.perSecond > 0) {
            flood = std::make_unique<Flood>(c, port);
            if (!flood->started()) {
                std::fprintf(stderr, "hartip_udp_flood_bench: %s: the flood has no session\n", c.name);
                return;
            }
            // Its first pass-through reaches the device before the measuring begins.
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        const pid_t gateway = demo.gatewayPid();
        const double cpuBefore = bench::processCpuSeconds(gateway);
        const int requestsBefore = demo.deviceRequests();
        const int floodBefore = flood ? flood->sent() : 0;
        const auto begun = bench::Clock::now();
        int datagrams = 0;

        uint16_t sequence = 1000;
        auto next = bench::Clock::now();
        while (bench::secondsSince(begun) < seconds) {
            const std::optional<double> rtt = roundTrip(alive, message(0, 2, "", ++sequence));
            ++datagrams;
            if (rtt)
                r.keepAlives.push_back(*rtt);
            else
                ++r.lost;
            next += std::chrono::milliseconds(kKeepAliveEveryMs);
            std::this_thread::sleep_until(next);
        }
        for (int i = 0; i < newcomers; ++i) {
            Client n(SOCK_DGRAM, port, "127.0.0.3");
            std::string reply;
            const std::optional<double> took = n.ok() ? roundTrip(n, initiate(60000), &reply) : std::nullopt;
            ++datagrams;
            if (took && initiated(reply) == 0)
                r.newcomers.push_back(*took);
            else
                ++r.refused;
            n.send(message(0, 1, ""));
            ++datagrams;
        }
        const double elapsed = bench::secondsSince(begun);
        datagrams += (flood ? flood->sent() : 0) - floodBefore;
        r.cpuMsPerDatagram = datagrams > 0 ? 1000.0 * (bench::processCpuSeconds(gateway) - cpuBefore) / datagrams : 0;
        r.deviceRequestsPerSecond = (demo.deviceRequests() - requestsBefore) / elapsed;
        r.ok = true;
    });
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int newcomers = argc > 2 ? std::atoi(argv[2]) : 10;
    if (seconds <= 0 || newcomers < 1 || newcomers > 1000) {
        std::fprintf(stderr, "usage: hartip_udp_flood_bench [seconds of keep-alives a case] [newcomers a case]\n");
        return 2;
    }
    std::printf("HART-IP keep-alives and newcomers' initiates beside a client flooding the UDP server with command 77,"
                " %.0f s of keep-alives and %d newcomers a case\n",
                seconds, newcomers);
    for (const bench::CpuPlan& plan : bench::cpuPlans()) {
        bench::pinTo(plan.clients);
        std::printf("\n%s: gateway on CPU %s, the outside on CPU %s\n", plan.label.c_str(),
                    plan.server.empty() ? "(all)" : plan.server.c_str(),
                    plan.clients.empty() ? "(all)" : plan.clients.c_str());
        std::printf("%-32s %30s %6s %6s %22s %10s %12s\n", "flood", "keep-alive ms median/p90/most", "ratio", "lost",
                    "initiates ms med/most", "cpu ms/dg", "device rq/s");
        double baseline = 0;
        for (const Case& c : kCases) {
            Result r = runCase(c, plan.server, seconds, newcomers);
            if (!r.ok) {
                std::printf("%-32s %30s\n", c.name, "(not measured)");
                continue;
            }
            const double median = r.keepAlives.empty() ? 0 : bench::quantile(r.keepAlives, 0.5);
            const double p90 = r.keepAlives.empty() ? 0 : bench::quantile(r.keepAlives, 0.9);
            const double most = r.keepAlives.empty() ? 0 : bench::quantile(r.keepAlives, 1.0);
            const double newMedian = r.newcomers.empty() ? 0 : bench::quantile(r.newcomers, 0.5);
            const double newMost = r.newcomers.empty() ? 0 : bench::quantile(r.newcomers, 1.0);
            if (c.perSecond == 0)
                baseline = median;
            const double ratio = baseline > 0 ? median / baseline : 0;
            const bool met = r.lost == 0 && r.refused == 0 && most <= kTargetSeconds && newMost <= kTargetSeconds;
            char keepAlive[64];
            std::snprintf(keepAlive, sizeof keepAlive, "%.2f/%.2f/%.2f", 1000 * median, 1000 * p90, 1000 * most);
            char initiates[64];
            std::snprintf(initiates, sizeof initiates, "%.2f/%.2f (%zu/%d)", 1000 * newMedian, 1000 * newMost,
                          r.newcomers.size(), newcomers);
            std::printf("%-32s %30s %6.2f %6d %22s %10.3f %12.2f  %s\n", c.name, keepAlive, ratio, r.lost, initiates,
                        r.cpuMsPerDatagram, r.deviceRequestsPerSecond, bench::verdict(met));
            std::fflush(stdout);
        }
    }
    return 0;
}
