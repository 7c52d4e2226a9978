// The demo's HART loop beside the HART-IP server of the README's two lines, with
// clients that hold on to what they got: one that starts a single command 77 and
// then only keeps its session alive, and hosts that flood the TCP service without
// ever initiating. The HART master driver's transactions go on, and another host's
// client gets its TCP session.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppHartip.h"
#include "AppRunner.h"
#include "DemoGateway.h"
#include "DemoHartReport.h"
#include "Flood.h"
#include "HartDriver.h"
#include "HartIpClient.h"
#include "HartIpSessions.h"
#include "HartSim.h"
#include "Startup.h"
#include "TestSupport.h"

namespace {

using testsupport::DemoGateway;
using namespace testsupport::hartipclient;

// Generous: the gateway may run under sanitizers or an emulator on a loaded machine.
constexpr int kWithinMs = 60000;

// The gateway as the demo runs it, its UDP instance serving half a second after its
// start instead of 30 s (TCP sessions wait for it), and a pass-through waiting for
// the device's reply as long as a loaded machine may take.
int gatewayServingHartipSoon()
{
    hartipSetStartDelay(500);
    hartipSetResponseWait(kWithinMs);
    return gatewayMain();
}

// The device's reply to a pass-through of command 3, as a client gets it: outer
// code 0, card and channel, then the device's frame with its command byte.
bool isTheDevicesReply(const std::optional<Reply>& r)
{
    return r && r->code == 0 && r->data.size() > 8 && byteAt(r->data, 2) == 0x86 && byteAt(r->data, 8) == 3;
}

class DemoHartip : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = testsupport::freeLoopbackPort(SOCK_STREAM);
        demo_.addStartupLine("inetd -u -p=" + std::to_string(port_) + " hartip -u &");
        demo_.addStartupLine("inetd -p=" + std::to_string(port_) + " hartip &");
        ASSERT_TRUE(demo_.start()) << demo_.error() << "\n" << demo_.log();
    }

    // A client of host from with a session, tried until the server answers (the UDP
    // instance after its start delay, TCP once the UDP instance has served).
    std::unique_ptr<Client> session(int type, const char* from = "127.0.0.1")
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWithinMs);
        while (std::chrono::steady_clock::now() < until) {
            auto c = std::make_unique<Client>(type, port_, from);
            if (c->ok() && c->send(initiate(60000)) && initiated(c->receive(1000)) == 0)
                return c;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return nullptr;
    }

    // A client's command 77, asked again while the device is off line (a poll failed
    // on a loaded machine: 35); the code it got, 34 once its pass-through runs.
    int startPassThrough(Client& c, const std::string& request) const
    {
        int code = -1;
        testsupport::waitUntil(
            [&] {
                code = c.command(77, request).value_or(Reply{}).code;
                return code != 35;
            },
            kWithinMs);
        return code;
    }

    // The HART master driver's transactions so far.
    int transactions() const { return demo_.readInt("L0:THDHARTDRVDIAG", 19).value_or(-1); }

    // For a pass-through that did not give the device's reply in the client's time:
    // what became of it (its limits on the loop here are as long as the client's
    // patience, so the client asks on for as long again: a late reply, or 35 and the
    // log's line of how it died), and what the loop's masters counted.
    std::string passThroughReport(Client& c, const std::string& request, const std::optional<Reply>& last) const
    {
        std::string report;
        if (last && last->code == 34) {
            const auto begun = std::chrono::steady_clock::now();
            std::optional<Reply> later;
            testsupport::waitUntil(
                [&] {
                    later = c.command(77, request);
                    return !later || later->code != 34;
                },
                kWithinMs + 10000);
            const auto waited =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun).count();
            report = "asked on for " + std::to_string(waited) + " s: " +
                     (!later ? std::string("no answer")
                      : isTheDevicesReply(later) ? std::string("the device's reply")
                                                 : "code " + std::to_string(later->code)) +
                     "\n";
        }
        return report + testsupport::hartReport(demo_);
    }

    uint16_t port_ = 0;
    DemoGateway demo_{KV3_SOURCE_DIR, gatewayServingHartipSoon};
};

class DemoHartipPassThrough : public DemoHartip, public ::testing::WithParamInterface<int> {};

std::vector<uint8_t> demoDeviceAddress()
{
    hartsim::DeviceDescription d;
    std::string why;
    EXPECT_TRUE(hartsim::parseDescription(testsupport::readFile(KV3_SOURCE_DIR "/demo/field-device.txt"), d, why))
        << why;
    return d.longAddress();
}

// A pass-through holds the loop for the device's transaction only: the driver's
// transactions go on while the client keeps its session alive without asking, the
// device that answered stays on line, and the client's next command 77 gets the
// device's reply, kept for it.
TEST_P(DemoHartipPassThrough, OneCommand77AndKeepAlivesLeaveTheLoopToTheDriver)
{
    const auto client = session(GetParam());
    ASSERT_TRUE(client) << "no HART-IP session\n" << demo_.log();
    const std::string request = command77(3, demoDeviceAddress());
    ASSERT_EQ(startPassThrough(*client, request), 34) << "the pass-through runs";

    // The driver holds at most one transaction counted while it waits for the loop.
    const int held = transactions();
    ASSERT_GE(held, 0) << demo_.log();
    uint16_t sequence = 1;
    const bool moved = testsupport::waitUntil(
        [&] {
            const std::string alive = client->exchange(message(0, 2, "", ++sequence));
            return byteAt(alive, 1) == 1 && transactions() >= held + 2;
        },
        kWithinMs);
    EXPECT_TRUE(moved) << "the driver's transactions stayed at " << transactions() << " from " << held << "\n"
                       << demo_.log();
    const auto kept = client->command(77, request);
    EXPECT_TRUE(isTheDevicesReply(kept)) << "code " << int(kept.value_or(Reply{}).code) << "\n" << demo_.log();
    // Only a pass-through that died marks the device off line (the driver may, on a
    // loaded machine).
    EXPECT_EQ(demo_.logText().find("Command 77 dead"), std::string::npos) << demo_.log();
}

INSTANTIATE_TEST_SUITE_P(Transports, DemoHartipPassThrough, ::testing::Values(SOCK_DGRAM, SOCK_STREAM),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return param.param == SOCK_DGRAM ? "Udp" : "Tcp";
                         });

// A command 77 with fewer transmit preambles than the device reads (none, one) goes
// on the loop with those the HART master driver sends the device: the client gets
// the device's reply, and no pass-through dies and takes the device off line.
TEST_F(DemoHartip, ThinPassThroughsGoWithTheDriversPreambles)
{
    const auto client = session(SOCK_DGRAM);
    ASSERT_TRUE(client) << "the UDP instance does not serve\n" << demo_.log();
    for (int preambles : {0, 1}) {
        SCOPED_TRACE(testing::Message() << preambles << " preambles");
        const std::string request = command77(3, demoDeviceAddress(), preambles);
        // Asked again while it runs, and while the device is off line (a poll failed
        // on a loaded machine).
        std::optional<Reply> r;
        testsupport::waitUntil(
            [&] {
                r = client->command(77, request);
                return !r || (r->code != 33 && r->code != 34 && r->code != 35);
            },
            kWithinMs);
        EXPECT_TRUE(isTheDevicesReply(r)) << "code " << int(r.value_or(Reply{}).code) << "\n"
                                          << passThroughReport(*client, request, r) << demo_.log();
    }
    EXPECT_EQ(demo_.logText().find("Command 77 dead"), std::string::npos) << testsupport::hartReport(demo_);
}

// A UDP and a TCP client each start a command 77 and then only keep their
// sessions alive: their pass-throughs take their turns of the loop one after the
// other, the driver's transactions go on meanwhile, and each client's command 77,
// asked again while the answer is 34 (the second waits until the driver has had
// the loop for its share), gets its own reply.
TEST_F(DemoHartip, SeveralPassThroughsLeaveTheLoopToTheDriver)
{
    const auto udp = session(SOCK_DGRAM);
    ASSERT_TRUE(udp) << "the UDP instance does not serve\n" << demo_.log();
    const auto tcp = session(SOCK_STREAM, "127.0.0.2");
    ASSERT_TRUE(tcp) << "no TCP session\n" << demo_.log();
    const std::string request = command77(3, demoDeviceAddress());
    const int held = transactions();
    ASSERT_GE(held, 0) << demo_.log();
    for (Client* c : {udp.get(), tcp.get()}) {
        ASSERT_EQ(startPassThrough(*c, request), 34) << "the pass-through runs\n" << demo_.log();
    }

    uint16_t sequence = 1;
    const bool moved = testsupport::waitUntil(
        [&] {
            ++sequence;
            bool alive = true;
            for (Client* c : {udp.get(), tcp.get()})
                alive = byteAt(c->exchange(message(0, 2, "", sequence)), 1) == 1 && alive;
            return alive && transactions() >= held + 3;
        },
        kWithinMs);
    EXPECT_TRUE(moved) << "the driver's transactions stayed at " << transactions() << " from " << held << "\n"
                       << demo_.log();
    for (Client* c : {udp.get(), tcp.get()}) {
        std::optional<Reply> kept;
        testsupport::waitUntil(
            [&] {
                kept = c->command(77, request);
                return !kept || kept->code != 34;
            },
            kWithinMs);
        EXPECT_TRUE(isTheDevicesReply(kept)) << "code " << int(kept.value_or(Reply{}).code) << "\n"
                                             << passThroughReport(*c, request, kept) << demo_.log();
    }
    EXPECT_EQ(demo_.logText().find("Command 77 dead"), std::string::npos) << testsupport::hartReport(demo_);
}

// Clients that leave while their pass-through's request is on the line: the device
// has heard it, and the data link reports it sent and takes the device's answer only
// once it has had its time on the line (20 preambles and the frame: 0.27 s). The
// driver's next commands get their own replies: the pass-throughs ask for command 1
// and the driver polls command 3, so an answer or a sent report of a pass-through
// taken for the driver's would be counted as a reply to the wrong command, or as a
// failure.
TEST_F(DemoHartip, PassThroughsLeftOnTheLineLeaveTheDriverItsOwnReplies)
{
    using namespace app::hartdrv;
    const std::string diag = app::hart::loopTag(diagsTagn);
    const std::optional<int32_t> errors = demo_.readInt("L0D0:ERRORCOUNT");
    const std::optional<int32_t> wrong = demo_.readInt(diag, REJECTED_COMMAND);
    ASSERT_TRUE(errors && wrong) << demo_.log();
    const std::string request = command77(1, demoDeviceAddress(), 20);
    for (int round = 0; round < 4; ++round) {
        auto client = session(SOCK_STREAM);
        ASSERT_TRUE(client) << "no TCP session\n" << demo_.log();
        const int before = demo_.deviceRequests();
        ASSERT_EQ(startPassThrough(*client, request), 34) << "the pass-through runs\n" << demo_.log();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return demo_.deviceRequests() > before && demo_.lastDeviceCommand() == 1; },
            kWithinMs))
            << "the pass-through never reached the device\n" << demo_.log();
        client.reset();
        // The driver's own transactions after the pass-through's.
        const int held = transactions();
        EXPECT_TRUE(testsupport::waitUntil([&] { return transactions() >= held + 3; }, kWithinMs))
            << testsupport::hartReport(demo_);
    }
    EXPECT_EQ(demo_.readInt(diag, REJECTED_COMMAND), wrong) << testsupport::hartReport(demo_);
    EXPECT_EQ(demo_.readInt("L0D0:ERRORCOUNT"), errors) << testsupport::hartReport(demo_);
    EXPECT_EQ(demo_.readInt("L0D0:ONLINE"), 1) << testsupport::hartReport(demo_);
}

// Four loops of one host connect to the TCP service, wait until it closes them and
// connect again at once, never initiating. A client of another host that sends its
// initiate half a second after it has connected gets its session, which keeps its
// place while the loops go on.
TEST_F(DemoHartip, AHostReconnectingWithoutSessionsKeepsNoOtherClientOut)
{
    ASSERT_TRUE(session(SOCK_DGRAM)) << "the UDP instance does not serve\n" << demo_.log();
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::vector<std::thread> loops;
    for (int i = 0; i < 4; ++i)
        loops.emplace_back([&] {
            while (!stop) {
                const int fd = testsupport::connectFrom("127.0.0.3", port_);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                ++made;
                while (!stop && !testsupport::peerClosed(fd, 100)) {
                }
                close(fd);
            }
        });
    auto endLoops = [&] {
        stop = true;
        for (std::thread& t : loops)
            t.join();
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return made >= 8; }, kWithinMs)) << (endLoops(), "no loop connects");

    std::unique_ptr<Client> client;
    int status = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWithinMs);
    while (status != 0 && std::chrono::steady_clock::now() < until) {
        client = std::make_unique<Client>(SOCK_STREAM, port_, "127.0.0.2");
        // As a client's initiate may come over a real network. Its session outlasts
        // the test's waits, in which the client is silent.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        status = client->ok() && client->send(initiate(300000)) ? initiated(client->receive(5000)) : -1;
    }
    EXPECT_EQ(status, 0) << "no TCP session while the loops reconnect\n" << demo_.log();
    const int cameBack = made + 10;
    EXPECT_TRUE(testsupport::waitUntil([&] { return made >= cameBack; }, kWithinMs));
    if (status == 0) {
        const auto answer = client->command(0);
        EXPECT_TRUE(answer && answer->code == 0) << "the session kept its place";
    }
    endLoops();
}

// Hosts that never open a session flood the TCP service: their connections come
// back as soon as the service closes them, or each sends the first 5 bytes of an
// initiate and stalls. A client of another host that sends its initiate 20 ms after
// it has connected gets its session at every try, and its session keeps its place.
TEST_F(DemoHartip, FloodsWithoutSessionsKeepNoClientOut)
{
    ASSERT_TRUE(session(SOCK_DGRAM)) << "the UDP instance does not serve\n" << demo_.log();
    const std::string keepAlive = message(0, 2, "");
    const std::string stalled = initiate(60000);
    struct Case {
        const char* what;
        int hosts;
        int connections;
        testsupport::FloodPattern pattern;
    };
    const Case cases[] = {
        {"one host reconnecting", 1, 4, {keepAlive, keepAlive.size(), 1000, false}},
        {"2 hosts reconnecting", 2, 8, {keepAlive, keepAlive.size(), 1000, false}},
        {"16 hosts reconnecting", 16, 32, {keepAlive, keepAlive.size(), 1000, false}},
        {"50 hosts reconnecting", 50, 100, {keepAlive, keepAlive.size(), 1000, false}},
        {"16 hosts stalling in an initiate", 16, 16, {stalled, 5, 600000, false}},
    };
    constexpr int kTries = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::Flood flood(port_, testsupport::loopbackAddresses(10, c.hosts), c.connections, c.pattern);
        // Each try meets the flood at full strength: as many of its connections open
        // as may wait for an initiate, or as many made again since the last try.
        const int open = std::min(c.connections, hartip::TcpPlace::pendingCapacity);
        for (int i = 0; i < kTries; ++i) {
            const int made = flood.made();
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return flood.made() - flood.closed() >= open || flood.made() >= made + c.connections; },
                kWithinMs))
                << "the flood connects no more";
            Client client(SOCK_STREAM, port_, "127.0.0.2");
            ASSERT_TRUE(client.ok());
            // As a client's initiate may come over a real network. Its session
            // outlasts the test's waits, in which the client is silent.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(client.send(initiate(300000)));
            const int status = initiated(client.receive(kWithinMs));
            EXPECT_EQ(status, 0) << "try " << i << ": no session\n" << demo_.log();
            if (status != 0)
                break;
            if (i + 1 == kTries) {
                const int closed = flood.closed() + c.connections;
                EXPECT_TRUE(testsupport::waitUntil([&] { return flood.closed() >= closed; }, kWithinMs));
                const auto answer = client.command(0);
                EXPECT_TRUE(answer && answer->code == 0) << "the session kept its place";
            }
            // The session closed, the flood has the service to itself again.
            client.send(message(0, 1, ""));
            EXPECT_TRUE(testsupport::peerClosed(client.fd(), kWithinMs));
        }
    }
}

}  // namespace
