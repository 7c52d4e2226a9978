// HART-IP clients of the demo beside a peer that sends what no ordinary client
// does, each as it was found:
// - a keep-alive from UDP source port 0, to which no reply can go (any host of the
//   network sends one through a raw socket), every 31 s, the first 5 s into the
//   case;
// - command 77 to the demo's field device with fewer transmit preambles than it
//   reads, from three hosts, each with a session and 20 a second without waiting
//   for the answers: 127.0.0.2 with 0 preambles, 127.0.0.3 and 127.0.0.4 with 1.
//
// Each case runs the demo afresh (testsupport/DemoGateway.h: the gateway in a
// process of its own, the simulated field device and its line, the clients at a
// real-time priority above the gateway's apps as machines outside it would be) and
// measures, against the same run's case without that peer:
// - keep-alives: a client with a UDP session (inactivity 300 s) sends one every
//   0.727 s (172 in 125 s), on its schedule whatever becomes of the answers, each
//   answered when its answer comes within 3 s: those answered of those sent, the
//   round trips (median, most) and the median's ratio, and whether the session is
//   still there at the end (its command 0 answered, not refused with a NAK). The
//   UDP instance keeps its start delay of 30 s, as on the device: an instance that
//   is started again answers nothing for that long;
// - command 77: L0D0:ONLINE read through intercom every 50 ms (the samples that
//   read 0, of all; an off-line spell lasts until the driver's next poll), and an
//   ordinary client of 127.0.0.1 with a session passing command 3 with 5 preambles
//   to the field device as a client does, asking again while answered 33 or 34:
//   its transactions that ended with the device's reply, with 35 (dead) or
//   otherwise, its tries, and its replies per second against the case without the
//   three hosts (their pass-throughs take turns with the client's);
// - the gateway's CPU time per datagram it was sent.
// Target: every keep-alive answered and the session kept; ONLINE never 0 and every
// ordinary pass-through answered with the device's reply.
//
// The gateway runs on the last two CPUs the benchmark was started on (taskset -c),
// the outside (the clients, the field device and its line) on the two before them,
// as the faults were found; with fewer than four CPUs, as bench::cpuPlans pins.
// Needs root: real-time scheduling and the raw socket.
//
//   hartip_peer_fault_bench [seconds of keep-alives a case, default 125] [seconds of command 77s a case, default 38]

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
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
#include "RawDatagram.h"
#include "Startup.h"
#include "TestSupport.h"

namespace {

using testsupport::DemoGateway;
using namespace testsupport::hartipclient;
using std::chrono::milliseconds;

constexpr int kAnswerWithinMs = 3000;
constexpr int kKeepAliveEveryMs = 727;
constexpr int kPortZeroFirstMs = 5000;
constexpr int kPortZeroEveryMs = 31000;
// An instance started again answers after its start delay and inetd's second.
constexpr int kSessionAnswerWithinMs = static_cast<int>(app::hartip::startDelayMs) + 10000;
constexpr int kThinPerSecond = 20;
constexpr int kAskAgainMs = 20;
// Back to back, the reads would take the gateway's CPUs from what is measured.
constexpr int kOnlineEveryMs = 50;

enum MessageId : uint8_t { KEEP_ALIVE = 2 };
enum MessageType : uint8_t { RESPONSE = 1, NAK = 15 };
enum PassThroughCode : uint8_t { INITIATED = 33, RUNNING = 34, DEAD = 35 };

struct KeepAliveCase {
    const char* name;
    bool portZero;
};

const KeepAliveCase kKeepAliveCases[] = {
    {"no port-0 sender", false},
    {"a port-0 keep-alive every 31 s", true},
};

struct PassThroughCase {
    const char* name;
    bool thinHosts;
};

const PassThroughCase kPassThroughCases[] = {
    {"no thin 77s", false},
    {"thin 77s from 3 hosts, 20/s each", true},
};

struct ThinHost {
    const char* from;
    int preambles;
};

const ThinHost kThinHosts[] = {{"127.0.0.2", 0}, {"127.0.0.3", 1}, {"127.0.0.4", 1}};

struct KeepAliveResult {
    bool ok = false;
    int sent = 0;
    std::vector<double> answered;  // round trips in s
    std::string session = "?";
    bool kept = false;
    double cpuMsPerDatagram = 0;
};

struct PassThroughResult {
    bool ok = false;
    std::atomic<int> samples{0};
    std::atomic<int> offline{0};
    int replied = 0;
    int dead = 0;
    int other = 0;
    int tries = 0;
    double repliesPerSecond = 0;
    double cpuMsPerDatagram = 0;
};

std::vector<uint8_t> demoDeviceAddress()
{
    std::string why;
    std::vector<uint8_t> address = DemoGateway::fieldDeviceAddress(KV3_SOURCE_DIR "/", why);
    if (address.empty())
        std::fprintf(stderr, "hartip_peer_fault_bench: the demo's field device: %s\n", why.c_str());
    return address;
}

uint16_t sequenceOf(const std::string& m)
{
    return static_cast<uint16_t>((byteAt(m, 4) << 8) | byteAt(m, 5));
}

// The answer to request (its sequence number), skipping late answers to earlier
// ones; the seconds it took, nothing when it did not come within ms.
std::optional<double> answerTo(Client& c, const std::string& request, int ms, std::string* answer = nullptr)
{
    const auto start = bench::Clock::now();
    if (!c.send(request))
        return std::nullopt;
    for (;;) {
        const int left = ms - static_cast<int>(1000 * bench::secondsSince(start));
        if (left <= 0)
            return std::nullopt;
        const std::optional<std::string> m = c.receive(left);
        if (!m)
            return std::nullopt;
        if (m->size() >= 8 && sequenceOf(*m) == sequenceOf(request)) {
            if (answer)
                *answer = *m;
            return bench::secondsSince(start);
        }
    }
}

// A session of 300 s for the client, once the instance serves.
bool openSession(Client& c, int withinMs)
{
    const auto start = bench::Clock::now();
    std::string answer;
    for (uint16_t sequence = 1; bench::secondsSince(start) * 1000 < withinMs; ++sequence) {
        if (answerTo(c, initiate(300000, sequence), 5000, &answer) && initiated(answer) == 0)
            return true;
    }
    return false;
}

// The device's reply to a pass-through of command 3, as a client gets it: outer
// code 0, card and channel, then the device's frame with its command byte.
bool isTheDevicesReply(const std::optional<Reply>& r)
{
    return r && r->code == 0 && r->data.size() > 8 && byteAt(r->data, 2) == 0x86 && byteAt(r->data, 8) == 3;
}

// A host sending command 77 with too few preambles at its rate, unanswered.
class Thin {
public:
    Thin(const ThinHost& h, uint16_t port) : client_(SOCK_DGRAM, port, h.from)
    {
        const std::string request = pdu(frame(77, command77(3, demoDeviceAddress(), h.preambles)));
        if (client_.ok() && openSession(client_, 10000))
            repeater_ = std::make_unique<Repeater>(client_, request, std::chrono::microseconds(1000000 / kThinPerSecond));
    }

    bool started() const { return repeater_ != nullptr; }
    int sent() const { return repeater_ ? repeater_->sent() : 0; }

private:
    Client client_;
    std::unique_ptr<Repeater> repeater_;
};

int gatewayServingHartipAfter(const std::string& cpus, uint32_t startDelayMs)
{
    bench::pinTo(cpus);
    hartipSetStartDelay(startDelayMs);
    return gatewayMain();
}

bool startDemo(DemoGateway& demo, uint16_t port)
{
    demo.addStartupLine("inetd -u -p=" + std::to_string(port) + " hartip -u &");
    if (!demo.start()) {
        std::fprintf(stderr, "hartip_peer_fault_bench: %s\n%s\n", demo.error().c_str(), demo.log().c_str());
        return false;
    }
    if (!demo.realTime())
        std::fprintf(stderr, "hartip_peer_fault_bench: no right to real-time scheduling: the figures mean little\n");
    return true;
}

bool isKeepAliveAnswer(const std::string& m)
{
    return m.size() >= 8 && byteAt(m, 1) == RESPONSE && byteAt(m, 2) == KEEP_ALIVE;
}

// The keep-alives on their schedule, each answer matched to its keep-alive by the
// sequence number; and the port-0 keep-alives on theirs.
bool sendKeepAlives(Client& alive, uint16_t port, bool portZero, double seconds, KeepAliveResult& r)
{
    using Clock = bench::Clock;
    const auto begun = Clock::now();
    const auto end = begun + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto last = end + milliseconds(kAnswerWithinMs);
    auto nextKeepAlive = begun;
    auto nextPortZero = portZero ? begun + milliseconds(kPortZeroFirstMs) : Clock::time_point::max();
    std::map<uint16_t, Clock::time_point> waiting;
    uint16_t sequence = 1000;
    uint16_t portZeroSequence = 1;
    for (;;) {
        const auto now = Clock::now();
        if (now >= last)
            return true;
        if (now < end && now >= nextKeepAlive) {
            waiting[++sequence] = now;
            alive.send(message(0, KEEP_ALIVE, "", sequence));
            ++r.sent;
            nextKeepAlive += milliseconds(kKeepAliveEveryMs);
            continue;
        }
        if (now < end && now >= nextPortZero) {
            const std::string keepAlive = message(0, KEEP_ALIVE, "", ++portZeroSequence);
            const std::string why = testsupport::sendRawUdp("127.0.0.1", 0, "127.0.0.1", port, keepAlive);
            if (!why.empty()) {
                std::fprintf(stderr, "hartip_peer_fault_bench: the port-0 keep-alive: %s\n", why.c_str());
                return false;
            }
            nextPortZero += milliseconds(kPortZeroEveryMs);
            continue;
        }
        auto wake = last;
        if (nextKeepAlive < end)
            wake = std::min(wake, nextKeepAlive);
        if (nextPortZero < end)
            wake = std::min(wake, nextPortZero);
        const int ms = static_cast<int>(std::chrono::duration_cast<milliseconds>(wake - now).count());
        const std::optional<std::string> m = alive.receive(std::max(ms, 0));
        if (!m || !isKeepAliveAnswer(*m))
            continue;
        const auto asked = waiting.find(sequenceOf(*m));
        if (asked == waiting.end())
            continue;
        const double took = std::chrono::duration<double>(Clock::now() - asked->second).count();
        if (took * 1000 <= kAnswerWithinMs)
            r.answered.push_back(took);
        waiting.erase(asked);
    }
}

KeepAliveResult runKeepAliveCase(const KeepAliveCase& c, const std::string& gatewayCpus, double seconds)
{
    KeepAliveResult r;
    const uint16_t port = testsupport::freeLoopbackPort(SOCK_DGRAM);
    DemoGateway demo(KV3_SOURCE_DIR,
                     [gatewayCpus] { return gatewayServingHartipAfter(gatewayCpus, app::hartip::startDelayMs); });
    if (!startDemo(demo, port))
        return r;
    DemoGateway::onOutsideThread([&] {
        Client alive(SOCK_DGRAM, port, "127.0.0.1");
        if (!alive.ok() || !openSession(alive, kSessionAnswerWithinMs)) {
            std::fprintf(stderr, "hartip_peer_fault_bench: %s: no session\n", c.name);
            return;
        }
        const pid_t gateway = demo.gatewayPid();
        const double cpuBefore = bench::processCpuSeconds(gateway);
        if (!sendKeepAlives(alive, port, c.portZero, seconds, r))
            return;
        const double cpu = bench::processCpuSeconds(gateway) - cpuBefore;
        const int portZeroSent =
            c.portZero && seconds * 1000 > kPortZeroFirstMs
                ? 1 + static_cast<int>((seconds * 1000 - kPortZeroFirstMs) / kPortZeroEveryMs)
                : 0;
        const int datagrams = r.sent + portZeroSent;
        r.cpuMsPerDatagram = datagrams > 0 ? 1000.0 * cpu / datagrams : 0;

        std::string answer;
        if (!answerTo(alive, pdu(frame(0, ""), 2000), kSessionAnswerWithinMs, &answer))
            r.session = "no answer";
        else if (byteAt(answer, 1) == RESPONSE)
            r.session = "kept";
        else if (byteAt(answer, 1) == NAK)
            r.session = "gone (NAK)";
        else
            r.session = "gone";
        r.kept = r.session == "kept";
        alive.send(message(0, 1, ""));
        r.ok = true;
    });
    return r;
}

// The ordinary client's pass-throughs for the seconds: each asked again while the
// answer is 33 or 34, and the next begun at once when it has ended. One that has not
// ended by then is not counted.
void ordinaryPassThroughs(Client& c, double seconds, PassThroughResult& r)
{
    const std::string request = command77(3, demoDeviceAddress(), 5);
    const auto begun = bench::Clock::now();
    uint16_t sequence = 1;
    while (bench::secondsSince(begun) < seconds) {
        std::string answer;
        ++r.tries;
        if (!answerTo(c, pdu(frame(77, request), ++sequence), kAnswerWithinMs, &answer)) {
            ++r.other;
            continue;
        }
        const std::optional<Reply> reply = hartReply(answer);
        if (reply && (reply->code == INITIATED || reply->code == RUNNING)) {
            std::this_thread::sleep_for(milliseconds(kAskAgainMs));
            continue;
        }
        if (isTheDevicesReply(reply))
            ++r.replied;
        else if (reply && reply->code == DEAD)
            ++r.dead;
        else
            ++r.other;
    }
}

void runPassThroughCase(const PassThroughCase& c, const std::string& gatewayCpus, double seconds,
                        PassThroughResult& r)
{
    const uint16_t port = testsupport::freeLoopbackPort(SOCK_DGRAM);
    DemoGateway demo(KV3_SOURCE_DIR, [gatewayCpus] { return gatewayServingHartipAfter(gatewayCpus, 500); });
    if (!startDemo(demo, port))
        return;
    DemoGateway::onOutsideThread([&] {
        Client ordinary(SOCK_DGRAM, port, "127.0.0.1");
        if (!ordinary.ok() || !openSession(ordinary, 20000)) {
            std::fprintf(stderr, "hartip_peer_fault_bench: %s: no session\n", c.name);
            return;
        }
        if (!testsupport::waitUntil([&] { return demo.readInt("L0D0:ONLINE").value_or(0) == 1; })) {
            std::fprintf(stderr, "hartip_peer_fault_bench: %s: the field device never came on line\n", c.name);
            return;
        }
        std::vector<std::unique_ptr<Thin>> thin;
        if (c.thinHosts) {
            for (const ThinHost& h : kThinHosts) {
                thin.push_back(std::make_unique<Thin>(h, port));
                if (!thin.back()->started()) {
                    std::fprintf(stderr, "hartip_peer_fault_bench: %s: %s has no session\n", c.name, h.from);
                    return;
                }
            }
            // Their first pass-throughs reach the device before the measuring begins.
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        const auto thinSent = [&] {
            int n = 0;
            for (const auto& t : thin)
                n += t->sent();
            return n;
        };
        const pid_t gateway = demo.gatewayPid();
        const double cpuBefore = bench::processCpuSeconds(gateway);
        const int thinBefore = thinSent();
        std::atomic<bool> stop{false};
        std::thread sampler([&] {
            auto next = bench::Clock::now();
            while (!stop) {
                const std::optional<int32_t> online = demo.readInt("L0D0:ONLINE", 0, 2000);
                if (online) {
                    ++r.samples;
                    r.offline += *online == 0 ? 1 : 0;
                }
                next += milliseconds(kOnlineEveryMs);
                std::this_thread::sleep_until(next);
            }
        });
        const auto begun = bench::Clock::now();
        ordinaryPassThroughs(ordinary, seconds, r);
        const double elapsed = bench::secondsSince(begun);
        stop = true;
        sampler.join();
        const int datagrams = r.tries + thinSent() - thinBefore;
        r.cpuMsPerDatagram = datagrams > 0 ? 1000.0 * (bench::processCpuSeconds(gateway) - cpuBefore) / datagrams : 0;
        r.repliesPerSecond = r.replied / elapsed;
        ordinary.send(message(0, 1, ""));
        r.ok = true;
    });
}

// The gateway on two CPUs and the outside on two others.
bench::CpuPlan twoAndTwo()
{
    const std::vector<int>& cpus = bench::startingCpus();
    const size_t n = cpus.size();
    if (n < 4)
        return bench::cpuPlans().front();
    return {"2 + 2 CPUs", std::to_string(cpus[n - 2]) + "," + std::to_string(cpus[n - 1]),
            std::to_string(cpus[n - 4]) + "," + std::to_string(cpus[n - 3])};
}

}  // namespace

int main(int argc, char** argv)
{
    const double keepAliveSeconds = argc > 1 ? std::atof(argv[1]) : 125.0;
    const double passThroughSeconds = argc > 2 ? std::atof(argv[2]) : 38.0;
    if (keepAliveSeconds <= 0 || passThroughSeconds <= 0) {
        std::fprintf(stderr, "usage: hartip_peer_fault_bench [seconds of keep-alives a case]"
                             " [seconds of command 77s a case]\n");
        return 2;
    }
    const bench::CpuPlan plan = twoAndTwo();
    bench::pinTo(plan.clients);
    std::printf("HART-IP clients beside a faulty peer: the gateway on CPU %s, the outside on CPU %s\n",
                plan.server.empty() ? "(all)" : plan.server.c_str(),
                plan.clients.empty() ? "(all)" : plan.clients.c_str());

    std::printf("\nA keep-alive every %d ms for %.0f s, answered within %d ms\n", kKeepAliveEveryMs, keepAliveSeconds,
                kAnswerWithinMs);
    std::printf("%-34s %10s %18s %6s %12s %10s\n", "beside", "answered", "ms median/most", "ratio", "session",
                "cpu ms/dg");
    double baseline = 0;
    for (const KeepAliveCase& c : kKeepAliveCases) {
        KeepAliveResult r = runKeepAliveCase(c, plan.server, keepAliveSeconds);
        if (!r.ok) {
            std::printf("%-34s %10s\n", c.name, "(not measured)");
            continue;
        }
        const double median = r.answered.empty() ? 0 : bench::quantile(r.answered, 0.5);
        const double most = r.answered.empty() ? 0 : bench::quantile(r.answered, 1.0);
        if (!c.portZero)
            baseline = median;
        const double ratio = baseline > 0 ? median / baseline : 0;
        char answered[32];
        std::snprintf(answered, sizeof answered, "%zu/%d", r.answered.size(), r.sent);
        char times[48];
        std::snprintf(times, sizeof times, "%.2f/%.2f", 1000 * median, 1000 * most);
        const bool met = static_cast<int>(r.answered.size()) == r.sent && r.kept;
        std::printf("%-34s %10s %18s %6.2f %12s %10.3f  %s\n", c.name, answered, times, ratio, r.session.c_str(),
                    r.cpuMsPerDatagram, bench::verdict(met));
        std::fflush(stdout);
    }

    std::printf("\nL0D0:ONLINE and an ordinary client's command 77 (command 3, 5 preambles) for %.0f s\n",
                passThroughSeconds);
    std::printf("%-34s %14s %22s %8s %6s %10s\n", "beside", "ONLINE 0/all", "reply/35/other (tries)", "reply/s",
                "ratio", "cpu ms/dg");
    baseline = 0;
    for (const PassThroughCase& c : kPassThroughCases) {
        PassThroughResult r;
        runPassThroughCase(c, plan.server, passThroughSeconds, r);
        if (!r.ok) {
            std::printf("%-34s %14s\n", c.name, "(not measured)");
            continue;
        }
        if (!c.thinHosts)
            baseline = r.repliesPerSecond;
        const double ratio = baseline > 0 ? r.repliesPerSecond / baseline : 0;
        char online[32];
        std::snprintf(online, sizeof online, "%d/%d", r.offline.load(), r.samples.load());
        char transactions[48];
        std::snprintf(transactions, sizeof transactions, "%d/%d/%d (%d)", r.replied, r.dead, r.other, r.tries);
        const bool met = r.samples > 0 && r.offline == 0 && r.replied > 0 && r.dead == 0 && r.other == 0;
        std::printf("%-34s %14s %22s %8.2f %6.2f %10.3f  %s\n", c.name, online, transactions, r.repliesPerSecond, ratio,
                    r.cpuMsPerDatagram, bench::verdict(met));
        std::fflush(stdout);
    }
    return 0;
}
