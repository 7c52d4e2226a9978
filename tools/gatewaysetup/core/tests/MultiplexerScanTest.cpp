// The multiplexer scan and its window against a recording tool runner, a
// directory of COM ports and a fake clock: the loop mask, the estimates, the
// device list and status lines as tables, Add All and Add Selected with their cap
// and an empty grid, and the runs of the scan and of a loop rebuild, one that
// never ends included.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "Fakes.h"
#include "MultiplexerScan.h"
#include "ProjectFile.h"
#include "TestSupport.h"
#include "TestUtil.h"

namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

std::array<bool, muxLoops> loops(std::initializer_list<int> set)
{
    std::array<bool, muxLoops> out{};
    for (int n : set)
        out[static_cast<size_t>(n)] = true;
    return out;
}

const std::array<bool, muxLoops> allLoops = loops({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});

TEST(MultiplexerScan, LoopMaskAndEstimates)
{
    EXPECT_EQ(loopMask(loops({0, 6, 15})), 32833);
    EXPECT_EQ(loopMask(allLoops), 65535);
    EXPECT_EQ(loopMask(loops({})), 0);

    struct Case {
        int loops;
        LoopSearch method;
        int seconds;
    } cases[] = {
        {16, LoopSearch::AddressZero, 21}, {16, LoopSearch::StopAfterFirst, 232},
        {0, LoopSearch::AddressZero, 8},   {0, LoopSearch::StopAfterFirst, 8},
        {1, LoopSearch::AddressZero, 8},   {10, LoopSearch::AddressZero, 16},  // 8.85 and 16.5 cut off
        {3, LoopSearch::StopAfterFirst, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(estimateScanTime(c.loops, c.method), c.seconds) << c.loops;
    EXPECT_EQ(estimateText(21), "21 Secs");
    EXPECT_EQ(rebuildTimeLimit(21), 123);
    EXPECT_EQ(rebuildArguments("COM4", 32833, LoopSearch::StopAfterFirst),
              (std::vector<std::string>{"COM4", "-wm=1", "-wrl=1:1", "-wmm=1", "-wlm=1", "-rl=32833"}));
    EXPECT_EQ(rebuildArguments("COM4", 65535, LoopSearch::AddressZero)[4], "-wlm=0");
}

TEST(MultiplexerScan, DeviceListAndStatusLines)
{
    const std::vector<std::string> lines = {
        "loopscan 1.0",
        "Multiplexer = 3A0B001234",
        "Device = 05,A,B,TT201,Temperature, main",
        "Device = 0F11,1,2,PT7",
        "Device = 0F12",
        "Device = ,,,,",
        " Device = 99,a,b,c,d",  // not at the start of the line
        "Multiplexer =3A",
    };
    EXPECT_EQ(parseDeviceList(lines), (std::vector<ScanRow>{
                                          {"Multiplexer", "-", "-", "3A0B001234"},
                                          {"Device", "TT201", "Temperature, main", "05"},
                                          {"Device", "PT7", "", "0F11"},
                                          {"Device", "", "", "0F12"},
                                          {"Device", "", "", ""},
                                      }));

    struct Case {
        std::string line;
        std::optional<std::array<unsigned, 5>> status;
    } cases[] = {
        {"Additional device status : 40 0 0 0 0", std::array<unsigned, 5>{0x40, 0, 0, 0, 0}},
        {"Additional device status : 0 1 2 ff 7F", std::array<unsigned, 5>{0, 1, 2, 0xff, 0x7f}},
        {"Additional device status : 40 0 0 0", std::nullopt},
        {"Additional device state : 0 0 0 0 0", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDeviceStatus(c.line), c.status) << c.line;
}

std::vector<ScanRow> foundRows(int devices)
{
    std::vector<ScanRow> rows = {{"Multiplexer", "-", "-", "3A0B001234"}};
    for (int d = 1; d <= devices; ++d)
        rows.push_back({"Device", "TT" + std::to_string(d), "Loop device", "0F000000" + std::to_string(10 + d)});
    return rows;
}

TEST(MultiplexerScan, AddAllTakesTheMultiplexerAndFifteenDevices)
{
    ProjectRecord p;
    SetProjectDefaults(p);
    p.fileName = "/x/plant.prj";
    p.intercomPort = 5503;
    ASSERT_TRUE(addAllMuxDevices(p, foundRows(20)));
    EXPECT_EQ(p.deviceCount, 16);
    EXPECT_EQ(p.mode.str(), "MULTIPLEXOR");
    EXPECT_EQ(p.tagName.str(), "KFD2");
    EXPECT_EQ(p.selectedDevice, 0);
    EXPECT_EQ(p.saved, 0);
    EXPECT_EQ(p.open, 1);
    EXPECT_TRUE(p.fileName.empty());
    EXPECT_EQ(p.intercomPort, 5503);  // the rest of the project stays
    const HartDevice& mux = p.devices[0];
    EXPECT_EQ(mux.longAddress.str(), "3A0B001234");
    EXPECT_EQ(mux.deviceType.str(), "KFD2");
    EXPECT_EQ(mux.enable, 1);
    ASSERT_EQ(mux.commandCount, 1);
    EXPECT_EQ(mux.commands[0].commandNumber, 0);
    EXPECT_EQ(mux.commands[0].cycle, 5);
    EXPECT_EQ(mux.commands[0].pollFlag, 1);
    EXPECT_EQ(mux.commands[0].argCount, 0);
    const HartDevice& last = p.devices[15];
    EXPECT_EQ(last.deviceName.str(), "TT15");
    EXPECT_EQ(last.longAddress.str(), "0F00000025");
    EXPECT_EQ(last.deviceType.str(), "Generic");
    EXPECT_EQ(last.pollAddress, 0);
    EXPECT_EQ(last.enable, 1);
    ASSERT_EQ(last.commandCount, 2);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(last.commands[static_cast<size_t>(c)].commandNumber, 2 + c);
        EXPECT_EQ(last.commands[static_cast<size_t>(c)].cycle, 1);
        EXPECT_EQ(last.commands[static_cast<size_t>(c)].pollFlag, 1);
        EXPECT_EQ(last.commands[static_cast<size_t>(c)].writeFlag, 0);
        EXPECT_EQ(last.commands[static_cast<size_t>(c)].argCount, 0);
    }
}

TEST(MultiplexerScan, AddSelectedAndAnEmptyGrid)
{
    struct Case {
        std::vector<int> selected;
        std::vector<std::string> names;  // slots 1 on
    } cases[] = {
        {{0, 2, 5}, {"TT2", "TT5"}},  // row 0 is the multiplexer either way
        {{5, 2}, {"TT5", "TT2"}},     // in the grid's order of the selection
        {{}, {}},
        {{3, 99, -1}, {"TT3"}},
    };
    for (const Case& c : cases) {
        ProjectRecord p;
        ASSERT_TRUE(addSelectedMuxDevices(p, foundRows(6), c.selected));
        ASSERT_EQ(p.deviceCount, static_cast<int>(c.names.size()) + 1);
        EXPECT_EQ(p.devices[0].deviceType.str(), "KFD2");
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(p.devices[i + 1].deviceName.str(), c.names[i]);
    }
    std::vector<int> everyRow;
    for (int r = 0; r <= 20; ++r)
        everyRow.push_back(r);
    ProjectRecord capped;
    ASSERT_TRUE(addSelectedMuxDevices(capped, foundRows(20), everyRow));
    EXPECT_EQ(capped.deviceCount, 16);

    // No row: no multiplexer to take, the project stays as it was.
    ProjectRecord p;
    SetProjectDefaults(p);
    p.deviceCount = 1;
    p.devices[0].deviceName = "Mine";
    p.saved = 1;
    const std::vector<std::string> before = projectFileLines(p);
    EXPECT_FALSE(addAllMuxDevices(p, {}));
    EXPECT_FALSE(addSelectedMuxDevices(p, {}, {0}));
    EXPECT_EQ(projectFileLines(p), before);
    EXPECT_EQ(p.saved, 1);
}

// ---------------------------------------------------------------------------
// The operations

struct FakeClock : MuxClock {
    int64_t now = 1000000;
    std::vector<int> waits;
    int64_t nowMs() override { return now; }
    void wait(int ms) override
    {
        waits.push_back(ms);
        now += ms;
    }
};

struct FakeWindows : MultiplexerView {
    FakeDialogs& dialogs;
    explicit FakeWindows(FakeDialogs& d) : dialogs(d) {}
    std::optional<ScanDialogValues> scanAnswer = ScanDialogValues{"10.0.0.9", 19200};
    std::optional<RebuildValues> rebuildAnswer = RebuildValues{loops({0, 6, 15}), LoopSearch::StopAfterFirst};
    std::vector<std::string> scanDialogAddresses;
    std::optional<std::vector<ScanRow>> window;
    std::vector<std::vector<ScanRow>> shownRows;
    std::optional<ScanDialogValues> showScanDialog(const std::string& address) override
    {
        scanDialogAddresses.push_back(address);
        return scanAnswer;
    }
    void openScanWindow(const std::vector<ScanRow>& rows) override { window = rows; }
    std::optional<RebuildValues> showRebuildDialog() override { return rebuildAnswer; }
    std::unique_ptr<UserDialogs::Progress> openRebuildProgress(const std::string& title,
                                                              const std::string& message) override
    {
        dialogs.shown.push_back({"progress", message, title, UserDialogs::Icon::None, {}});
        return std::make_unique<FakeDialogs::RecordingProgress>(dialogs);
    }
    void showScanRows(const std::vector<ScanRow>& rows) override { shownRows.push_back(rows); }
};

const std::vector<std::string> deviceList = {"Multiplexer = 3A0B001234", "Device = 0F00000011,1,2,TT1,Boiler feed"};

struct Fixture {
    ScopedEnvironment environment;
    TempDir dir;
    TempDir comDir;
    DirectoryComPorts ports{comDir.path()};
    ProjectModel projects;
    InstallInfo info;
    FakeTools tools;
    FakeDialogs dialogs;
    FakeView view;
    FakeClock clock;
    FakeWindows windows{dialogs};
    ProjectSession session{projects.currentProject, info, tools, dialogs, view};
    TargetState target{"192.168.1.250", "192.168.1.250"};
    TargetOperations ops{projects, info, tools, dialogs, view, session, target, [](int) {}};
    RemoteComPort remote{tools, dialogs, ports};
    MultiplexerScan scan{projects, info, tools, dialogs, view, session, ops, target, remote, windows, clock};
    std::map<std::string, int> exitCodes;  // per program; 0 when not named
    int listFailures = 0;                  // loopscan -rdl runs that fail first
    std::vector<std::string> devtypeLines = {"Product   : KV3+", "Firmware  : KV3main-v3.0.1-linux",
                                             "Templates : kvxtemplates-v1.0.0-linux"};
    std::vector<std::vector<std::string>> statusReplies;  // loopscan -rads, in turn; the last one repeats

    Fixture()
    {
        environment.set("TMPDIR", dir.path());
        environment.set("ZK_SSH_PORT", "22");
        info.installPath = dir.path() + "inst/";
        info.firmwareVersion = "3.0.1";
        info.projectsDirectory = dir.path() + "PROJECTS";
        info.templatesDirectory = dir.path() + "inst/kvxtemplates";
        info.configurationDirectory = dir.path() + "inst/gatewaysetup";
        for (const char* sub : {"PROJECTS", "inst/kvxtemplates", "inst/gatewaysetup/INCLUDE",
                                "inst/gatewaysetup/ADDITIONAL", "inst/gatewaysetup/OUTPUT"})
            fs::create_directories(dir.path() + sub);
        comDir.write("COM1", "");
        tools.respond = [this](const ToolCommand& c) {
            ToolResult r;
            r.exitCode = exitCodes.count(c.program) ? exitCodes[c.program] : 0;
            if (c.program == "zkdevtype")
                r.lines = devtypeLines;
            if (c.program == "inifile" && r.exitCode == 0)  // the automatic map
                dir.write("inst/gatewaysetup/OUTPUT/" + c.outputFile, "INPUT,0000,NONE,INT16,SYS:OPERMODE,Mode,1\r\n");
            if (c.program == "loopscan" && c.args.size() == 2 && c.args[1] == "-rdl") {
                if (listFailures > 0) {
                    --listFailures;
                    r.exitCode = 3;
                } else {
                    r.lines = deviceList;
                }
            }
            if (c.program == "loopscan" && c.args.size() == 2 && c.args[1] == "-rads" && !statusReplies.empty()) {
                r.lines = statusReplies.front();
                if (statusReplies.size() > 1)
                    statusReplies.erase(statusReplies.begin());
            }
            return r;
        };
    }
    std::vector<std::string> runs() const { return gatewayToolRuns(tools); }
    int count(const std::string& run) const
    {
        std::vector<std::string> all = runs();
        return static_cast<int>(std::count(all.begin(), all.end(), run));
    }
    std::vector<std::string> projectFiles() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(info.projectsDirectory))
            out.push_back(e.path().filename().string());
        return out;
    }
};

TEST(MultiplexerScan, ScanBuildsTheBaseProjectAndListsTheDevices)
{
    Fixture f;
    f.windows.scanAnswer = ScanDialogValues{"10.0.0.9:2222", 19200};
    f.projects.currentProject.vcpPort = 7720;
    f.projects.currentProject.saved = 0;  // replaced without a question
    f.listFailures = 1;
    f.scan.ScanMultiplexer();
    EXPECT_EQ(f.windows.scanDialogAddresses, std::vector<std::string>{"192.168.1.250"});
    EXPECT_EQ(f.target.host, "10.0.0.9");
    EXPECT_EQ(f.target.text, "10.0.0.9:2222");
    EXPECT_EQ(platform::environment("ZK_SSH_PORT"), "2222");
    EXPECT_EQ(f.runs(), (std::vector<std::string>{
                            "zkvsp -g",
                            "zkdevtype 10.0.0.9",
                            "zkrestore 10.0.0.9|config",
                            "zkreboot 10.0.0.9|-s=60|-w|-a=1",
                            "zkvsp COM2|10.0.0.9|-p=7720",  // COM1 is there
                            "loopscan COM2|-rdl",
                            "loopscan COM2|-rdl",
                            "zkvsp COM2|-d",
                        }));
    EXPECT_EQ(f.clock.waits, (std::vector<int>{2000, 2000}));  // before the first try, after the failed one
    EXPECT_EQ(f.dialogs.trail(), (std::vector<std::string>{
                                     "progress Device managment: Base MUX config download .. Please wait",
                                     "progress message: Downloading Multiplexer base configuration",
                                     "progress message: Restarting the HART Gateway",
                                     "progress message: Querying Multiplexer ... Please wait",
                                     "progress closed: ",
                                 }));
    ASSERT_TRUE(f.windows.window.has_value());
    EXPECT_EQ(*f.windows.window, parseDeviceList(deviceList));
    const ProjectRecord& p = f.projects.currentProject;
    EXPECT_EQ(p.tagName.str(), "MUX Empty");
    EXPECT_EQ(p.baudRate, 19200);
    EXPECT_EQ(p.vcpPort, 7720);
    EXPECT_EQ(p.fileName, f.info.projectsDirectory + "/MUXempty.prj");
    EXPECT_TRUE(f.projectFiles().empty());  // the base project's files are gone
    // The configuration that went to the gateway was the base project's.
    EXPECT_NE(f.dir.read("inst/gatewaysetup/INCLUDE/ct.ini").find("MUX Empty"), std::string::npos);
}

TEST(MultiplexerScan, ScanStopsWithItsMessageAndLeavesNoTunnel)
{
    struct Case {
        const char* name;
        std::function<void(Fixture&)> arrange;
        std::string message;
    } cases[] = {
        {"no Connect package", [](Fixture& f) { f.exitCodes["zkvsp"] = -1; }, noConnectScanMessage},
        {"bad address", [](Fixture& f) { f.windows.scanAnswer->address = "10.0.0.9;reboot"; }, badTargetMessage},
        {"no gateway", [](Fixture& f) { f.exitCodes["zkdevtype"] = -1; },
         "Could not connect to KV3, check IP address and network connection"},
        {"two lines", [](Fixture& f) { f.devtypeLines.resize(2); }, "Could not determine KV3 type, unable to proceed"},
        {"no firmware", [](Fixture& f) { f.devtypeLines[1] = "Firmware  : KV3main-v-linux"; },
         "Could not determine KV3 Firmware version (zkdevtype format error), unable to proceed"},
        {"no templates", [](Fixture& f) { f.devtypeLines[2] = "Templates : v"; },
         "Could not determine KV3 Templates (zkdevtype format error), unable to proceed"},
        {"other firmware", [](Fixture& f) { f.devtypeLines[1] = "Firmware  : KV3main-v3.0.2-linux"; },
         "The firmware installed on the KV3 is not compatible with this version of KVx Software Suite. Before you "
         "can configure your device you must update the firmware using the 'Update Firmware' option under the "
         "'Target' menu"},
        {"upload fails", [](Fixture& f) { f.exitCodes["zkrestore"] = 4; },
         "Failed to upload configuration files to KV3 - (zkrestore returned 4).\n"
         "Check IP address, Power and Network connection"},
        {"reboot fails", [](Fixture& f) { f.exitCodes["zkreboot"] = 1; }, "ERROR : Failed to reboot KV3"},
        {"no free name", [](Fixture& f) { for (int n = 2; n <= 19; ++n) f.comDir.write("COM" + std::to_string(n), ""); },
         noFreeComPortMessage},
        {"no tunnel", [](Fixture& f) { f.exitCodes["zkvsp"] = 1; }, createVspFailedMessage},
        {"no multiplexer", [](Fixture& f) { f.listFailures = 3; }, noMultiplexerMessage},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.arrange(f);
        f.scan.ScanMultiplexer();
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{c.message}) << c.name;
        EXPECT_FALSE(f.windows.window.has_value()) << c.name;
        // A progress dialog is closed before its message.
        std::vector<std::string> trail = f.dialogs.trail();
        auto opened = std::find_if(trail.begin(), trail.end(), [](const std::string& s) { return s.rfind("progress ", 0) == 0; });
        if (opened != trail.end()) {
            EXPECT_EQ(trail[trail.size() - 2], "progress closed: ") << c.name;
        }
        EXPECT_EQ(f.count("zkvsp COM2|10.0.0.9|-p=772") - (c.message == createVspFailedMessage ? 1 : 0),
                  f.count("zkvsp COM2|-d"))
            << c.name;
        EXPECT_TRUE(f.projectFiles().empty()) << c.name;
    }
    Fixture f;
    f.listFailures = 3;
    f.scan.ScanMultiplexer();
    EXPECT_EQ(f.count("loopscan COM2|-rdl"), 3);
    EXPECT_EQ(f.clock.waits, (std::vector<int>{2000, 2000, 2000, 2000}));
}

TEST(MultiplexerScan, RebuildPollsUntilTheMultiplexerIsDone)
{
    Fixture f;
    f.target.host = "10.0.0.9";
    f.statusReplies = {{"Additional device status : 40 0 0 0 0"}, {}, {"Additional device status : 0 0 0 0 0"}};
    f.scan.RebuildLoops();
    EXPECT_EQ(f.runs(), (std::vector<std::string>{
                            "zkvsp COM2|10.0.0.9|-p=772",
                            "loopscan COM2|-wm=1|-wrl=1:1|-wmm=1|-wlm=1|-rl=32833",
                            "loopscan COM2|-rads",
                            "loopscan COM2|-rads",
                            "loopscan COM2|-rads",
                            "loopscan COM2|-rdl",
                            "zkvsp COM2|-d",
                        }));
    EXPECT_EQ(f.clock.waits, (std::vector<int>{2000, 1000, 1000}));
    EXPECT_EQ(f.dialogs.trail(), (std::vector<std::string>{
                                     "progress Multiplexer Status: Instructing multiplexer to rebuild its loops - "
                                     "please wait",
                                     "progress message: Waiting for multiplexer to complete rebuild ..",
                                     "progress message: Checking multiplexer for discovered devices ..",
                                     "progress closed: ",
                                 }));
    EXPECT_EQ(f.windows.shownRows, (std::vector<std::vector<ScanRow>>{{}, parseDeviceList(deviceList)}));

    // CANCEL: nothing runs.
    Fixture cancelled;
    cancelled.windows.rebuildAnswer.reset();
    cancelled.scan.RebuildLoops();
    EXPECT_TRUE(cancelled.tools.runs.empty());
    EXPECT_TRUE(cancelled.dialogs.shown.empty());
}

TEST(MultiplexerScan, StuckRebuildGivesUpAndRemovesTheTunnel)
{
    // All sixteen loops, address 0 only: 21 seconds estimated, so the poll gives
    // up once 123 seconds have passed.
    Fixture f;
    f.target.host = "10.0.0.9";
    f.windows.rebuildAnswer = RebuildValues{allLoops, LoopSearch::AddressZero};
    f.statusReplies = {{"Additional device status : 40 0 0 0 0"}};
    f.scan.RebuildLoops();
    EXPECT_EQ(f.count("loopscan COM2|-rads"), 124);  // at 0, 1, ... 123 seconds
    EXPECT_EQ(f.clock.waits.size(), 1u + 123u);
    EXPECT_EQ(f.count("zkvsp COM2|-d"), 1);
    EXPECT_EQ(f.runs().back(), "zkvsp COM2|-d");
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{rebuildTimeoutText(123)});
    std::vector<std::string> trail = f.dialogs.trail();
    EXPECT_EQ(trail[trail.size() - 2], "progress closed: ");
    EXPECT_TRUE(f.windows.shownRows.empty());  // the grid keeps what it showed

    // A multiplexer that never answers the status at all is given up the same way.
    Fixture silent;
    silent.exitCodes["loopscan"] = 0;
    silent.windows.rebuildAnswer = RebuildValues{loops({}), LoopSearch::StopAfterFirst};  // 8 s: 84 s
    silent.scan.RebuildLoops();
    EXPECT_EQ(silent.count("loopscan COM2|-rads"), 85);
    EXPECT_EQ(silent.dialogs.messages(), std::vector<std::string>{rebuildTimeoutText(84)});
    EXPECT_EQ(silent.count("zkvsp COM2|-d"), 1);
}

TEST(MultiplexerScan, RebuildStopsWithItsMessage)
{
    struct Case {
        const char* name;
        std::function<void(Fixture&)> arrange;
        std::string message;
        int removed;
    } cases[] = {
        {"no free name", [](Fixture& f) { for (int n = 2; n <= 19; ++n) f.comDir.write("COM" + std::to_string(n), ""); },
         noFreeComPortMessage, 0},
        {"no tunnel", [](Fixture& f) { f.exitCodes["zkvsp"] = 1; }, createVspFailedMessage, 0},
        {"rebuild refused", [](Fixture& f) { f.exitCodes["loopscan"] = 2; }, rebuildStartFailedMessage, 1},
        {"no device list", [](Fixture& f) { f.listFailures = 3; }, noMultiplexerMessage, 1},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.target.host = "10.0.0.9";
        f.statusReplies = {{"Additional device status : 0 0 0 0 0"}};
        c.arrange(f);
        f.scan.RebuildLoops();
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{c.message}) << c.name;
        std::vector<std::string> trail = f.dialogs.trail();
        EXPECT_EQ(trail[trail.size() - 2], "progress closed: ") << c.name;
        EXPECT_EQ(f.count("zkvsp COM2|-d"), c.removed) << c.name;
    }
}

}  // namespace
