// The road driver of the test that walks the README's PC road (pc_road.sh). The
// road's ninja links it in place of the window programs gatewaysetup, livemonitor,
// regmapper and netlocator, so that the demo scripts and the README's commands
// start it where they start those programs: with their search path, environment,
// working directory and arguments. By the name it was started under, it does
// through that program's core what the user does in its window:
//
//   gatewaysetup  the project road of the step named by ROAD_STEP (PcRoadSteps.cpp)
//   livemonitor   the poll cycle on -a=<address> until the gateway panel is filled
//                 (a value in every field) and device 0's PV has moved; with
//                 ROAD_LIVEMONITOR=database also the Database page and one Inspect
//                 write (ROAD_INSPECT=<name>=<value>)
//   regmapper     the editor's start-up on its command line: the database JSON,
//                 the map file and its validation
//   netlocator    the search at start; with ROAD_CHANGE="<address> <new address>
//                 <netmask> <gateway>" the change of that gateway to fixed settings,
//                 with ROAD_REBOOT=<address> then the reboot of that one
//
// What it saw goes to the report named by ROAD_REPORT, one "key=value" line each,
// ended by "done"; it ends with 0 when what it saw is what the road promises.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "CommandLine.h"
#include "MapEditor.h"
#include "MapFile.h"
#include "NetLocator.h"
#include "PageTexts.h"
#include "PcRoad.h"
#include "Platform.h"
#include "PollCycle.h"
#include "TagTable.h"
#include "TextFile.h"
#include "Validation.h"

namespace pcroad {

std::string env(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

void report(const std::string& key, const std::string& value)
{
    const std::string line = key == "done" ? "done\n" : key + "=" + value + "\n";
    const std::string path = env("ROAD_REPORT");
    if (path.empty()) {
        std::cout << line << std::flush;
        return;
    }
    std::ofstream(path, std::ios::app) << line;
}

std::vector<std::string> awaitReport(const std::string& path, int seconds)
{
    for (int i = 0; i <= seconds * 10; ++i) {
        std::vector<std::string> lines;
        if (textfile::readLines(path, lines) && !lines.empty() && lines.back() == "done")
            return lines;
        if (i < seconds * 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

std::string reportValue(const std::vector<std::string>& lines, const std::string& key)
{
    for (const std::string& line : lines)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::string initialAddress;

std::string addressOption(const std::vector<std::string>& args)
{
    for (const std::string& a : args)
        if (a.rfind("-a=", 0) == 0)
            return a.substr(3);
    return "";
}

namespace {

uint32_t now()
{
    return static_cast<uint32_t>(std::time(nullptr));
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : " ") + p;
    return out;
}

// One Inspect write: the row named as the grid shows it, and the value typed.
struct InspectWrite {
    std::string name, value;
    bool sent = false;
    bool readBack = false;
};

// The Device info page's text of a device tag.
std::string fieldText(const DeviceTexts& texts, const std::string& suffix)
{
    for (size_t i = 0; i < deviceFields.size(); ++i)
        if (suffix == deviceFields[i].suffix)
            return texts.values[i];
    return "";
}

std::optional<InspectWrite> inspectRequest()
{
    const std::string text = env("ROAD_INSPECT");
    const size_t eq = text.rfind('=');
    if (eq == std::string::npos)
        return std::nullopt;
    return InspectWrite{text.substr(0, eq), text.substr(eq + 1)};
}

}  // namespace

int liveMonitor(const std::vector<std::string>& args)
{
    std::string address = addressOption(args);
    if (address.empty())
        address = "192.168.1.250";
    const bool database = env("ROAD_LIVEMONITOR") == "database";
    std::optional<InspectWrite> inspect = database ? inspectRequest() : std::nullopt;

    PollCycle cycle;
    ProcessToolRunner tools;
    TagDatabase pages;
    pages.pagesShown = database;  // the right double-click on the notebook
    std::vector<std::string> pvs;  // device 0's PV texts, each new one
    GatewayTexts gateway;
    std::string online;
    bool connected = false;
    // The window's one-shot timer: a tick, then a second.
    for (int tick = 0; tick < 30; ++tick) {
        if (cycle.tick(address).updated) {
            connected = true;
            ClientTagValues values(cycle.client());
            gateway = gatewayTexts(values, true);
            const DeviceTexts device = deviceTexts(values, 0);
            online = fieldText(device, "ONLINE");
            const std::string pv = fieldText(device, "PV");
            if (pvs.empty() || pvs.back() != pv)
                pvs.push_back(pv);
            if (database) {
                pages.read(tools, cycle, address, now());
                if (inspect && !inspect->sent && !pages.records.empty()) {
                    pages.addToInspect(inspect->name);
                    if (std::optional<ToolCommand> store = pointstoreCommand(address, inspect->name, inspect->value))
                        report("inspect.exit", std::to_string(tools.run(*store).exitCode));
                    inspect->sent = true;
                } else if (inspect && inspect->sent) {
                    for (size_t i : pages.inspect)
                        inspect->readBack = inspect->readBack || pages.records[i].value == inspect->value;
                }
            }
        }
        const bool moved = pvs.size() >= 3;
        if (moved && (!inspect || inspect->readBack))
            break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    // The gateway panel on the left, from top to bottom.
    const std::vector<std::pair<const char*, const std::string*>> panel = {
        {"product", &gateway.productType},     {"name", &gateway.deviceName},
        {"version", &gateway.firmwareVersion}, {"config", &gateway.configVersion},
        {"serial", &gateway.serialNumber},     {"run", &gateway.runStatus},
        {"error", &gateway.errorStatus},       {"master", &gateway.masterType}};
    report("status", cycle.statusText());
    bool filled = true;
    for (const auto& [key, text] : panel) {
        report(key, *text);
        filled = filled && !text->empty() && *text != "-";
    }
    report("devices", std::to_string(cycle.maxDevices()));
    report("online", online);
    report("pv", joined(pvs));
    bool ok = connected && cycle.statusText() == "Connected" && filled && pvs.size() >= 3 && online == "ONLINE";
    if (database) {
        const TagTableRecord* pv = nullptr;
        for (const TagTableRecord& r : pages.records)
            if (r.name == "L0D0:PV")
                pv = &r;
        report("records", std::to_string(pages.records.size()));
        report("pv.modbus", pv ? pv->modbus : "");
        report("inspect", inspect ? inspect->name + "=" + inspect->value : "");
        report("inspect.shown", inspect && inspect->readBack ? "1" : "0");
        ok = ok && pv && !pv->modbus.empty() && inspect && inspect->readBack;
    }
    report("done", "");
    return ok ? 0 : 1;
}

namespace {

struct EditorWindow : regmapper::EditorDialogs {
    std::vector<std::string> messages;
    void message(const std::string& text, const std::string&) override { messages.push_back(text); }
    bool askYesNo(const std::string& text, const std::string&) override
    {
        messages.push_back(text);
        return false;
    }
    int editRegister(regmapper::RegisterEditorRules&) override { return 0; }
    int searchAndReplace(std::string&, std::string&) override { return 0; }
    std::optional<std::string> chooseFileToSave(const SaveRequest&) override { return std::nullopt; }
};

}  // namespace

int regMapper(const std::vector<std::string>& args)
{
    const regmapper::CommandLineResult line = regmapper::parseCommandLine(args);
    report("parsed", line.parsed ? "1" : "0");
    RegistryFile registry;
    const std::string path =
        registry.value(SettingsStore::Hive::CurrentUser, "Software\\QOV SYSTEMS LTD\\KVX Software Suite", "Path")
            .value_or("");
    report("registry.path", path);
    EditorWindow window;
    regmapper::MapEditor editor(window);
    editor.initRegisterMap(line.values);
    std::vector<std::string> mapLines, given;
    textfile::readLines(line.values.modbusPath, mapLines);
    for (const std::string& l : mapLines)
        if (!l.empty())
            given.push_back(l);
    const size_t objects = regmapper::mapFileLines(editor.space).size();
    const long errors = regmapper::countErrors(editor.space);
    report("json", line.values.jsonPath);
    report("json.items", std::to_string(editor.db.items.size()));
    report("map", line.values.modbusPath);
    report("map.lines", std::to_string(given.size()));
    report("map.objects", std::to_string(objects));
    report("map.errors", std::to_string(errors));
    report("swap", std::to_string(line.values.swap));
    report("messages", joined(window.messages));
    report("done", "");
    return line.parsed && !path.empty() && window.messages.empty() && editor.db.complete && !given.empty() &&
                   objects == given.size() && errors == 0
               ? 0
               : 1;
}

namespace {

struct DeviceGrid : netlocator::DeviceView {
    std::string status;
    int selected = -1;
    void clearDevices() override {}
    void showDevice(int, const Device&) override {}
    void showStatus(netlocator::Rgb, const std::string& text) override { status = text; }
    void selectRow(int row) override { selected = row; }
    int firstSelectedRow() const override { return selected; }
};

// The network-setting dialog, left with the settings given (none: Cancel).
struct SettingsEntry : netlocator::SettingsDialog {
    std::optional<netlocator::NetworkSettings> typed;
    std::optional<netlocator::NetworkSettings> ask(const netlocator::NetworkSettings&) override { return typed; }
};

struct Messages : UserDialogs {
    std::vector<std::string> shown;
    void message(const std::string& text, const std::string&, Icon) override { shown.push_back(text); }
    bool askYesNo(const std::string& text, const std::string&, Icon) override
    {
        shown.push_back(text);
        return false;
    }
    std::optional<std::string> chooseFileToSave(const FileRequest&) override { return std::nullopt; }
    std::optional<std::string> chooseFileToOpen(const FileRequest&) override { return std::nullopt; }
    std::optional<std::string> askText(const TextRequest&) override { return std::nullopt; }
};

// A click on the grid row of the gateway with that address; false when none shows it.
bool selectGateway(const netlocator::NetLocator& locator, DeviceGrid& grid, const std::string& address)
{
    const std::vector<Device>& found = locator.devices();
    for (size_t row = 0; row < found.size(); ++row)
        if (found[row][COL_ADDRESS] == address) {
            grid.selectRow(static_cast<int>(row));
            return true;
        }
    return false;
}

}  // namespace

int netLocator(const std::vector<std::string>&)
{
    ProcessToolRunner tools;
    Messages dialogs;
    DeviceGrid grid;
    SettingsEntry settings;
    netlocator::NetLocator locator(tools, dialogs, grid, settings, [](int) {});
    locator.SearchDevices();
    bool ok = true;
    if (const std::vector<std::string> change = words(env("ROAD_CHANGE")); change.size() == 4) {
        settings.typed = netlocator::NetworkSettings{false, change[1], change[2], change[3]};
        ok = selectGateway(locator, grid, change[0]);
        if (ok)
            locator.ChangeNetworkSettings();
    }
    if (const std::string reboot = env("ROAD_REBOOT"); !reboot.empty()) {
        ok = ok && selectGateway(locator, grid, reboot);
        if (ok)
            locator.RebootDevice();
    }
    report("status", grid.status);
    report("found", std::to_string(locator.foundCount()));
    for (const Device& d : locator.devices())
        report("device", joined(std::vector<std::string>(d.begin(), d.end())));
    report("messages", joined(dialogs.shown));
    report("done", "");
    return ok && dialogs.shown.empty() ? 0 : 1;
}

}  // namespace pcroad

int main(int argc, char** argv)
{
    const std::string name = platform::namePart(argv[0]);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (name == "livemonitor")
        return pcroad::liveMonitor(args);
    if (name == "regmapper")
        return pcroad::regMapper(args);
    if (name == "netlocator")
        return pcroad::netLocator(args);
    // gatewaysetup: the cases of the step.
    pcroad::initialAddress = pcroad::addressOption(args);
    testing::InitGoogleTest(&argc, argv);
    const std::string step = pcroad::env("ROAD_STEP");
    GTEST_FLAG_SET(filter, step == "mux"     ? "PcRoad.MultiplexerScan:PcRoad.RemoteComPortOfTheDemo"
                           : step == "again" ? "PcRoad.AnotherStartGoesOnWithTheDemoRun"
                                             : "PcRoad.ConfigureTheDemoGateway");
    return RUN_ALL_TESTS();
}
