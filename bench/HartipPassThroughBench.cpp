// The HART master driver's share of the demo's loop beside HART-IP clients that
// pass command 77 to the field device: clients that then do not ask for the reply
// (one UDP client that falls silent for 5.1 s after each command 77, one that sends
// keep-alives instead, and six UDP clients with one TCP client doing the same side
// by side), and clients that send command 77 without pause, as an attacker does:
// one with an ordinary request, with 255 transmit preambles (more than a master may
// send: refused), with 20 preambles and 200 data bytes, a TCP client that connects,
// initiates, sends one command 77 and closes again and again, and ten clients with
// 200 data bytes.
//
// Each case runs the demo afresh (testsupport/DemoGateway.h: the gateway in a
// process of its own, the simulated field device and its line, the clients at a
// real-time priority above the gateway's apps as machines outside it would be).
// The polling script triggers command 3 every 50 ms instead of every second, so
// that the driver always wants the loop.
//
// Printed per case: the driver's transactions per second (L0:THDHARTDRVDIAG
// element 19), its ratio against the same run's case without clients (1.00: the
// clients take nothing from the driver), the requests the field device read per
// second, the gateway's CPU time per driver transaction and the clients' command
// 77s answered (any answer). Target: a ratio of 0.7 or more beside one client,
// 0.5 or more beside several (the pass-throughs together take at most half of the
// loop's time, however long their frames).
//
// First with the gateway pinned to one CPU and the outside on the others, as on
// the device, then with every CPU for both. Needs the right to real-time
// scheduling (root).
//
//   hartip_pass_through_bench [seconds per case, default 20] [polling period in s, default 0.05]

#include <sched.h>
#include <sys/socket.h>

#include <atomic>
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

// What a client does after each command 77: 5.1 s of silence or of keep-alives,
// the next command 77 at once, or a new connection and session for the next.
enum class Meanwhile { SILENCE, KEEP_ALIVES, NO_PAUSE, RECONNECT };

struct Case {
    const char* name;
    int udpClients;
    int tcpClients;
    Meanwhile meanwhile;
    int preambles = 5;
    int dataBytes = 0;
};

const Case kCases[] = {
    {"no client", 0, 0, Meanwhile::SILENCE},
    {"1 UDP, 77 then 5.1 s silence", 1, 0, Meanwhile::SILENCE},
    {"1 UDP, 77 then keep-alives", 1, 0, Meanwhile::KEEP_ALIVES},
    {"6 UDP + 1 TCP, 77, keep-alives", 6, 1, Meanwhile::KEEP_ALIVES},
    {"1 UDP, 77 without pause", 1, 0, Meanwhile::NO_PAUSE},
    {"1 UDP, 77, 255 preambles", 1, 0, Meanwhile::NO_PAUSE, 255},
    {"1 UDP, 77, 20 pre., 200 bytes", 1, 0, Meanwhile::NO_PAUSE, 20, 200},
    {"1 TCP, connect, 77, close", 0, 1, Meanwhile::RECONNECT},
    {"9 UDP + 1 TCP, 77, 200 bytes", 9, 1, Meanwhile::NO_PAUSE, 20, 200},
};

constexpr int kPauseMs = 5100;

struct Result {
    bool ok = false;
    double transactionsPerSecond = 0;
    double requestsPerSecond = 0;
    double cpuMsPerTransaction = 0;
    int asked = 0;
};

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

std::vector<uint8_t> demoDeviceAddress()
{
    std::string why;
    std::vector<uint8_t> address = DemoGateway::fieldDeviceAddress(KV3_SOURCE_DIR "/", why);
    if (address.empty())
        std::fprintf(stderr, "hartip_pass_through_bench: the demo's field device: %s\n", why.c_str());
    return address;
}

// Clients on threads of their own, each repeating {command 77; what it does
// meanwhile} until stopped.
class Clients {
public:
    Clients(const Case& c, uint16_t port)
    {
        const std::string request =
            command77(3, demoDeviceAddress(), c.preambles, std::string(static_cast<size_t>(c.dataBytes), '\x5A'));
        for (int i = 0; i < c.udpClients + c.tcpClients; ++i) {
            const int type = i < c.udpClients ? SOCK_DGRAM : SOCK_STREAM;
            const std::string from = "127.0.0." + std::to_string(10 + i);
            threads_.emplace_back([this, type, from, port, request, meanwhile = c.meanwhile] {
                run(type, from, port, request, meanwhile);
            });
        }
    }
    ~Clients()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }
    Clients(const Clients&) = delete;
    Clients& operator=(const Clients&) = delete;

    int asked() const { return asked_; }
    int inSession() const { return inSession_; }

private:
    void pause(Client& c, Meanwhile meanwhile)
    {
        if (meanwhile == Meanwhile::NO_PAUSE || meanwhile == Meanwhile::RECONNECT)
            return;
        const auto until = bench::Clock::now() + std::chrono::milliseconds(kPauseMs);
        uint16_t sequence = 1;
        while (!stop_ && bench::Clock::now() < until) {
            if (meanwhile == Meanwhile::KEEP_ALIVES)
                c.exchange(message(0, 2, "", ++sequence));
            std::this_thread::sleep_for(std::chrono::milliseconds(meanwhile == Meanwhile::KEEP_ALIVES ? 1000 : 50));
        }
    }

    void run(int type, const std::string& from, uint16_t port, const std::string& request, Meanwhile meanwhile)
    {
        while (!stop_) {
            Client c(type, port, from.c_str());
            if (!c.ok() || !c.send(initiate(60000)) || initiated(c.receive(2000)) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            ++inSession_;
            while (!stop_) {
                if (c.command(77, request))
                    ++asked_;
                if (meanwhile == Meanwhile::RECONNECT)
                    break;
                pause(c, meanwhile);
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0};
    std::atomic<int> inSession_{0};
    std::vector<std::thread> threads_;
};

int gatewayServingHartipSoon(const std::string& cpus)
{
    bench::pinTo(cpus);
    hartipSetStartDelay(500);
    return gatewayMain();
}

Result runCase(const Case& c, const std::string& gatewayCpus, double seconds, double period)
{
    Result r;
    const uint16_t port = testsupport::freeLoopbackPort(SOCK_STREAM);
    DemoGateway demo(KV3_SOURCE_DIR, [gatewayCpus] { return gatewayServingHartipSoon(gatewayCpus); }, period);
    demo.addStartupLine("inetd -u -p=" + std::to_string(port) + " hartip -u &");
    demo.addStartupLine("inetd -p=" + std::to_string(port) + " hartip &");
    if (!demo.start()) {
        std::fprintf(stderr, "hartip_pass_through_bench: %s\n%s\n", demo.error().c_str(), demo.log().c_str());
        return r;
    }
    if (!demo.realTime())
        std::fprintf(stderr, "hartip_pass_through_bench: no right to real-time scheduling: the figures mean little\n");
    std::unique_ptr<Clients> clients;
    DemoGateway::onOutsideThread([&] { clients = std::make_unique<Clients>(c, port); });
    const int wanted = c.udpClients + c.tcpClients;
    const auto sessionLimit = bench::Clock::now() + std::chrono::seconds(60);
    while (clients->inSession() < wanted && bench::Clock::now() < sessionLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (clients->inSession() < wanted)
        std::fprintf(stderr, "hartip_pass_through_bench: %s: %d of %d clients in session\n", c.name,
                     clients->inSession(), wanted);

    const auto transactions = [&] { return demo.readInt("L0:THDHARTDRVDIAG", 19); };
    const pid_t gateway = demo.gatewayPid();
    const std::optional<int32_t> before = transactions();
    const int requestsBefore = demo.deviceRequests();
    const int askedBefore = clients->asked();
    const double cpuBefore = bench::processCpuSeconds(gateway);
    const auto begun = bench::Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::optional<int32_t> after = transactions();
    const double elapsed = bench::secondsSince(begun);
    const double cpu = bench::processCpuSeconds(gateway) - cpuBefore;
    const int requests = demo.deviceRequests() - requestsBefore;
    r.asked = clients->asked() - askedBefore;
    clients.reset();
    if (!before || !after)
        return r;
    const int done = *after - *before;
    r.ok = done >= 0;
    r.transactionsPerSecond = done / elapsed;
    r.requestsPerSecond = requests / elapsed;
    r.cpuMsPerTransaction = done > 0 ? 1000.0 * cpu / done : 0;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const double period = argc > 2 ? std::atof(argv[2]) : 0.05;
    if (seconds <= 0 || period <= 0) {
        std::fprintf(stderr, "usage: hartip_pass_through_bench [seconds per case] [polling period in s]\n");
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

    std::printf("The HART master driver's transactions beside HART-IP pass-throughs (command 3 every %.3f s), "
                "%.0f s a case\n",
                period, seconds);
    for (const Plan& plan : plans) {
        bench::pinTo(plan.outside);
        std::printf("\n%s: gateway on CPU %s, the outside on CPU %s\n", plan.label.c_str(), plan.gateway.c_str(),
                    plan.outside.c_str());
        std::printf("%-32s %15s %7s %12s %18s %9s\n", "clients", "transactions/s", "ratio", "requests/s",
                    "cpu ms/transaction", "77 asked");
        double baseline = 0;
        for (const Case& c : kCases) {
            const Result r = runCase(c, plan.gateway, seconds, period);
            if (!r.ok) {
                std::printf("%-32s %15s\n", c.name, "(not measured)");
                continue;
            }
            const bool alone = c.udpClients + c.tcpClients == 0;
            if (alone)
                baseline = r.transactionsPerSecond;
            const double ratio = baseline > 0 ? r.transactionsPerSecond / baseline : 0;
            const double target = c.udpClients + c.tcpClients == 1 ? 0.7 : 0.5;
            std::printf("%-32s %15.2f %7.2f %12.2f %18.2f %9d  %s\n", c.name, r.transactionsPerSecond, ratio,
                        r.requestsPerSecond, r.cpuMsPerTransaction, r.asked,
                        alone ? "" : bench::verdict(ratio >= target));
            std::fflush(stdout);
        }
    }
    return 0;
}
