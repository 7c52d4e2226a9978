// gatewaysetup's part of the road: what the README's sections have the user do in
// its window, through the program's core, as the program starts (the registry
// settings file, the documents directory and the installation that the script
// made) and with the script's search path, so that every tool and program is the
// one the scripts built. The dialogs answer as the README's user does. The
// programs that gatewaysetup starts are this driver again (PcRoadDriver.cpp); their
// reports come back through ROAD_WORK.
//
//   ROAD_STEP=mux        "Remote COM port and multiplexer scan": a project with the
//                        README's Virtual Serial Port, Multiplexer > Scan, Rebuild
//                        Loops (every loop, devices with address 0 only), Add All;
//                        then Remote > Remote COM port settings, left with OK
//   ROAD_STEP=configure  "Configuring the demo gateway from gatewaysetup": a project
//                        of the demo's field device on the README's ports, Configure,
//                        Reboot, View live data, Load From KV3 and Save As, User
//                        defined Map, Import Map from KV3, Edit the Modbus Map,
//                        Change Network Settings (a change and a Reboot in
//                        netlocator), and a Reboot on a target entry with an SSH
//                        port the host does not have
//   ROAD_STEP=again      the script started again on the same demo run, after the
//                        configuration: its projects and netlocator's change are there
//
// ROAD_OPTIONS holds the README's ports as "<Virtual Serial Port> <Modbus TCP/IP>
// <Modbus Encapsulated> <Intercom>" (only the first for the scan); ROAD_TAG the tag
// name given to Configure.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Launchers.h"
#include "ModbusMapMenu.h"
#include "MultiplexerScan.h"
#include "Options.h"
#include "PcLayerFakes.h"
#include "PcRoad.h"
#include "ProjectEditing.h"
#include "ProjectSession.h"
#include "RemoteComPort.h"
#include "TargetOperations.h"
#include "TextFile.h"

namespace {

namespace fs = std::filesystem;
using pcroad::env;
using pcroad::words;

struct View : ProjectView {
    void refreshControls() override {}
    void showSettingsPanel() override {}
};

// The documents directory as the toolkit finds it: XDG_DOCUMENTS_DIR of the
// user-dirs file in XDG_CONFIG_HOME.
std::string documentsDirectory()
{
    std::vector<std::string> lines;
    textfile::readLines(env("XDG_CONFIG_HOME") + "/user-dirs.dirs", lines);
    for (const std::string& line : lines)
        if (line.rfind("XDG_DOCUMENTS_DIR=\"", 0) == 0 && line.size() > 20 && line.back() == '"')
            return line.substr(19, line.size() - 20);
    return "";
}

// The program as its start-up leaves it, on the target of its "-a=" option.
struct Program {
    RegistryFile registry;
    ProcessToolRunner tools;
    FakeDialogs dialogs;
    View view;
    ProjectModel projects;
    InstallInfo info;
    TargetState target;
    std::unique_ptr<ProjectSession> session;
    std::unique_ptr<TargetOperations> operations;
    std::unique_ptr<ModbusMapMenu> modbus;
    std::string documents;

    Program()
    {
        documents = documentsDirectory();
        const InstallLoad load = LoadInstallInfo(registry, tools, dialogs, documents, info);
        EXPECT_EQ(load, InstallLoad::Ok) << messages();
        target.host = target.text = pcroad::initialAddress;
        ProjectRecord& project = projects.currentProject;
        session = std::make_unique<ProjectSession>(project, info, tools, dialogs, view);
        operations = std::make_unique<TargetOperations>(projects, info, tools, dialogs, view, *session, target,
                                                        [](int) {});
        modbus = std::make_unique<ModbusMapMenu>(project, info, tools, dialogs, view, *session, target,
                                                 *operations, documents);
    }
    ProjectRecord& project() { return projects.currentProject; }
    std::string messages() const
    {
        std::string out;
        for (const std::string& m : dialogs.messages())
            out += "[" + m + "] ";
        return out;
    }
    /// Project > New under the name, and Target > Options with the ports given in
    /// the dialog's order (the others as they are).
    void newProject(const std::string& name, const std::vector<std::string>& ports)
    {
        dialogs.paths = {info.projectsDirectory + "/" + name};
        session->NewProject();
        OptionsFields fields = optionsFields(project());
        for (size_t i = 0; i < ports.size() && i < fields.ports.size(); ++i)
            fields.ports[i] = ports[i];
        applyOptions(project(), fields);
        closeOptions(project());
    }
    /// Runs a program as the menu does and waits up to seconds for its report.
    std::vector<std::string> launched(const std::string& name, int seconds, const std::function<void()>& start)
    {
        const std::string report = env("ROAD_WORK") + "/" + name + ".report";
        fs::remove(report);
        setenv("ROAD_REPORT", report.c_str(), 1);
        start();
        unsetenv("ROAD_REPORT");
        return pcroad::awaitReport(report, seconds);
    }
};

struct MuxWindows : MultiplexerView, MuxClock {
    explicit MuxWindows(UserDialogs& shownOver) : dialogs(shownOver) {}
    UserDialogs& dialogs;
    std::string address;
    std::vector<ScanRow> rows;
    bool opened = false;
    std::optional<ScanDialogValues> showScanDialog(const std::string&) override
    {
        return ScanDialogValues{address, 9600};
    }
    void openScanWindow(const std::vector<ScanRow>& shown) override
    {
        opened = true;
        rows = shown;
    }
    // Every loop, "Search only for devices with address 0".
    std::optional<RebuildValues> showRebuildDialog() override
    {
        RebuildValues values;
        values.loops.fill(true);
        values.method = LoopSearch::AddressZero;
        return values;
    }
    std::unique_ptr<UserDialogs::Progress> openRebuildProgress(const std::string& title,
                                                               const std::string& message) override
    {
        return dialogs.openProgress(title, message);
    }
    void showScanRows(const std::vector<ScanRow>& shown) override { rows = shown; }
    int64_t nowMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void wait(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// The host's record of its gateway, "<pid> <start time>": a new one names a new process.
std::string gatewayRecord()
{
    std::vector<std::string> lines;
    textfile::readLines(env("KV3_HOSTS") + "/127.0.0.1/gateway.pid", lines);
    return lines.empty() ? "" : lines[0];
}

TEST(PcRoad, MultiplexerScan)
{
    Program p;
    const std::vector<std::string> ports = words(env("ROAD_OPTIONS"));
    ASSERT_EQ(ports.size(), 1u) << "the README's Virtual Serial Port of the scan";
    p.newProject("scan.prj", ports);
    p.session->SaveProject();
    ASSERT_EQ(p.messages(), "");

    const std::string demoGateway = gatewayRecord();
    ASSERT_FALSE(demoGateway.empty());
    DirectoryComPorts comPorts;
    RemoteComPort remote(p.tools, p.dialogs, comPorts);
    MuxWindows windows(p.dialogs);
    windows.address = pcroad::initialAddress;
    MultiplexerScan scan(p.projects, p.info, p.tools, p.dialogs, p.view, *p.session, *p.operations, p.target,
                         remote, windows, windows);
    // The tunnel lives only while loopscan runs.
    auto expectNoTunnel = [] {
        for (const auto& entry : fs::directory_iterator(env("KV3_COM_DIR")))
            ADD_FAILURE() << "left in the COM directory: " << entry.path();
    };
    const ScanRow multiplexer{"Multiplexer", "-", "-", "204D000101"};
    const ScanRow tt201{"Device", "TT201", "Temperature, main", "2A0B000011"};
    const ScanRow pt301{"Device", "PT301", "Pressure", "2A0B000012"};
    scan.ScanMultiplexer();
    EXPECT_EQ(p.messages(), "");
    ASSERT_TRUE(windows.opened);
    EXPECT_EQ(windows.rows,
              (std::vector<ScanRow>{multiplexer, tt201, pt301, {"Device", "FT501", "Flow", "2A0B000013"}}));
    // The bad- files left the demo's gateway as it ran, with its loop and tunnel.
    EXPECT_EQ(gatewayRecord(), demoGateway);
    EXPECT_EQ(kill(std::stoi(demoGateway), 0), 0);
    expectNoTunnel();

    // Rebuild Loops: FT501, at polling address 2, is found no more.
    scan.RebuildLoops();
    EXPECT_EQ(p.messages(), "");
    EXPECT_EQ(windows.rows, (std::vector<ScanRow>{multiplexer, tt201, pt301}));
    expectNoTunnel();

    scan.AddAllMuxDevices(windows.rows);
    EXPECT_EQ(p.project().mode.str(), "MULTIPLEXOR");
    ASSERT_EQ(p.project().deviceCount, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p.project().devices[i].longAddress.str(), windows.rows[i].address) << "device " << i;
}

// The Remote dialog, left with OK as it opened.
struct RemoteDialogOk : RemoteDialogView {
    std::vector<RemoteDialogValues> shown;
    std::optional<RemoteDialogValues> showRemoteDialog(const RemoteDialogValues& values) override
    {
        shown.push_back(values);
        return values;
    }
};

ToolResult runTool(Program& p, const std::string& program, const std::vector<std::string>& args)
{
    ToolCommand command;
    command.program = program;
    command.args = args;
    command.output = ToolCommand::Output::Capture;
    return p.tools.run(command);
}

TEST(PcRoad, RemoteComPortOfTheDemo)
{
    Program p;
    const std::vector<std::string> ports = words(env("ROAD_OPTIONS"));
    ASSERT_EQ(ports.size(), 1u) << "the README's Virtual Serial Port";
    p.newProject("remote.prj", ports);
    p.session->SaveProject();
    ASSERT_EQ(p.messages(), "");

    // No virtual COM port yet: the first free name is made at once, for the
    // suite's default address, which the demo's host table names too.
    DirectoryComPorts comPorts;
    RemoteComPort remote(p.tools, p.dialogs, comPorts);
    RemoteDialogOk dialog;
    remote.RemoteComPortSettings(p.project(), dialog);
    EXPECT_EQ(p.messages(), "");
    ASSERT_EQ(dialog.shown.size(), 1u);
    const RemoteDialogValues& shown = dialog.shown[0];
    ASSERT_FALSE(shown.comNames.empty());
    EXPECT_EQ(shown.comNames.front(), "COM1");
    EXPECT_EQ(shown.comNames[static_cast<size_t>(shown.selection)], "COM1");
    EXPECT_EQ(shown.address, defaultVspAddress);
    EXPECT_EQ(shown.port, ports[0]);

    // OK made it again as it was: the demo's modem tunnel behind COM1, through which
    // HART software reaches the demo's loop.
    const ToolResult current = runTool(p, "zkvsp", {"-g"});
    ASSERT_EQ(current.lines.size(), 1u);
    EXPECT_EQ(current.lines[0], "COM1 " + std::string(defaultVspAddress) + ":" + ports[0] + " connected");
    const ToolResult listed = runTool(p, "loopscan", {"COM1", "-rdl"});
    EXPECT_EQ(listed.exitCode, 0);
    ASSERT_FALSE(listed.lines.empty());
    EXPECT_EQ(listed.lines[0], "Multiplexer = 204D000101");
    EXPECT_EQ(runTool(p, "zkvsp", {"-d"}).exitCode, 0);
    EXPECT_TRUE(fs::is_empty(env("KV3_COM_DIR")));
}

// Waits until the livemonitor that View live data started reports; its report.
std::vector<std::string> viewLiveData(Program& p)
{
    return p.launched("livemonitor", 60, [&] {
        p.dialogs.texts = {pcroad::initialAddress};
        ViewLiveData(p.info, p.tools, p.dialogs, p.target);
    });
}

TEST(PcRoad, ConfigureTheDemoGateway)
{
    Program p;
    const std::string address = pcroad::initialAddress;
    const std::string tag = env("ROAD_TAG");
    const std::vector<std::string> ports = words(env("ROAD_OPTIONS"));
    ASSERT_EQ(ports.size(), 4u) << "the README's four ports";

    // Project > New, the demo's field device (the first type at the proposed
    // address), the demo's ports in Target > Options, Save.
    p.newProject("demo.prj", ports);
    const std::string firstType = p.info.deviceTypes.count() ? p.info.deviceTypes.rows()[0].typeName : "";
    ASSERT_EQ(firstType, "Generic");
    DeviceEdit added = AddDevice(p.project(), {firstType, std::to_string(proposedPollAddress(p.project())), true, false});
    ASSERT_TRUE(added.changed) << added.message;
    p.session->SaveProject();
    ASSERT_EQ(p.messages(), "");

    // Target > Configure: zkreboot stops the demo's gateway and starts the
    // configured one, which takes over the demo's ports and its HART loop.
    p.dialogs.texts = {address, tag};
    p.operations->ConfigureDevice();
    ASSERT_EQ(p.dialogs.messages(), std::vector<std::string>{"Configuration Complete"}) << p.messages();
    const std::string configured = gatewayRecord();
    // The configuration brings the polling script that its start-up runs.
    ToolCommand list{"7za", {"l", "-slt", "config.bin"}, p.info.configurationDirectory + "/OUTPUT",
                     ToolCommand::Output::Capture, ""};
    const ToolResult listed = p.tools.run(list);
    EXPECT_NE(std::find(listed.lines.begin(), listed.lines.end(), "Path = hartpoll"), listed.lines.end())
        << "config.bin holds no hartpoll";

    // Target > Reboot.
    p.dialogs.shown.clear();
    p.dialogs.texts = {address};
    p.operations->RebootTarget();
    ASSERT_EQ(p.messages(), "");
    EXPECT_NE(gatewayRecord(), configured);

    // Target > View live data: livemonitor on the target, through intercom on the
    // port of the script's environment, which must be the configured one.
    std::vector<std::string> live = viewLiveData(p);
    ASSERT_FALSE(live.empty()) << "livemonitor did not start or did not report";
    EXPECT_EQ(pcroad::reportValue(live, "status"), "Connected");
    EXPECT_EQ(pcroad::reportValue(live, "product"), "KV3E");
    EXPECT_EQ(pcroad::reportValue(live, "name"), tag);
    EXPECT_NE(pcroad::reportValue(live, "version"), "") << "setvers of the start-up fills the firmware version";
    EXPECT_EQ(pcroad::reportValue(live, "config"), p.info.templatesVersion);
    EXPECT_EQ(pcroad::reportValue(live, "run"), "1");
    EXPECT_EQ(pcroad::reportValue(live, "error"), "None");
    EXPECT_EQ(pcroad::reportValue(live, "master"), "Primary");
    EXPECT_EQ(pcroad::reportValue(live, "devices"), "1");
    EXPECT_EQ(pcroad::reportValue(live, "online"), "ONLINE");
    EXPECT_GE(words(pcroad::reportValue(live, "pv")).size(), 3u) << "device 0's PV did not move";

    // Project > Load From KV3: the project comes back without a file name, and the
    // Modbus menu wants it saved first (Project > Save As).
    const std::vector<std::string> builtMap = p.project().mapLines;
    p.dialogs.shown.clear();
    p.dialogs.texts = {address};
    p.operations->LoadFromGateway();
    ASSERT_EQ(p.messages(), "");
    EXPECT_EQ(p.project().tagName.str(), tag);
    EXPECT_EQ(p.project().deviceCount, 1);
    EXPECT_EQ(p.project().mapLines, builtMap);
    EXPECT_TRUE(p.project().fileName.empty());
    p.modbus->EnableUserMap(true);
    EXPECT_EQ(p.dialogs.messages(), std::vector<std::string>{"The current project has no name as it has not yet "
                                                             "been saved.\nYou must save this project first"});
    p.dialogs.shown.clear();
    p.dialogs.paths = {p.info.projectsDirectory + "/loaded.prj"};
    p.session->SaveProjectAs();
    ASSERT_EQ(p.project().fileName, p.info.projectsDirectory + "/loaded.prj");

    // Modbus > User defined Map, Import Map from KV3: the map the gateway serves.
    p.dialogs.answers = {true};
    p.modbus->EnableUserMap(true);
    ASSERT_EQ(p.project().automaticMap, 0);
    p.project().mapLines.clear();
    p.dialogs.texts = {address};
    p.modbus->ImportMapFromGateway();
    EXPECT_EQ(p.messages(), "");
    EXPECT_EQ(p.project().mapLines, builtMap);

    // Edit the Modbus Map: the editor starts on the JSON of inifile -db and
    // recexport and the project's map, and finds every register's tag.
    std::vector<std::string> editor = p.launched("regmapper", 0, [&] { p.modbus->EditModbusMap(); });
    EXPECT_EQ(p.messages(), "");
    ASSERT_FALSE(editor.empty()) << "the map editor did not start";
    EXPECT_EQ(pcroad::reportValue(editor, "parsed"), "1");
    EXPECT_EQ(pcroad::reportValue(editor, "swap"), "4");
    EXPECT_EQ(pcroad::reportValue(editor, "registry.path"), p.info.installPath);
    EXPECT_EQ(pcroad::reportValue(editor, "messages"), "");
    EXPECT_EQ(pcroad::reportValue(editor, "map.objects"), std::to_string(builtMap.size()));
    EXPECT_EQ(pcroad::reportValue(editor, "map.errors"), "0");
    EXPECT_EQ(p.project().mapLines, builtMap);

    // Target > Change Network Settings starts netlocator, which searches at once and
    // finds the gateways of the script's state file, the demo's among them; a change
    // of KV3-LAB to fixed settings rewrites its line, and Reboot on 127.0.0.1
    // restarts the demo gateway.
    const std::string beforeReboot = gatewayRecord();
    std::vector<std::string> state;
    ASSERT_TRUE(textfile::readLines(env("KV3_NET_STATE"), state)) << "the script gives netlocator no state file";
    setenv("ROAD_CHANGE", "192.168.1.20 192.168.1.30 255.255.255.0 192.168.1.254", 1);
    setenv("ROAD_REBOOT", address.c_str(), 1);
    std::vector<std::string> locator = p.launched("netlocator", 60, [&] { LaunchNetworkLocator(p.tools); });
    unsetenv("ROAD_CHANGE");
    unsetenv("ROAD_REBOOT");
    ASSERT_FALSE(locator.empty()) << "netlocator did not start";
    EXPECT_EQ(pcroad::reportValue(locator, "found"), std::to_string(state.size()));
    EXPECT_EQ(pcroad::reportValue(locator, "messages"), "");
    std::vector<std::string> devices;
    for (const std::string& line : locator)
        if (line.rfind("device=", 0) == 0)
            devices.push_back(line.substr(7));
    EXPECT_NE(std::find(devices.begin(), devices.end(),
                        "KV3-DEMO 00:1A:2B:00:00:01 127.0.0.1 255.0.0.0 127.0.0.254 127.0.0.254 Disabled"),
              devices.end())
        << "the search does not find the demo gateway";
    std::vector<std::string> changed;
    textfile::readLines(env("KV3_NET_STATE"), changed);
    EXPECT_NE(std::find(changed.begin(), changed.end(),
                        "KV3-LAB 00:1A:2B:00:00:02 192.168.1.30 255.255.255.0 192.168.1.254 192.168.1.1 Disabled"),
              changed.end())
        << "the change of KV3-LAB is not in the state file";
    EXPECT_EQ(devices, changed) << "the search after the change does not show the state file";
    EXPECT_NE(gatewayRecord(), beforeReboot) << "netlocator's Reboot started no gateway";

    // A target entry with the SSH port 2222, which the host does not have: the
    // tool fails as on a wrong port, and its call is logged with that port. The
    // port stays for every later entry, so this comes last.
    const std::string running = gatewayRecord();
    p.dialogs.shown.clear();
    p.dialogs.texts = {address + ":2222"};
    p.operations->RebootTarget();
    EXPECT_EQ(p.dialogs.messages(), std::vector<std::string>{"ERROR : Failed to reboot KV3"});
    EXPECT_EQ(gatewayRecord(), running);
    std::vector<std::string> calls;
    textfile::readLines(env("KV3_STANDIN_LOG"), calls);
    ASSERT_FALSE(calls.empty()) << "no tool call in " << env("KV3_STANDIN_LOG");
    EXPECT_EQ(calls.back().rfind("zkreboot\t", 0), 0u) << calls.back();
    EXPECT_NE(calls.back().find("\tZK_SSH_PORT=2222\targ=" + address + "\t"), std::string::npos) << calls.back();
}

// The configuration road's projects and netlocator's change of KV3-LAB, as that
// start of the script left them.
TEST(PcRoad, AnotherStartGoesOnWithTheDemoRun)
{
    Program p;
    for (const char* name : {"demo.prj", "loaded.prj"})
        EXPECT_TRUE(fs::exists(p.info.projectsDirectory + "/" + name)) << name;
    std::vector<std::string> state;
    ASSERT_TRUE(textfile::readLines(env("KV3_NET_STATE"), state)) << "the script gives netlocator no state file";
    EXPECT_NE(std::find(state.begin(), state.end(),
                        "KV3-LAB 00:1A:2B:00:00:02 192.168.1.30 255.255.255.0 192.168.1.254 192.168.1.1 Disabled"),
              state.end())
        << "the change of KV3-LAB is not in the state file";
}

}  // namespace
