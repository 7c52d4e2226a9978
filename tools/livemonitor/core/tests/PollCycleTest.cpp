// The poll cycle against the gateway program: the probe without and then with the
// frame marker, the poll list looked up once per connection, "-" and reconnection
// when the gateway goes away and comes back, and a gateway whose device count
// or tags do not fit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "MonitorGateway.h"
#include "PcLayerFakes.h"
#include "PollCycle.h"
#include "TagConsole.h"
#include "TagTable.h"
#include "TextFile.h"

namespace {

using monitortest::MonitorGateway;

// Points the client's port at the test gateway for one case.
class PortSeam {
public:
    explicit PortSeam(uint16_t port) { setenv("KV3_INTERCOM_PORT", std::to_string(port).c_str(), 1); }
    ~PortSeam() { unsetenv("KV3_INTERCOM_PORT"); }
};

TEST(PollCycle, ProbesWithoutThenWithTheMarkerAndReconnects)
{
    MonitorGateway gateway(GATEWAY_PROGRAM, 2, 2);
    ASSERT_TRUE(gateway.start());
    PortSeam seam(gateway.port());
    PollCycle cycle;

    EXPECT_EQ(cycle.tick("").updated, false);  // no address: nothing is tried
    EXPECT_EQ(cycle.statusText(), "No connection to target");

    PollCycle::TickResult first = cycle.tick("127.0.0.1");
    ASSERT_TRUE(first.newConnection);
    EXPECT_TRUE(first.updated);
    // The gateway's service wants the marker: the first connection was closed after
    // its probe, the second one answered.
    EXPECT_EQ(cycle.client().Stats().connectionsOpened, 2u);
    EXPECT_EQ(cycle.client().Stats().connectionsClosed, 1u);
    EXPECT_TRUE(cycle.client().useMarker);
    EXPECT_EQ(cycle.maxDevices(), 2);
    EXPECT_EQ(cycle.names(), pollNames(2));
    EXPECT_EQ(cycle.statusText(), "Connected");

    ClientTagValues values(cycle.client());
    EXPECT_EQ(gatewayTexts(values, true).deviceName, "Boiler");
    EXPECT_EQ(gatewayTexts(values, true).productType, "KV3PLUS");
    EXPECT_EQ(deviceTexts(values, 1).values[0], "YES");
    ASSERT_TRUE(gateway.writeInt("L0D1:DEVSTAT", 0x9000));
    ASSERT_TRUE(gateway.writeInt("SYS:ERROR", 10));
    PollCycle::TickResult next = cycle.tick("127.0.0.1");
    EXPECT_FALSE(next.newConnection);
    EXPECT_TRUE(next.updated);
    EXPECT_EQ(deviceTexts(values, 1).lastResponse, "0");
    EXPECT_TRUE(deviceTexts(values, 1).status.comms[7]);
    EXPECT_EQ(cycle.statusText().substr(0, 45), "ERROR : A master device type (Primary/Seconda");

    gateway.stop();
    PollCycle::TickResult lost = cycle.tick("127.0.0.1");
    EXPECT_TRUE(lost.lost);
    EXPECT_FALSE(lost.updated);
    EXPECT_EQ(cycle.statusText(), "No connection to target");
    EXPECT_FALSE(cycle.tick("127.0.0.1").updated);  // refused: retried on the next tick

    ASSERT_TRUE(gateway.start());
    PollCycle::TickResult back = cycle.tick("127.0.0.1");
    EXPECT_TRUE(back.newConnection);
    EXPECT_TRUE(back.updated);
    EXPECT_EQ(cycle.statusText(), "Connected");
}

TEST(PollCycle, DeviceCountAndMissingTags)
{
    struct Case {
        int devices, maxDev;
        bool connects;
        int polled;
    } cases[] = {
        {0, 0, true, 0},    // no devices: the ten system tags
        {1, 2, false, 2},   // L0D1 is missing: never connected
        {1, -3, true, 0},   // a negative count is no device
        {1, 1000, false, 64},  // bounded to the gateway's limit, whose tags are not there
    };
    for (const Case& c : cases) {
        MonitorGateway gateway(GATEWAY_PROGRAM, c.devices, c.maxDev);
        ASSERT_TRUE(gateway.start());
        PortSeam seam(gateway.port());
        PollCycle cycle;
        PollCycle::TickResult r = cycle.tick("127.0.0.1");
        EXPECT_EQ(r.newConnection, c.connects) << c.maxDev;
        EXPECT_EQ(cycle.connected(), c.connects) << c.maxDev;
        EXPECT_EQ(cycle.maxDevices(), c.polled) << c.maxDev;
        EXPECT_EQ(cycle.names().size(), 10u + 36u * static_cast<size_t>(c.polled)) << c.maxDev;
        EXPECT_EQ(cycle.statusText(), c.connects ? "Connected" : "No connection to target");
    }
}

// Texts whose line ends break pointenum's lines, in several tags: the Database
// page reads each of them over intercom, and every one keeps its value.
TEST(PollCycle, EveryTagWhoseTextBreaksTheListingIsRead)
{
    MonitorGateway gateway(GATEWAY_PROGRAM, 2, 2);
    ASSERT_TRUE(gateway.start());
    PortSeam seam(gateway.port());
    const std::map<std::string, std::string> texts = {
        {"L0D0:MSG", "x\nName: PHANTOM"}, {"L0D0:TAG", "a\r\nb"}, {"L0D1:DESC", "c\nd"}};
    for (const auto& [name, text] : texts)
        ASSERT_TRUE(gateway.writeText(name, text)) << name;
    PollCycle cycle;
    ASSERT_TRUE(cycle.tick("127.0.0.1").newConnection);

    // pointenum's listing of the gateway, as the tool prints it; an empty map.
    FakeTools tools;
    tools.respond = [&gateway](const ToolCommand& command) {
        ToolResult result;
        result.exitCode = 0;
        if (command.program != "pointenum")
            return result;
        TagClient client;
        client.host = "127.0.0.1";
        client.port = gateway.port();
        client.useMarker = true;
        std::ostringstream out;
        if (client.Connect() && client.ListAll() > 0 && client.ReadValues(-1) > 0)
            for (const auto& [name, tag] : client.Tags())
                PrintTag(tag, out, 4);
        result.lines = textfile::decodeLines(out.str());
        return result;
    };
    TagDatabase db;
    db.pagesShown = true;
    db.read(tools, cycle, "127.0.0.1", 1800000000);
    EXPECT_EQ(db.readFailure, "");
    for (const auto& [name, text] : texts) {
        const auto record = std::find_if(db.records.begin(), db.records.end(),
                                         [&name](const TagTableRecord& r) { return r.name == name; });
        ASSERT_NE(record, db.records.end()) << name;
        EXPECT_TRUE(record->valueKnown) << name;
        EXPECT_EQ(record->value, text + std::string(16 - text.size(), ' ')) << name;
    }

    // A name the gateway no longer has costs only itself.
    const auto read = cycle.readTags({"L0D0:MSG", "L0D9:GONE", "L0D0:TAG"});
    EXPECT_EQ(read.size(), 2u);
    EXPECT_EQ(read.count("L0D0:MSG") + read.count("L0D0:TAG"), 2u);
}

}  // namespace
