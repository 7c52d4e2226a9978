// netlocator's core: the search tool's lines, the address check and the tools'
// argument vectors as tables; the steps of search, change and reboot against a
// recording tool runner, dialogs and view; and the search and the changes through
// the stand-in of zknet2, whose state file the change rewrites.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "AddressCheck.h"
#include "DeviceSearch.h"
#include "NetLocator.h"
#include "PcLayerFakes.h"
#include "RunProgram.h"
#include "TestSupport.h"

using namespace netlocator;

namespace {

TEST(DeviceSearch, LinesOfSevenPiecesAreDevices)
{
    struct Case {
        std::string line;
        bool device;
    } cases[] = {
        {"KV3 00:1A:2B:3C:4D:5E 192.168.1.20 255.255.255.0 192.168.1.1 192.168.1.1 Enabled", true},
        {"KV3 00:1A:2B:3C:4D:5E 192.168.1.20 255.255.255.0 192.168.1.1 192.168.1.1", false},  // six
        {"KV3 00:1A:2B:3C:4D:5E 192.168.1.20 255.255.255.0 192.168.1.1 192.168.1.1 Enabled x", false},  // eight
        {"  KV3\t\t00:1A:2B:3C:4D:5E   192.168.1.20 \t255.255.255.0 192.168.1.1 192.168.1.1 Enabled\r", true},
        {"KV3\r00:1A:2B:3C:4D:5E\n192.168.1.20 255.255.255.0 192.168.1.1 192.168.1.1 Enabled", true},
        {"", false},
        {" \t\r", false},
        {"Searching for devices on eth0 ...", false},
    };
    for (const Case& c : cases) {
        std::optional<Device> d = parseDeviceLine(c.line);
        EXPECT_EQ(d.has_value(), c.device) << c.line;
        if (d && c.device) {
            EXPECT_EQ((*d)[COL_DEVICE], "KV3");
            EXPECT_EQ((*d)[COL_ADDRESS], "192.168.1.20");
            EXPECT_EQ((*d)[COL_DHCP], "Enabled");
        }
    }
}

TEST(DeviceSearch, TheGridHoldsAHundredDevices)
{
    std::vector<std::string> lines = {"zknet2 v2.1"};
    for (int i = 0; i < 101; ++i)
        lines.push_back("KV3 00:00:00:00:00:" + std::to_string(i) + " 10.0.0." + std::to_string(i) +
                        " 255.0.0.0 10.0.0.254 10.0.0.254 Disabled");
    std::vector<Device> devices = parseDeviceLines(lines);
    ASSERT_EQ(devices.size(), 100u);
    EXPECT_EQ(devices.front()[COL_ADDRESS], "10.0.0.0");
    EXPECT_EQ(devices.back()[COL_ADDRESS], "10.0.0.99");
}

TEST(AddressCheck, FourNumbersFrom0To255)
{
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"192.168.1.5", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"192.168.1.5 and more", true},  // text after the fourth number is not looked at
        {"192.168.1.5.7", true},
        {" 192. 168.\t1.+5", true},  // white space and a sign before a number
        {"010.001.0.00000000000000000000000000000000000000000001", true},
        {"10.0.0.-0", true},
        {"192.168.1.256", false},
        {"192.168.-1.5", false},
        {"255.255.255", false},  // three numbers
        {"192.168.1.", false},
        {"192 .168.1.5", false},  // no white space before a dot
        {"192,168,1,5", false},
        {"a.b.c.d", false},
        {"", false},
        {"192.168.1.99999999999999999999999999", false},  // no overflow into a small number
        {"192.168.1.4294967297", false},
        {"192.168.1.2147483648", false},
        {std::string(300, ' ') + "1.2.3.4", false},  // longer than any address text
        {"1.2.3.4" + std::string(248, ' '), true},     // 255 characters
        {"1.2.3.4" + std::string(249, ' '), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidAddress(c.text), c.valid) << "\"" << c.text << "\"";
}

TEST(NetLocatorTools, ArgumentVectors)
{
    NetworkSettings typed{false, "192.168.1.5 main", "255.255.255.0", "192.168.1.1; reboot"};
    struct Case {
        ToolCommand command;
        std::string program;
        std::vector<std::string> args;
    } cases[] = {
        {searchCommand(), "zknet2", {"-s"}},
        {dhcpCommand("192.168.1.20"), "zknet2", {"192.168.1.20", "-dhcp", "-r"}},
        {fixedAddressCommand("192.168.1.20", typed), "zknet2",
         {"192.168.1.20", "-ip=192.168.1.5 main", "-netmask=255.255.255.0", "-gateway=192.168.1.1; reboot", "-r"}},
        {rebootCommand("192.168.1.20"), "zkreboot", {"192.168.1.20"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.command.program, c.program);
        EXPECT_EQ(c.command.args, c.args);
        EXPECT_TRUE(c.command.workingDirectory.empty());
        EXPECT_EQ(c.command.output, ToolCommand::Output::Capture);
        // What a failed search said is shown to the user.
        EXPECT_EQ(c.command.captureErrors, c.args == std::vector<std::string>{"-s"});
    }
}

// The grid, the status bar and the dialog as the steps leave them.
struct FakeView : DeviceView {
    std::vector<Device> rows = std::vector<Device>(maxDevices);
    Rgb colour;
    std::string status;
    int selected = -1;
    void clearDevices() override { rows.assign(maxDevices, Device{}); }
    void showDevice(int row, const Device& device) override { rows.at(static_cast<size_t>(row)) = device; }
    void showStatus(Rgb background, const std::string& text) override
    {
        colour = background;
        status = text;
    }
    void selectRow(int row) override { selected = row; }
    int firstSelectedRow() const override { return selected; }
};

struct FakeSettings : SettingsDialog {
    std::vector<NetworkSettings> presets;
    std::function<std::optional<NetworkSettings>(NetworkSettings)> answer = [](NetworkSettings) {
        return std::nullopt;
    };
    std::optional<NetworkSettings> ask(const NetworkSettings& preset) override
    {
        presets.push_back(preset);
        return answer(preset);
    }
};

const std::vector<std::string> threeGateways = {
    "Found 3 devices",
    "KV3-A 00:1A:2B:00:00:01 192.168.1.20 255.255.255.0 192.168.1.1 192.168.1.1 Enabled",
    "KV3-B\t00:1A:2B:00:00:02\t192.168.1.21\t255.255.255.0\t192.168.1.1\t8.8.8.8\tDisabled\r",
    "KV3-C 00:1A:2B:00:00:03 192.168.1.22 255.255.0.0 192.168.1.1 192.168.1.1 enabled",
};

struct Locator {
    FakeTools tools;
    FakeDialogs dialogs;
    FakeView view;
    FakeSettings settings;
    std::vector<int> pauses;
    NetLocator locator{tools, dialogs, view, settings, [this](int ms) { pauses.push_back(ms); }};

    Locator()
    {
        tools.respond = [](const ToolCommand& c) {
            ToolResult r;
            r.exitCode = 0;
            if (c.args == std::vector<std::string>{"-s"})
                r.lines = threeGateways;
            return r;
        };
    }
    void searched()
    {
        locator.SearchDevices();
        tools.runs.clear();
        dialogs.shown.clear();
        pauses.clear();
    }
};

TEST(NetLocatorStatus, TextReadableOnEachBackground)
{
    const Rgb white{255, 255, 255}, black{0, 0, 0};
    struct Case {
        Rgb background, text;
    } cases[] = {
        {searchingColour, white},  // the window's own white where it reads well
        {noDevicesColour, black},
        {foundColour, black},
        {Rgb{0, 0, 0}, white},
        {Rgb{255, 255, 255}, black},
        {Rgb{118, 118, 118}, white},  // 4.54:1
        {Rgb{119, 119, 119}, black},  // 4.48:1
    };
    for (const Case& c : cases)
        EXPECT_EQ(statusTextColour(c.background), c.text)
            << c.background.red << "," << c.background.green << "," << c.background.blue;
}

TEST(NetLocatorSteps, SearchFillsTheGridAndSelectsTheFirstDevice)
{
    Locator l;
    l.view.rows[5][0] = "old";
    l.locator.SearchDevices();
    EXPECT_EQ(l.locator.foundCount(), 3);
    EXPECT_EQ(l.view.rows[1][COL_DNS], "8.8.8.8");
    EXPECT_EQ(l.view.rows[1][COL_DHCP], "Disabled");
    EXPECT_EQ(l.view.rows[5][0], "");
    EXPECT_EQ(l.view.status, " Found 3 device(s)");
    EXPECT_EQ(l.view.colour, foundColour);
    EXPECT_EQ(l.view.selected, 0);
    EXPECT_EQ(l.dialogs.trail(), (std::vector<std::string>{"progress Search: Searching network for devices - please wait",
                                                           "progress value: 30", "progress message: Done",
                                                           "progress closed: "}));
    EXPECT_EQ(l.pauses, std::vector<int>{1000});

    // No search tool: the progress dialog closes, then the message; an empty grid,
    // the status of none found.
    l.tools.respond = [](const ToolCommand&) { return ToolResult{}; };
    l.view.selected = -1;
    l.dialogs.shown.clear();
    l.pauses.clear();
    l.locator.SearchDevices();
    EXPECT_EQ(l.locator.foundCount(), 0);
    EXPECT_EQ(l.view.rows[0][0], "");
    EXPECT_EQ(l.dialogs.trail(), (std::vector<std::string>{"progress Search: Searching network for devices - please wait",
                                                           "progress value: 30", "progress closed: ",
                                                           std::string("message: ") + noSearchToolMessage}));
    EXPECT_EQ(l.dialogs.shown.back().caption, "Message");
    EXPECT_TRUE(l.pauses.empty());
    EXPECT_EQ(l.view.status, " No devices found");
    EXPECT_EQ(l.view.colour, noDevicesColour);
    EXPECT_EQ(l.view.selected, -1);

    // A search that fails is shown as failed, with what the tool said or else its
    // exit code; nothing it printed is listed as found.
    struct Failed {
        std::vector<std::string> errorLines;
        std::string message;
    } failures[] = {
        {{"Cannot read /nonexistent/net.state"}, "\nCannot read /nonexistent/net.state"},
        {{"first", "second"}, "\nfirst\nsecond"},
        {{}, "\nzknet2 ended with exit code 3."},
    };
    for (const Failed& f : failures) {
        l.tools.respond = [&f](const ToolCommand&) {
            ToolResult r;
            r.exitCode = 3;
            r.lines = {threeGateways[1]};
            r.errorLines = f.errorLines;
            return r;
        };
        l.dialogs.shown.clear();
        l.pauses.clear();
        l.locator.SearchDevices();
        EXPECT_EQ(l.locator.foundCount(), 0);
        EXPECT_EQ(l.view.rows[0][0], "");
        EXPECT_EQ(l.dialogs.trail(),
                  (std::vector<std::string>{"progress Search: Searching network for devices - please wait",
                                            "progress value: 30", "progress closed: ",
                                            std::string("message: ") + searchFailedMessage + f.message}));
        EXPECT_TRUE(l.pauses.empty());
        EXPECT_EQ(l.view.status, searchFailedStatus);
        EXPECT_EQ(l.view.colour, noDevicesColour);
        EXPECT_EQ(l.view.selected, -1);
    }
}

TEST(NetLocatorSteps, ChangeToFixedSettings)
{
    Locator l;
    l.searched();
    l.view.selected = 1;
    l.settings.answer = [](NetworkSettings s) {
        s.address = "10.1.1.7 main";
        s.netmask = "255.0.0.0";
        s.gateway = "10.1.1.1";
        return std::optional<NetworkSettings>(s);
    };
    l.locator.ChangeNetworkSettings();
    ASSERT_EQ(l.settings.presets.size(), 1u);
    EXPECT_FALSE(l.settings.presets[0].dhcp);
    EXPECT_EQ(l.settings.presets[0].address, "192.168.1.21");
    EXPECT_EQ(l.settings.presets[0].netmask, "255.255.255.0");
    EXPECT_EQ(l.settings.presets[0].gateway, "192.168.1.1");
    ASSERT_EQ(l.tools.runs.size(), 2u);  // the change, then a new search
    EXPECT_EQ(l.tools.runs[0].args, (std::vector<std::string>{"192.168.1.21", "-ip=10.1.1.7 main", "-netmask=255.0.0.0",
                                                              "-gateway=10.1.1.1", "-r"}));
    EXPECT_EQ(l.tools.runs[1].args, std::vector<std::string>{"-s"});
    std::vector<std::string> expected = {"progress Updating: Changing network settings", "progress value: 50",
                                         "progress value: 80 Restarting Gateway"};
    for (int v = 60; v <= 94; v += 2)
        expected.push_back("progress value: " + std::to_string(v));
    expected.push_back("progress closed: ");
    std::vector<std::string> trail = l.dialogs.trail();
    trail.resize(expected.size());
    EXPECT_EQ(trail, expected);
    EXPECT_EQ(l.pauses, std::vector<int>(19, 1000));  // 18 steps, then the search
}

TEST(NetLocatorSteps, ChangeChecksEveryFieldAndReportsAFailedTool)
{
    struct Case {
        int row;
        bool presetDhcp;
        bool dhcp;
        std::string netmask;
        int toolExit;
        std::vector<std::string> sent;  // empty: nothing sent
        std::vector<std::string> messages;
    } cases[] = {
        {0, true, true, "255.255.255.0", 0, {"192.168.1.20", "-dhcp", "-r"}, {}},
        {2, false, true, "255.255.0.0", 0, {"192.168.1.22", "-dhcp", "-r"}, {}},  // "enabled": manual preset
        // DHCP chosen, yet the subnet field of three numbers is refused.
        {0, true, true, "255.255.255", 0, {}, {invalidEntryMessage}},
        {1, false, false, "255.255.256.0", 0, {}, {invalidEntryMessage}},
        {1, false, true, "255.255.255.0", 1, {"192.168.1.21", "-dhcp", "-r"}, {changeFailedMessage}},
        {1, false, true, "255.255.255.0", -1, {"192.168.1.21", "-dhcp", "-r"}, {changeFailedMessage}},
    };
    for (const Case& c : cases) {
        Locator l;
        l.searched();
        int exit = c.toolExit;
        l.tools.respond = [exit](const ToolCommand& command) {
            ToolResult r;
            r.exitCode = command.args == std::vector<std::string>{"-s"} ? 0 : exit;
            return r;
        };
        l.view.selected = c.row;
        l.settings.answer = [&c](NetworkSettings s) {
            s.dhcp = c.dhcp;
            s.netmask = c.netmask;
            return std::optional<NetworkSettings>(s);
        };
        l.locator.ChangeNetworkSettings();
        SCOPED_TRACE(c.row);
        EXPECT_EQ(l.settings.presets.at(0).dhcp, c.presetDhcp);
        EXPECT_EQ(l.dialogs.messages(), c.messages);
        if (c.sent.empty()) {
            EXPECT_TRUE(l.tools.runs.empty());
            EXPECT_TRUE(l.dialogs.shown.at(0).caption == invalidEntryCaption);
            continue;
        }
        ASSERT_EQ(l.tools.runs.size(), 2u);  // a failed change searches again too
        EXPECT_EQ(l.tools.runs[0].args, c.sent);
        EXPECT_EQ(l.tools.runs[1].args, std::vector<std::string>{"-s"});
        if (!c.messages.empty()) {
            EXPECT_EQ(l.pauses, std::vector<int>{1000});  // the search's wait only
            std::vector<std::string> trail = l.dialogs.trail();
            trail.resize(4);
            EXPECT_EQ(trail, (std::vector<std::string>{"progress Updating: Changing network settings",
                                                       "progress value: 50", "progress closed: ",
                                                       std::string("message: ") + changeFailedMessage}));
        }
    }

    // Cancel: nothing more.
    Locator l;
    l.searched();
    l.view.selected = 0;
    l.locator.ChangeNetworkSettings();
    EXPECT_TRUE(l.tools.runs.empty());
    EXPECT_TRUE(l.dialogs.shown.empty());
}

TEST(NetLocatorSteps, ChangeAndRebootNeedAFoundDevice)
{
    for (int row : {-1, 3, 99}) {
        Locator l;
        l.searched();
        l.view.selected = row;
        l.locator.ChangeNetworkSettings();
        l.locator.RebootDevice();
        l.locator.OnDeviceGridDClick();  // no message
        EXPECT_TRUE(l.tools.runs.empty());
        EXPECT_TRUE(l.settings.presets.empty());
        ASSERT_EQ(l.dialogs.shown.size(), 2u) << row;
        for (const FakeDialogs::Shown& s : l.dialogs.shown) {
            EXPECT_EQ(s.text, selectDeviceMessage);
            EXPECT_EQ(s.caption, selectDeviceCaption);
        }
    }
    Locator l;
    l.searched();
    l.view.selected = 2;
    l.locator.OnDeviceGridDClick();
    ASSERT_EQ(l.settings.presets.size(), 1u);
    EXPECT_EQ(l.settings.presets[0].address, "192.168.1.22");
}

TEST(NetLocatorSteps, Reboot)
{
    Locator l;
    l.searched();
    l.view.selected = 2;
    l.locator.RebootDevice();
    ASSERT_EQ(l.tools.runs.size(), 1u);  // no new search
    EXPECT_EQ(l.tools.runs[0].program, "zkreboot");
    EXPECT_EQ(l.tools.runs[0].args, std::vector<std::string>{"192.168.1.22"});
    std::vector<std::string> expected = {"progress Reboot: Rebooting device - please wait"};
    for (int v = 10; v <= 90; v += 10)
        expected.push_back("progress value: " + std::to_string(v));
    expected.push_back("progress closed: ");
    EXPECT_EQ(l.dialogs.trail(), expected);
    EXPECT_EQ(l.pauses, std::vector<int>(9, 2000));

    l.dialogs.shown.clear();
    l.pauses.clear();
    l.tools.respond = [](const ToolCommand&) {
        ToolResult r;
        r.exitCode = 2;
        return r;
    };
    l.locator.RebootDevice();
    EXPECT_EQ(l.dialogs.trail(), (std::vector<std::string>{"progress Reboot: Rebooting device - please wait",
                                                           "progress closed: ",
                                                           std::string("message: ") + rebootFailedMessage}));
    EXPECT_TRUE(l.pauses.empty());
}

// The stand-in of zknet2 on a state file of three gateways, first on PATH.
struct Network {
    testsupport::TempDir dir;
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    FakeDialogs dialogs;
    ProcessToolRunner tools;
    FakeView view;
    FakeSettings settings;
    NetLocator locator{tools, dialogs, view, settings, [](int) {}};

    Network()
    {
        std::string state;
        for (size_t i = 1; i < threeGateways.size(); ++i)
            state += threeGateways[i] + "\n";
        dir.write("net.state", state);
        setenv("KV3_NET_STATE", dir.file("net.state").c_str(), 1);
        setenv("KV3_STANDIN_LOG", dir.file("calls.log").c_str(), 1);
        setenv("PATH", (std::string(STANDINS_DIR) + ":" + oldPath).c_str(), 1);
    }
    ~Network()
    {
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("KV3_NET_STATE");
        unsetenv("KV3_STANDIN_LOG");
    }
    void change(int row, std::function<void(NetworkSettings&)> edit)
    {
        view.selected = row;
        settings.answer = [edit](NetworkSettings s) {
            edit(s);
            return std::optional<NetworkSettings>(s);
        };
        locator.ChangeNetworkSettings();
    }
};

TEST(NetLocatorStandIn, ChangesReachTheStateFileAndTheNextSearch)
{
    Network n;
    n.locator.SearchDevices();
    ASSERT_EQ(n.locator.foundCount(), 3);
    EXPECT_EQ(n.view.rows[1][COL_MAC], "00:1A:2B:00:00:02");

    n.change(1, [](NetworkSettings& s) {
        s.address = "10.0.0.21";
        s.netmask = "255.0.0.0";
        s.gateway = "10.0.0.1";
    });
    EXPECT_TRUE(n.dialogs.messages().empty());
    EXPECT_EQ(n.view.rows[1], (Device{"KV3-B", "00:1A:2B:00:00:02", "10.0.0.21", "255.0.0.0", "10.0.0.1", "8.8.8.8",
                                      "Disabled"}));
    EXPECT_NE(n.dir.read("net.state").find("KV3-B 00:1A:2B:00:00:02 10.0.0.21 255.0.0.0 10.0.0.1 8.8.8.8 Disabled"),
              std::string::npos);

    n.change(2, [](NetworkSettings& s) { s.dhcp = true; });
    EXPECT_EQ(n.view.rows[2][COL_DHCP], "Enabled");
    EXPECT_EQ(n.view.rows[2][COL_ADDRESS], "192.168.1.22");

    // Text after a valid address goes to the tool as typed, which refuses it.
    std::string before = n.dir.read("net.state");
    n.change(0, [](NetworkSettings& s) {
        s.dhcp = false;
        s.address = "192.168.1.30 -dhcp";
    });
    EXPECT_EQ(n.dialogs.messages(), std::vector<std::string>{changeFailedMessage});
    EXPECT_EQ(n.dir.read("net.state"), before);
    EXPECT_NE(n.dir.read("calls.log").find("zknet2\tcwd=" ), std::string::npos);
    EXPECT_NE(n.dir.read("calls.log").find("\targ=192.168.1.20\targ=-ip=192.168.1.30 -dhcp\targ=-netmask=255.255.255.0"),
              std::string::npos);
    EXPECT_EQ(n.locator.foundCount(), 3);

    // A fault file beside the state file fails the tool.
    n.dir.write("fail-zknet2", "4");
    n.dialogs.shown.clear();
    n.change(0, [](NetworkSettings& s) { s.dhcp = true; });
    // The search fails as well, and says so.
    EXPECT_EQ(n.dialogs.messages(), (std::vector<std::string>{
                                        changeFailedMessage,
                                        std::string(searchFailedMessage) + "\nzknet2 ended with exit code 4."}));
    EXPECT_EQ(n.locator.foundCount(), 0);
}

// A search that fails (the state file cannot be read) is not taken for one that
// found nothing: the status says it failed, a message gives the tool's reason.
TEST(NetLocatorStandIn, AFailedSearchIsShownWithTheToolsMessage)
{
    Network n;
    std::filesystem::remove(n.dir.file("net.state"));
    n.locator.SearchDevices();
    EXPECT_EQ(n.locator.foundCount(), 0);
    EXPECT_NE(n.view.status, noDevicesStatus);
    EXPECT_EQ(n.view.status, searchFailedStatus);
    EXPECT_EQ(n.dialogs.messages(), std::vector<std::string>{std::string(searchFailedMessage) + "\nCannot read " +
                                                              n.dir.file("net.state")});
}

TEST(NetLocatorStandIn, ASearchStopsAtAHundredDevices)
{
    Network n;
    std::string output = "Searching...\r\n";
    for (int i = 1; i <= 101; ++i)
        output += "KV3 00:00:00:00:01:" + std::to_string(i) + "\t10.0.1." + std::to_string(i) +
                  " 255.255.255.0 10.0.1.254 10.0.1.254 Disabled\r\n";
    n.dir.write("bad-zknet2", output);
    n.locator.SearchDevices();
    EXPECT_EQ(n.locator.foundCount(), 100);
    EXPECT_EQ(n.view.rows[99][COL_ADDRESS], "10.0.1.100");
    EXPECT_EQ(n.view.status, " Found 100 device(s)");
}

}  // namespace

namespace {

TEST(NetLocatorStandIn, Zknet2RefusesUnsoundChanges)
{
    testsupport::TempDir dir;
    const std::string state = "KV3-A 00:1A:2B:00:00:01 192.168.1.20 255.255.255.0 192.168.1.1 192.168.1.1 Enabled\n";
    dir.write("net.state", state);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"192.168.1.20", "-dhcp"}, 1},  // no restart
        {{"192.168.1.99", "-dhcp", "-r"}, 1},
        {{"192.168.1.20", "-dhcp", "-ip=10.0.0.1", "-r"}, 1},
        {{"192.168.1.20", "-ip=10.0.0.1", "-netmask=255.0.0.0", "-r"}, 1},
        {{"192.168.1.20", "-ip=10.0.0.1", "-netmask=255.0.0.0 x", "-gateway=10.0.0.254", "-r"}, 1},
        {{"192.168.1.20", "-ip=10.0.0.1", "-netmask=255.0.0.0", "-gateway=10.0.0.256", "-r"}, 1},
        {{"192.168.1.20", "-ip=10.0.0.01", "-netmask=255.0.0.0", "-gateway=10.0.0.1", "-r"}, 0},
        {{"-s", "192.168.1.20"}, 1},
    };
    for (const Case& c : cases) {
        dir.write("net.state", state);
        std::vector<std::string> argv = {std::string(STANDINS_DIR) + "/zknet2"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testsupport::ProgramRun run = testsupport::runProgram(argv, "", {{"KV3_NET_STATE", dir.file("net.state")}});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back() << run.err;
        if (c.exitCode != 0) {
            EXPECT_EQ(dir.read("net.state"), state) << c.args.back();
        }
    }
    testsupport::ProgramRun unset = testsupport::runProgram({std::string(STANDINS_DIR) + "/zknet2", "-s"}, "",
                                                            {{"KV3_NET_STATE", std::nullopt}});
    EXPECT_EQ(unset.exitCode, 1);
}

}  // namespace
