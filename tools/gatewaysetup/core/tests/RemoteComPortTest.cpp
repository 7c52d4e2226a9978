// Remote > Remote COM port settings against a recording tool runner and a
// directory of COM ports: the free names, the query line of zkvsp -g, and each
// path through the Remote dialog with the zkvsp runs it makes.

#include <gtest/gtest.h>

#include <functional>

#include "Fakes.h"
#include "RemoteComPort.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

TEST(RemoteComPort, QueryLineAndPortText)
{
    struct Case {
        std::string line;
        std::optional<VirtualComPort> port;
    } cases[] = {
        {"COM4 192.168.1.250:772 Connected", VirtualComPort{"COM4", "192.168.1.250", 772}},
        {"  COM12   gw.plant.example:40001   up  ", VirtualComPort{"COM12", "gw.plant.example", 40001}},
        {"COM4 192.168.1.250 772 Connected", std::nullopt},  // no colon after the host
        {"COM4 192.168.1.250:772", std::nullopt},            // no fourth word
        {"COM4 192.168.1.250:x Connected", std::nullopt},    // no number
        {"COM4 :772 Connected", std::nullopt},               // no host
        {"COM4", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<VirtualComPort> got = parseVirtualComPort(c.line);
        ASSERT_EQ(got.has_value(), c.port.has_value()) << c.line;
        if (got) {
            EXPECT_EQ(got->comName, c.port->comName) << c.line;
            EXPECT_EQ(got->host, c.port->host) << c.line;
            EXPECT_EQ(got->port, c.port->port) << c.line;
        }
    }
    const std::pair<std::string, std::optional<int>> ports[] = {
        {"772", 772}, {"1", 1}, {"65535", 65535}, {"0", std::nullopt}, {"65536", std::nullopt},
        {"-1", std::nullopt}, {"77 2", std::nullopt}, {"772;x", std::nullopt}, {"", std::nullopt},
        {"0000772", std::nullopt}};
    for (const auto& [text, port] : ports)
        EXPECT_EQ(parsePortNumber(text), port) << text;
}

// The Remote dialog: each showing recorded, answered by the next function (Cancel
// when none is left).
struct FakeRemoteDialog : RemoteDialogView {
    std::vector<RemoteDialogValues> shown;
    std::vector<std::function<std::optional<RemoteDialogValues>(RemoteDialogValues)>> answers;
    std::optional<RemoteDialogValues> showRemoteDialog(const RemoteDialogValues& values) override
    {
        shown.push_back(values);
        if (shown.size() > answers.size())
            return std::nullopt;
        return answers[shown.size() - 1](values);
    }
};

struct Fixture {
    TempDir comDir;
    DirectoryComPorts ports{comDir.path()};
    FakeTools tools;
    FakeDialogs dialogs;
    FakeRemoteDialog view;
    RemoteComPort remote{tools, dialogs, ports};
    ProjectRecord project;
    std::vector<std::string> query;  // what zkvsp -g prints
    int queryExit = 0;
    int createExit = 0;

    Fixture()
    {
        tools.respond = [this](const ToolCommand& c) {
            ToolResult r;
            r.exitCode = 0;
            if (c.args == std::vector<std::string>{"-g"}) {
                r.exitCode = queryExit;
                r.lines = query;
            } else if (c.args.size() == 3) {
                r.exitCode = createExit;
            }
            return r;
        };
    }
    void portsInUse(int first, int last)
    {
        for (int n = first; n <= last; ++n)
            comDir.write("COM" + std::to_string(n), "");
    }
    std::vector<std::string> runs() const
    {
        std::vector<std::string> out;
        for (const ToolCommand& c : tools.runs) {
            std::string line = c.program;
            for (size_t i = 0; i < c.args.size(); ++i)
                line += (i == 0 ? " " : "|") + c.args[i];
            out.push_back(line);
        }
        return out;
    }
};

TEST(RemoteComPort, FreeNamesAreTheNamesWithoutAPort)
{
    Fixture f;
    f.portsInUse(1, 3);
    f.comDir.write("COM12", "");
    f.comDir.write("COM20", "");  // beyond the names tried
    EXPECT_EQ(f.remote.ScanFreeComPorts(), 15);
    EXPECT_EQ(f.remote.freeComPorts(),
              (std::vector<std::string>{"COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM10", "COM11", "COM13",
                                        "COM14", "COM15", "COM16", "COM17", "COM18", "COM19"}));
    f.portsInUse(1, 19);
    EXPECT_EQ(f.remote.ScanFreeComPorts(), 0);
    EXPECT_TRUE(f.remote.freeComPorts().empty());
}

TEST(RemoteComPort, FirstTunnelIsMadeBeforeTheDialog)
{
    // No virtual COM port yet and COM1 to COM3 in use: COM4 is made at once, and
    // the dialog lists it twice, the second entry selected. Choosing it again
    // makes it anew without deleting first.
    Fixture f;
    f.portsInUse(1, 3);
    f.project.vcpPort = 7720;
    f.view.answers = {[](RemoteDialogValues v) { return v; }};
    f.remote.RemoteComPortSettings(f.project, f.view);
    EXPECT_EQ(f.runs(), (std::vector<std::string>{"zkvsp -g", "zkvsp COM4|192.168.1.250|-p=7720",
                                                  "zkvsp COM4|192.168.1.250|-p=7720"}));
    ASSERT_EQ(f.view.shown.size(), 1u);
    const RemoteDialogValues& shown = f.view.shown[0];
    ASSERT_EQ(shown.comNames.size(), 17u);
    EXPECT_EQ(shown.comNames.front(), "COM4");
    EXPECT_EQ(shown.comNames.back(), "COM4");
    EXPECT_EQ(shown.selection, 16);
    EXPECT_EQ(shown.address, "192.168.1.250");
    EXPECT_EQ(shown.port, "7720");
    EXPECT_TRUE(f.dialogs.shown.empty());
}

TEST(RemoteComPort, MovingTheTunnel)
{
    // An existing port moved to another name, gateway and TCP port: deleted first,
    // then made with the dialog's texts, each one argument.
    Fixture f;
    f.query = {"COM5 10.0.0.2:4000 open", "further lines are not read"};
    f.view.answers = {[](RemoteDialogValues v) {
        v.selection = 1;  // COM2
        v.address = "gw-2.plant.example";
        v.port = "4001";
        return v;
    }};
    f.createExit = 1;
    f.remote.RemoteComPortSettings(f.project, f.view);
    ASSERT_EQ(f.view.shown.size(), 1u);
    EXPECT_EQ(f.view.shown[0].comNames.back(), "COM5");
    EXPECT_EQ(f.view.shown[0].address, "10.0.0.2");
    EXPECT_EQ(f.view.shown[0].port, "4000");
    EXPECT_EQ(f.runs(), (std::vector<std::string>{"zkvsp -g", "zkvsp -d", "zkvsp COM2|gw-2.plant.example|-p=4001"}));
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{recreateVspFailedMessage});
}

TEST(RemoteComPort, BadEntriesAreAskedAgain)
{
    Fixture f;
    f.query = {"COM5 10.0.0.2:4000 open"};
    auto entry = [](std::string address, std::string port) {
        return [address, port](RemoteDialogValues v) {
            v.address = address;
            v.port = port;
            return std::optional<RemoteDialogValues>(v);
        };
    };
    f.view.answers = {entry("10.0.0.2; reboot", "4000"), entry("-d", "4000"), entry("10.0.0.2", "4000 -x"),
                      entry("10.0.0.2:22", "4000"), entry("10.0.0.2", "0"), entry("[fe80::1]", "4000"),
                      entry("gw-7.plant", "4000")};
    f.remote.RemoteComPortSettings(f.project, f.view);
    ASSERT_EQ(f.view.shown.size(), 7u);
    EXPECT_EQ(f.view.shown[1].address, "10.0.0.2; reboot");  // the entry to mend
    EXPECT_EQ(f.view.shown[5].port, "0");
    EXPECT_EQ(f.view.shown[6].address, "[fe80::1]");
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>(6, badTunnelTargetMessage));
    EXPECT_EQ(f.runs(), (std::vector<std::string>{"zkvsp -g", "zkvsp COM5|gw-7.plant|-p=4000"}));
}

TEST(RemoteComPort, EachStopWithItsMessage)
{
    struct Case {
        const char* name;
        int queryExit;
        std::vector<std::string> query;
        int portsInUse;
        int createExit;
        std::string message;
        std::vector<std::string> runs;
    } cases[] = {
        {"no Connect package", -1, {}, 0, 0, noConnectMessage, {"zkvsp -g"}},
        {"unreadable port", 0, {"COM5 10.0.0.2 4000 open"}, 0, 0, unknownVspMessage, {"zkvsp -g"}},
        {"no free name", 0, {}, 19, 0, noFreeComPortMessage, {"zkvsp -g"}},
        {"first tunnel fails", 0, {}, 0, 2, createVspFailedMessage,
         {"zkvsp -g", "zkvsp COM1|192.168.1.250|-p=772"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.queryExit = c.queryExit;
        f.query = c.query;
        f.portsInUse(1, c.portsInUse);
        f.createExit = c.createExit;
        f.remote.RemoteComPortSettings(f.project, f.view);
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{c.message}) << c.name;
        ASSERT_EQ(f.dialogs.shown.size(), 1u) << c.name;
        EXPECT_EQ(f.dialogs.shown[0].caption, "Message") << c.name;
        EXPECT_TRUE(f.view.shown.empty()) << c.name;
        EXPECT_EQ(f.runs(), c.runs) << c.name;
    }

    // Cancel changes nothing.
    Fixture f;
    f.query = {"COM5 10.0.0.2:4000 open"};
    f.remote.RemoteComPortSettings(f.project, f.view);
    EXPECT_EQ(f.view.shown.size(), 1u);
    EXPECT_EQ(f.runs(), std::vector<std::string>{"zkvsp -g"});
    EXPECT_TRUE(f.dialogs.shown.empty());
}

}  // namespace
