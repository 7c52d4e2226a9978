// The demo's HART loop while peers that have not logged in flood the network
// services: logins typing without pause, intercom and Modbus TCP requests
// pipelined without a reply ever read, from one address and from fifty. Not one
// HART command of the demo's polling fails, and a new login (Debian's telnet
// client), Modbus master (mbpoll) and intercom client are each served meanwhile,
// while the flood goes on: given a minute each, as their own clocks tell, however
// slowly a loaded machine runs them (a client kept out would never be served).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DemoGateway.h"
#include "DemoHartReport.h"
#include "Flood.h"
#include "IntercomClient.h"
#include "AppInetd.h"
#include "HartDriver.h"
#include "HartNames.h"
#include "Startup.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::DemoGateway;

constexpr int kConnections = 50;
// A turn of 64 requests on each connection every 2 ms: far more than the
// gateway can serve, while the flooding thread, real-time as machines outside are,
// leaves the CPU to the machine's other processes between its turns.
constexpr int kTurnMs = 2;
constexpr int kServedWithinSeconds = 60;

// mbpoll reading PV from the Modbus TCP port, once served or the time up. mbpoll
// waits 10 s at most for a reply: it is asked again until then.
testsupport::ProgramRun modbusMaster(uint16_t port, int seconds)
{
    const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
    testsupport::ProgramRun master;
    do {
        master = DemoGateway::runOutside({"timeout", "20", "mbpoll", "-m", "tcp", "-p", std::to_string(port), "-0", "-1",
                                          "-t", "4:float", "-B", "-r", "0", "-o", "10", "127.0.0.1"});
    } while (master.exitCode != 0 && Clock::now() < until);
    return master;
}

enum class Service { LOGIN, INTERCOM, MODBUS };

struct FloodCase {
    const char* name;
    Service service;
    int addresses;
};

// The flood's name in test messages.
void PrintTo(const FloodCase& c, std::ostream* os)
{
    *os << c.name;
}

class DemoFlood : public ::testing::TestWithParam<FloodCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(demo_.start()) << demo_.error() << "\n" << demo_.log();
        if (!demo_.realTime())
            KV3_SKIP("no right to real-time scheduling (run as root)");
    }

    // The flood's port and one request of it.
    std::pair<uint16_t, std::string> target(Service service)
    {
        switch (service) {
        case Service::LOGIN:
            return {demo_.rshellPort(), "x"};
        case Service::INTERCOM: {
            testsupport::IntercomClient client(testsupport::IntercomClient::connectLoopback(demo_.intercomPort()));
            const auto tags = client.lookUp({"L0D0:PV"});
            EXPECT_TRUE(tags && tags->size() == 1);
            const testsupport::TagId id = tags && tags->size() == 1 ? tags->front().id : testsupport::TagId{};
            const testsupport::Bytes frame = testsupport::framed(testsupport::readRequest({{id, 0}}));
            return {demo_.intercomPort(), std::string(frame.begin(), frame.end())};
        }
        case Service::MODBUS:
            // Read holding registers 0 and 1 (PV) of unit 1.
            return {demo_.modbusPort(), std::string("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x02", 12)};
        }
        return {0, ""};
    }

    // A login, a Modbus master and an intercom client of 127.0.0.1, each served
    // within the limit.
    void expectClientsServed(const std::string& flood)
    {
        const std::string limit = std::to_string(kServedWithinSeconds);
        const testsupport::ProgramRun login = DemoGateway::runOutside(
            {"expect", TELNET_FROM_SCRIPT, "127.0.0.1", std::to_string(demo_.rshellPort()), "engineer", "demo", limit});
        EXPECT_EQ(login.exitCode, 0) << flood << ": login\n" << login.out << login.err << demo_.log();

        const testsupport::ProgramRun master = modbusMaster(demo_.modbusPort(), kServedWithinSeconds);
        EXPECT_EQ(master.exitCode, 0) << flood << ": Modbus master\n" << master.out << master.err;

        DemoGateway::onOutsideThread([&] {
            const Clock::time_point begun = Clock::now();
            testsupport::IntercomClient client(testsupport::IntercomClient::connectLoopback(demo_.intercomPort()));
            const auto tags = client.lookUp({"L0D0:PV"}, kServedWithinSeconds * 1000);
            EXPECT_TRUE(tags && tags->size() == 1) << flood << ": intercom client";
            EXPECT_LE(Clock::now() - begun, std::chrono::seconds(kServedWithinSeconds)) << flood << ": intercom";
        });
    }

    DemoGateway demo_{KV3_SOURCE_DIR, gatewayMain};
};

TEST_P(DemoFlood, NoHartCommandFailsAndClientsAreServed)
{
    const FloodCase& c = GetParam();
    const std::optional<int32_t> errors = demo_.readInt("L0D0:ERRORCOUNT");
    ASSERT_TRUE(errors) << demo_.log();
    const auto [port, request] = target(c.service);
    {
        // The flooding peers are machines of the network too.
        std::unique_ptr<testsupport::Flood> flood;
        DemoGateway::onOutsideThread([&] {
            flood = std::make_unique<testsupport::Flood>(port, testsupport::loopbackAddresses(10, c.addresses),
                                                         kConnections, testsupport::FloodPattern{request, 0, kTurnMs, false});
        });
        ASSERT_TRUE(testsupport::waitUntil([&flood] { return flood->made() >= kConnections; }, 60000))
            << c.name << ": " << flood->made() << " connections made";
        const int polled = demo_.deviceRequests();
        expectClientsServed(c.name);
        // The polling goes on under the flood, a command a second.
        EXPECT_TRUE(testsupport::waitUntil([&] { return demo_.deviceRequests() >= polled + 3; }, 60000))
            << c.name << ": the polling stopped\n" << demo_.log();
    }
    EXPECT_EQ(demo_.readInt("L0D0:ERRORCOUNT"), errors) << c.name << "\n" << testsupport::hartReport(demo_) << demo_.log();
}

INSTANTIATE_TEST_SUITE_P(Floods, DemoFlood,
                         ::testing::Values(FloodCase{"LoginsFromOneAddress", Service::LOGIN, 1},
                                           FloodCase{"LoginsFromFiftyAddresses", Service::LOGIN, 50},
                                           FloodCase{"IntercomFromOneAddress", Service::INTERCOM, 1},
                                           FloodCase{"IntercomFromFiftyAddresses", Service::INTERCOM, 50},
                                           FloodCase{"ModbusFromOneAddress", Service::MODBUS, 1},
                                           FloodCase{"ModbusFromFiftyAddresses", Service::MODBUS, 50}),
                         [](const ::testing::TestParamInfo<FloodCase>& param) { return param.param.name; });

}  // namespace

// Thread counts under a flood are taken where the gateway runs at its own speed:
// under the sanitizers and the emulator a connection's thread lives many times
// longer, and such a run measures the flood's turnover, not the bound. The bound
// itself is tested in every build (InetdTest.ConnectionThreadsStayWithinTheBound),
// and so is a stalled log (Syslog.AStalledLogDropsLinesAndTellsHowMany).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(__arm__)
// Every network service flooded at once by 120 connections from 40 addresses,
// reconnecting as the gateway closes them, while the log reads no more: the
// gateway's threads stay within the services' bounds, and a Modbus master and an
// intercom client are served meanwhile. No thread waits for the log.
TEST(DemoThreads, StayBoundedUnderAMixedFloodWithAStalledLog)
{
    DemoGateway demo{KV3_SOURCE_DIR, gatewayMain};
    ASSERT_TRUE(demo.start()) << demo.error() << "\n" << demo.log();
    const int atStart = demo.gatewayThreads();
    ASSERT_GT(atStart, 0);

    // Each service's connection threads (the inet daemon's bound), a remote shell's
    // beside its telnet, the apps and what comes and goes beside them.
    const int bound = 4 * app::inetd::maxServiceThreads + atStart + 20;
    const std::vector<std::string> addresses = testsupport::loopbackAddresses(10, 40);
    const std::pair<uint16_t, std::string> floods[] = {
        {demo.rshellPort(), "x"},
        {demo.intercomPort(), std::string("\x00\x00\x00\x04\x01\x02\x03\x04", 8)},
        {demo.modbusPort(), std::string("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x02", 12)},
    };
    demo.stallLog(true);
    std::vector<std::unique_ptr<testsupport::Flood>> running;
    DemoGateway::onOutsideThread([&] {
        for (const auto& [port, request] : floods)
            running.push_back(std::make_unique<testsupport::Flood>(port, addresses, 120,
                                                                   testsupport::FloodPattern{request, 0, kTurnMs, false}));
    });
    int peak = atStart;
    auto closedEnough = [&] {
        int closed = 0;
        for (const auto& flood : running)
            closed += flood->closed();
        peak = std::max(peak, demo.gatewayThreads());
        return closed >= 1500 || peak > bound;
    };
    EXPECT_TRUE(testsupport::waitUntil(closedEnough, 120000)) << "the services closed too few connections";
    EXPECT_LE(peak, bound);
    const testsupport::ProgramRun master = modbusMaster(demo.modbusPort(), kServedWithinSeconds);
    EXPECT_EQ(master.exitCode, 0) << master.out << master.err;
    EXPECT_TRUE(demo.readInt("L0D0:ERRORCOUNT", 0, 60000));
    running.clear();
    demo.stallLog(false);
}
#endif
