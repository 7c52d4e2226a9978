// The simulated HART multiplexer: its description, its table commands, and a
// rebuild that runs for its time with the status bit set and then finds the
// loops' devices again by the search method in force (times given, not waited);
// then beside the field device on a line of two ports, as RS-485 reaches a gateway
// in multiplexer mode.

#include <gtest/gtest.h>

#include <unistd.h>

#include "FieldPriority.h"
#include "HartSim.h"
#include "HartSimMux.h"
#include "SerialPeer.h"
#include "TestSupport.h"

using namespace hartsim;

namespace {

constexpr const char* kMux =
    "polling_address = 2\n"
    "tag = MUXA\n"
    "rebuild_ms = 5000\n"
    "device = 0, 0, 2A0B000011, TT201, Temperature, main\n"
    "device = 5, 3, 2A0B000013, FT501, Flow\n"
    "device = 5, 1, 2A0B000012, PT301, Pressure   # comment\n";

using Clock = Multiplexer::Clock;

Frame longRequest(const Multiplexer& m, uint8_t command, std::vector<uint8_t> data = {})
{
    Frame f;
    f.longAddress = true;
    f.address = m.identity().longAddress();
    f.address[0] |= 0x80;
    f.command = command;
    f.data = std::move(data);
    return f;
}

std::vector<std::string> tags(const Multiplexer& m)
{
    std::vector<std::string> out;
    for (const LoopDevice& d : m.table())
        out.push_back(d.tag);
    return out;
}

TEST(HartSimMux, DescriptionLines)
{
    MultiplexerDescription d;
    std::string error;
    ASSERT_TRUE(parseMultiplexer(kMux, d, error)) << error;
    EXPECT_EQ(d.identity.pollingAddress, 2);
    EXPECT_EQ(d.identity.tag, "MUXA");
    EXPECT_EQ(d.rebuildMs, 5000);
    ASSERT_EQ(d.devices.size(), 3u);
    EXPECT_EQ(d.devices[0].descriptor, "Temperature, main");
    EXPECT_EQ(d.devices[2].descriptor, "Pressure");
    EXPECT_EQ(d.devices[1].longAddress, (std::vector<uint8_t>{0x2A, 0x0B, 0x00, 0x00, 0x13}));

    struct Case {
        const char* text;
        const char* error;
    } bad[] = {
        {"device = 16, 0, 2A0B000011, T, D\n", "line 1: bad device"},
        {"tag = X\ndevice = 0, 0, 2A0B00001, T, D\n", "line 2: bad device"},  // 9 digits
        {"device = 0, 0, 2A0B000011, , D\n", "line 1: bad device"},
        {"device = 0, 0, 2A0B000011\n", "line 1: bad device"},
        {"rebuild_ms = -1\n", "line 1: bad value for rebuild_ms"},
        {"\n\ncolour = red\n", "line 3: unknown key colour"},
    };
    for (const Case& c : bad) {
        MultiplexerDescription m;
        EXPECT_FALSE(parseMultiplexer(c.text, m, error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
    }
}

TEST(HartSimMux, TableRebuildAndStatus)
{
    MultiplexerDescription d;
    std::string error;
    ASSERT_TRUE(parseMultiplexer(kMux, d, error)) << error;
    Multiplexer m(d);
    const Clock::time_point t0 = Clock::now();

    // Command 0 at its polling address; the table in loop and address order.
    Frame identify;
    identify.address = {0x82};
    ASSERT_TRUE(m.addressedBy(identify));
    EXPECT_EQ(m.answer(identify, t0).data.at(2), 254);
    EXPECT_EQ(tags(m), (std::vector<std::string>{"TT201", "PT301", "FT501"}));
    Frame size = m.answer(longRequest(m, MUX_READ_TABLE_SIZE), t0);
    EXPECT_EQ(size.data, (std::vector<uint8_t>{0, 0, 3, 0xFF, 0xFF, 0}));
    Frame entry = m.answer(longRequest(m, MUX_READ_TABLE_ENTRY, {1}), t0);
    ASSERT_EQ(entry.data.size(), 2u + 72u);
    EXPECT_EQ(std::vector<uint8_t>(entry.data.begin() + 2, entry.data.begin() + 10),
              (std::vector<uint8_t>{1, 5, 1, 0x2A, 0x0B, 0x00, 0x00, 0x12}));
    EXPECT_EQ(std::string(entry.data.begin() + 10, entry.data.begin() + 15), "PT301");
    EXPECT_EQ(entry.data[15], 0);
    EXPECT_EQ(m.answer(longRequest(m, MUX_READ_TABLE_ENTRY, {3}), t0).data.at(0), INVALID_SELECTION);
    EXPECT_EQ(m.answer(longRequest(m, MUX_WRITE_SCAN_SETTINGS, {1, 1, 1, 1, 2}), t0).data.at(0), INVALID_SELECTION);
    Frame shortTable = longRequest(m, MUX_READ_TABLE_SIZE);
    shortTable.longAddress = false;
    shortTable.address = {0x82};
    EXPECT_EQ(m.answer(shortTable, t0).data.at(0), NOT_IMPLEMENTED);

    // Stop at the first device, loops 0 and 5: loop 5 keeps only the device at 1.
    // While the rebuild runs, 48 shows 0x40 and the table commands answer busy.
    EXPECT_EQ(m.answer(longRequest(m, MUX_WRITE_SCAN_SETTINGS, {1, 1, 1, 1, 1}), t0).data.at(0), OK);
    EXPECT_EQ(m.answer(longRequest(m, MUX_REBUILD_LOOPS, {0x00, 0x21}), t0).data,
              (std::vector<uint8_t>{0, 0, 0x00, 0x21}));
    const Clock::time_point during = t0 + std::chrono::milliseconds(4999);
    Frame status = m.answer(longRequest(m, 48), during);
    EXPECT_EQ(status.data.at(2), 0x40);
    EXPECT_EQ(status.data.at(1) & 0x10, 0x10);
    EXPECT_EQ(m.answer(longRequest(m, MUX_READ_TABLE_SIZE), during).data.at(0), BUSY);
    EXPECT_EQ(m.answer(longRequest(m, MUX_READ_TABLE_ENTRY, {0}), during).data.at(0), BUSY);
    const Clock::time_point after = t0 + std::chrono::milliseconds(5000);
    EXPECT_EQ(m.answer(longRequest(m, 48), after).data.at(2), 0);
    EXPECT_EQ(tags(m), (std::vector<std::string>{"TT201", "PT301"}));
    EXPECT_EQ(m.answer(longRequest(m, MUX_READ_TABLE_SIZE), after).data, (std::vector<uint8_t>{0, 0, 2, 0, 0x21, 1}));

    // Only address 0, loop 5 alone: nothing there; loop 0 keeps its device.
    EXPECT_EQ(m.answer(longRequest(m, MUX_WRITE_SCAN_SETTINGS, {1, 1, 1, 1, 0}), after).data.at(0), OK);
    EXPECT_EQ(m.answer(longRequest(m, MUX_REBUILD_LOOPS, {0x00, 0x20}), after).data.at(0), OK);
    m.answer(longRequest(m, 48), after + std::chrono::seconds(6));
    EXPECT_EQ(tags(m), (std::vector<std::string>{"TT201"}));
}

// Requests go in on one port, replies come out on the other; the field device and
// the multiplexer each answer their own address, faults touch only the field device.
TEST(HartSimMux, BesideTheFieldDeviceOnTwoPorts)
{
    testsupport::TempDir dir;
    testsupport::SocatPair requests(dir.file("gateway-tx"), dir.file("sim-rx"));
    testsupport::SocatPair replies(dir.file("gateway-rx"), dir.file("sim-tx"));
    ASSERT_TRUE(requests.ok() && replies.ok()) << "socat is needed";
    const int tx = testsupport::openLineEnd(dir.file("gateway-tx"));
    const int rx = testsupport::openLineEnd(dir.file("gateway-rx"));
    ASSERT_GE(tx, 0);
    ASSERT_GE(rx, 0);
    MultiplexerDescription d;
    std::string error;
    ASSERT_TRUE(parseMultiplexer(kMux, d, error)) << error;
    Simulator sim(DeviceDescription{}, Options{});
    ASSERT_TRUE(sim.open(dir.file("sim-rx"), dir.file("sim-tx")));
    sim.setMultiplexer(d);
    sim.inject({Fault::SILENCE, 0, 0});
    testsupport::runAtFieldPriority([&sim] { sim.start(); });

    // The reply; none when none came within ms.
    auto ask = [&](const Frame& f, int ms = 10000) -> std::optional<Frame> {
        const std::vector<uint8_t> bytes = encode(f, 5);
        EXPECT_TRUE(testsupport::writeAll(tx, std::string(bytes.begin(), bytes.end())));
        Parser p;
        std::optional<Frame> reply;
        testsupport::waitUntil(
            [&] {
                const std::string in = testsupport::readBytes(rx, 1, 100);
                if (!in.empty())
                    reply = p.feed(static_cast<uint8_t>(in[0]));
                return reply.has_value();
            },
            ms);
        return reply;
    };
    Frame fieldDevice;
    fieldDevice.address = {0x80};
    // The simulator answers at once: an answer that came later still would be read
    // by the next ask, which then fails.
    EXPECT_FALSE(ask(fieldDevice, 500)) << "the field device is silenced";
    Frame identify;
    identify.address = {0x82};
    std::optional<Frame> reply = ask(identify);
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::vector<uint8_t>(reply->data.begin() + 2, reply->data.begin() + 5),
              (std::vector<uint8_t>{254, 0xE0, 0x4D}));
    Frame size;
    size.longAddress = true;
    size.address = {0xA0, 0x4D, 0x00, 0x01, 0x01};
    size.command = MUX_READ_TABLE_SIZE;
    reply = ask(size);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data.at(2), 3);
    EXPECT_EQ(sim.stats().multiplexerRequests, 2);
    sim.stop();
    close(tx);
    close(rx);
}

}  // namespace
