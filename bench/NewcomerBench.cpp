// New clients beside floods of many addresses, each address holding one connection
// with a request begun that never ends (Modbus TCP: a header announcing 6 bytes, and
// one of them; intercom: one byte) and connecting again at once when the gateway
// closes it (at its request limit, or when it gives way). Both services are flooded
// at once, each by as many addresses.
//
// Each case runs the demo afresh (testsupport/DemoGateway.h) with the services' own
// time limits, lets the floods run a while, then asks as new clients of addresses
// of their own, once a second until answered: mbpoll on the Modbus TCP port, an RTU
// frame on the RTU-in-TCP port and pointfetch for L0D0:PV over intercom. Printed per
// case and client: how long its first answer took (the first try's start to the
// answer; median and most of the newcomers), the tries it needed, and the most
// threads the gateway ran meanwhile (sampled from /proc). Target: every newcomer
// answered within 10 s.
//
// The gateway runs on one CPU and the outside on another, as the attack was found
// (the last two this program may use).
//
//   newcomer_bench [seconds of flood before the newcomers, default 15] [newcomers a case, default 5]

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "DemoGateway.h"
#include "Flood.h"
#include "IntercomClient.h"
#include "Startup.h"
#include "TestSupport.h"

namespace {

using testsupport::DemoGateway;

constexpr double kWithinSeconds = 10;
constexpr int kLimitSeconds = 60;

// The RTU frame of a read of holding register 0 of unit 1, and its CRC appended.
std::string rtuFrame(std::string frame)
{
    uint16_t crc = 0xFFFF;
    for (unsigned char byte : frame) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}

// One try of the RTU-in-TCP client from 127.0.0.5: answered within 10 s.
bool askRtu(uint16_t port)
{
    const int fd = testsupport::connectFrom("127.0.0.5", port);
    if (fd < 0)
        return false;
    const std::string request = rtuFrame(std::string("\x01\x03\x00\x00\x00\x01", 6));
    bool answered = testsupport::writeAll(fd, request);
    // Unit, function code, byte count, one register, CRC.
    size_t got = 0;
    char reply[7];
    const auto until = bench::Clock::now() + std::chrono::seconds(10);
    while (answered && got < sizeof reply) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - bench::Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        const ssize_t n = left > 0 && poll(&p, 1, static_cast<int>(left)) == 1 ? read(fd, reply + got, sizeof reply - got)
                                                                                : -1;
        answered = n > 0;
        got += answered ? static_cast<size_t>(n) : 0;
    }
    close(fd);
    return answered && reply[1] == 0x03;
}

struct Client {
    const char* name;
    std::function<bool(const DemoGateway&)> ask;
};

const Client kClients[] = {
    {"Modbus TCP (mbpoll)",
     [](const DemoGateway& demo) {
         return DemoGateway::runOutside({"timeout", "20", "mbpoll", "-m", "tcp", "-p", std::to_string(demo.modbusPort()),
                                         "-0", "-r", "10", "-c", "3", "-1", "127.0.0.1"})
                    .exitCode == 0;
     }},
    {"RTU in TCP", [](const DemoGateway& demo) { return askRtu(demo.modbusRtuPort()); }},
    {"intercom (pointfetch)",
     [](const DemoGateway& demo) {
         return DemoGateway::runOutside({"env", "KV3_INTERCOM_PORT=" + std::to_string(demo.intercomPort()), "timeout",
                                         "20", POINTFETCH_PROGRAM, "127.0.0.1", "L0D0:PV"})
                    .exitCode == 0;
     }},
};
constexpr size_t kClientCount = sizeof kClients / sizeof kClients[0];

struct Result {
    bool ok = false;
    std::vector<double> seconds[kClientCount];  ///< per newcomer; < 0: no answer within the limit
    int tries[kClientCount] = {};
    int mostThreads = 0;
    int closedPerSecond = 0;  ///< the floods' connections the gateway closed
};

Result runCase(int addresses, const std::string& gatewayCpus, double floodSeconds, int newcomers)
{
    Result r;
    DemoGateway demo(KV3_SOURCE_DIR, [gatewayCpus] {
        bench::pinTo(gatewayCpus);
        return gatewayMain();
    });
    if (!demo.start()) {
        std::fprintf(stderr, "newcomer_bench: %s\n%s\n", demo.error().c_str(), demo.log().c_str());
        return r;
    }
    std::vector<std::unique_ptr<testsupport::Flood>> floods;
    if (addresses > 0) {
        testsupport::FloodPattern modbus{std::string("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x01", 12), 7,
                                         600000, false};
        testsupport::FloodPattern intercom{"", 1, 600000, false};
        const testsupport::Bytes listAll = testsupport::framed(testsupport::listAllRequest());
        intercom.request.assign(listAll.begin(), listAll.end());
        modbus.eager = intercom.eager = true;
        DemoGateway::onOutsideThread([&] {
            const std::vector<std::string> sources = testsupport::loopbackAddresses(10, addresses);
            floods.push_back(std::make_unique<testsupport::Flood>(demo.modbusPort(), sources, addresses, modbus));
            floods.push_back(std::make_unique<testsupport::Flood>(demo.intercomPort(), sources, addresses, intercom));
        });
    }

    const pid_t gateway = demo.gatewayPid();
    std::atomic<bool> sampling{true};
    std::atomic<int> mostThreads{0};
    std::thread sampler([&] {
        while (sampling) {
            mostThreads = std::max(mostThreads.load(), bench::threadsOf(gateway));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::this_thread::sleep_for(std::chrono::duration<double>(floodSeconds));
    auto closed = [&floods] {
        int n = 0;
        for (const auto& flood : floods)
            n += flood->closed();
        return n;
    };
    const int closedBefore = closed();
    const auto begun = bench::Clock::now();
    for (int i = 0; i < newcomers; ++i) {
        for (size_t c = 0; c < kClientCount; ++c) {
            const auto start = bench::Clock::now();
            bool answered = false;
            for (int tried = 0; !answered && bench::secondsSince(start) < kLimitSeconds; ++tried) {
                if (tried > 0)
                    std::this_thread::sleep_until(start + std::chrono::seconds(tried));
                ++r.tries[c];
                answered = kClients[c].ask(demo);
            }
            r.seconds[c].push_back(answered ? bench::secondsSince(start) : -1);
        }
    }
    r.closedPerSecond = static_cast<int>((closed() - closedBefore) / bench::secondsSince(begun));
    sampling = false;
    sampler.join();
    floods.clear();
    r.mostThreads = mostThreads;
    r.ok = true;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    const double floodSeconds = argc > 1 ? std::atof(argv[1]) : 15.0;
    const int newcomers = argc > 2 ? std::atoi(argv[2]) : 5;
    if (floodSeconds < 0 || newcomers < 1 || newcomers > 100) {
        std::fprintf(stderr, "usage: newcomer_bench [seconds of flood] [newcomers a case]\n");
        return 2;
    }
    // The last two CPUs this program may use: the gateway's, and the outside's.
    const std::vector<int>& cpus = bench::startingCpus();
    std::string gatewayCpus;
    if (cpus.size() > 1) {
        gatewayCpus = std::to_string(cpus.back());
        bench::pinTo(std::to_string(cpus[cpus.size() - 2]));
    }
    std::printf("New clients beside addresses with one stalled request each, on Modbus TCP and intercom, after %.0f s"
                " of flood; gateway on CPU %s\n",
                floodSeconds, gatewayCpus.empty() ? "(all)" : gatewayCpus.c_str());
    std::printf("%-10s %-22s %8s %10s %10s %8s %10s %12s\n", "addresses", "client", "in", "median s", "max s", "tries",
                "threads", "closed/s");
    for (const int addresses : {0, 101, 150, 300}) {
        const Result r = runCase(addresses, gatewayCpus, addresses == 0 ? 0 : floodSeconds, newcomers);
        if (!r.ok) {
            std::printf("%-10d %s\n", addresses, "(not measured)");
            continue;
        }
        for (size_t c = 0; c < kClientCount; ++c) {
            std::vector<double> in;
            for (double s : r.seconds[c])
                if (s >= 0)
                    in.push_back(s);
            std::sort(in.begin(), in.end());
            const double median = in.empty() ? 0 : in[in.size() / 2];
            const double most = in.empty() ? 0 : in.back();
            const bool met = static_cast<int>(in.size()) == newcomers && most <= kWithinSeconds;
            std::printf("%-10d %-22s %4zu/%-3d %10.2f %10.2f %8d %10d %12d  %s\n", addresses, kClients[c].name,
                        in.size(), newcomers, median, most, r.tries[c], r.mostThreads, r.closedPerSecond,
                        bench::verdict(met));
        }
        std::fflush(stdout);
    }
    return 0;
}
