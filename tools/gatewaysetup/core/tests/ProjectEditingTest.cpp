// Editing the project in the window: list texts, device and command rules, the
// settings handlers and the state of the controls and menus, as tables.

#include <gtest/gtest.h>

#include "ProjectEditing.h"

namespace {

ProjectRecord newProject()
{
    ProjectRecord r;
    SetProjectDefaults(r);
    return r;
}

DeviceDialogValues dialog(const std::string& address, const std::string& type = "Generic", bool polled = true,
                          bool automatic = false)
{
    return {type, address, polled, automatic};
}

TEST(ProjectEditing, DeviceListTexts)
{
    ProjectRecord r = newProject();
    r.deviceCount = 4;
    r.devices[0] = {};
    r.devices[0].pollAddress = 7;
    r.devices[0].deviceName = "TT101";
    r.devices[0].deviceType = "T1";
    r.devices[0].enable = 1;
    r.devices[1].pollAddress = 12;
    r.devices[1].deviceType = "Generic";
    r.devices[1].enable = 0;
    r.devices[2].pollAddress = 0;
    r.devices[2].deviceType = "Generic";
    r.devices[2].enable = 2;
    r.devices[3].pollAddress = 5;
    r.devices[3].deviceType = "Level";
    r.devices[3].enable = 3;
    EXPECT_EQ(deviceListLines(r), (std::vector<std::string>{
                                      "#00 [07] TT101 : T1",
                                      "#01 [12]  : Generic  [DISABLED]",
                                      "#02 [00]  : Generic  [AUTO ADDR]",
                                      "#03 [05]  : Level  [AUTO ADDR]",
                                  }));
    r.mode = "MULTIPLEXOR";
    r.devices[0].longAddress = "0000000000";
    r.devices[1].longAddress = "1A2B3C4D5E";
    r.devices[2].longAddress = "12345";
    r.devices[3].longAddress = "";
    EXPECT_EQ(deviceListLines(r), (std::vector<std::string>{
                                      "#00 [0000000000] TT101 : T1",
                                      "#01 [1A2B3C4D5E]  : Generic  [DISABLED]",
                                      "#02 [     12345]  : Generic  [AUTO ADDR]",
                                      "#03 [          ]  : Level  [AUTO ADDR]",
                                  }));
}

TEST(ProjectEditing, CommandListTexts)
{
    ProjectRecord r = newProject();
    r.deviceCount = 1;
    HartDevice& d = r.devices[0];
    d.commandCount = 4;
    d.commands[0] = {9, {1, 2}, 2, 10, 1, 0};
    d.commands[1] = {3, {}, 0, 12345, 1, 0};
    d.commands[2] = {35, {7}, 1, 1, 1, 1};
    d.commands[3] = {48, {}, 0, 1, 0, 0};
    EXPECT_EQ(commandListLines(r, 0), (std::vector<std::string>{
                                          "CMD 009:01,02 - CYCLICAL READ 10   ",
                                          "CMD 003: - CYCLICAL READ 12345",
                                          "CMD 035:07 - WRITE ON TRIGGER",
                                          "CMD 048: - DISABLED",
                                      }));
    EXPECT_TRUE(commandListLines(r, 1).empty());
    EXPECT_TRUE(commandListLines(r, -1).empty());
}

TEST(ProjectEditing, AddingDevicesInAGatewayProject)
{
    ProjectRecord r = newProject();
    r.saved = 1;
    EXPECT_EQ(proposedPollAddress(r), 0);
    DeviceEdit e = AddDevice(r, dialog("0", "Generic", true, true));
    ASSERT_TRUE(e.changed);
    EXPECT_EQ(r.deviceCount, 1);
    EXPECT_EQ(r.saved, 0);
    EXPECT_EQ(r.selectedDevice, 0);
    const HartDevice& d0 = r.devices[0];
    EXPECT_EQ(d0.enable, 3);
    EXPECT_EQ(d0.deviceType.str(), "Generic");
    EXPECT_TRUE(d0.deviceName.empty());
    ASSERT_EQ(d0.commandCount, 2);
    EXPECT_EQ(d0.commands[0].commandNumber, 2);
    EXPECT_EQ(d0.commands[1].commandNumber, 3);
    EXPECT_EQ(d0.commands[1].cycle, 1);
    EXPECT_EQ(d0.commands[1].pollFlag, 1);
    EXPECT_EQ(d0.commands[2].commandNumber, -1);  // unused slots: -1
    EXPECT_EQ(d0.commands[2].cycle, -1);

    ASSERT_TRUE(AddDevice(r, dialog("2", "Level", false)).changed);
    EXPECT_EQ(r.devices[1].enable, 0);
    EXPECT_EQ(proposedPollAddress(r), 1);
    EXPECT_EQ(r.selectedDevice, 1);

    struct Refused {
        const char* address;
    } refused[] = {{"2"}, {"64"}, {"-1"}, {"abc"}, {""}, {"1 "}};
    for (const Refused& c : refused) {
        DeviceEdit edit = AddDevice(r, dialog(c.address));
        EXPECT_FALSE(edit.changed) << c.address;
        EXPECT_EQ(edit.message, addressInUseMessage) << c.address;
        EXPECT_EQ(r.deviceCount, 2);
    }
    for (int i = 2; i < 16; ++i)
        ASSERT_TRUE(AddDevice(r, dialog(std::to_string(proposedPollAddress(r)))).changed);
    EXPECT_EQ(r.deviceCount, 16);
    DeviceEdit full = AddDevice(r, dialog("40"));
    EXPECT_FALSE(full.changed);
    EXPECT_TRUE(full.message.empty());  // a 17th device is refused without a word
}

TEST(ProjectEditing, LongAddressesMakeAMultiplexerProject)
{
    ProjectRecord r = newProject();
    ASSERT_TRUE(AddDevice(r, dialog("0000000000", "KFD2")).changed);
    EXPECT_EQ(r.mode.str(), "MULTIPLEXOR");
    EXPECT_EQ(r.devices[0].longAddress.str(), "0000000000");
    ASSERT_EQ(r.devices[0].commandCount, 1);
    EXPECT_EQ(r.devices[0].commands[0].commandNumber, 0);
    EXPECT_EQ(r.devices[0].commands[0].cycle, 5);

    ASSERT_TRUE(AddDevice(r, dialog("1A2B3C4D5E")).changed);
    EXPECT_EQ(r.devices[1].commandCount, 2);
    EXPECT_EQ(r.devices[1].commands[0].commandNumber, 2);

    DeviceEdit numeric = AddDevice(r, dialog("5"));
    EXPECT_EQ(numeric.message, addressInUseMessage);
    DeviceEdit comma = AddDevice(r, dialog("12345,7890"));
    EXPECT_FALSE(comma.changed);
    EXPECT_NE(comma.message.find("comma"), std::string::npos);
    EXPECT_EQ(r.deviceCount, 2);

    // Ten characters, not ten bytes: "é" counts once.
    ProjectRecord g = newProject();
    EXPECT_TRUE(AddDevice(g, dialog("\xC3\xA9" "123456789")).changed);
    EXPECT_EQ(g.mode.str(), "MULTIPLEXOR");
    EXPECT_EQ(characterCount("\xC3\xA9" "123456789"), 10u);
}

TEST(ProjectEditing, ModifyAndDeleteDevices)
{
    ProjectRecord r = newProject();
    for (const char* a : {"1", "2", "3"})
        ASSERT_TRUE(AddDevice(r, dialog(a)).changed);
    r.devices[2].deviceName = "LT300";
    r.devices[2].commands[1].commandArgs = {4, 5};
    r.devices[2].commands[1].argCount = 2;
    r.saved = 1;

    EXPECT_EQ(ModifyDevice(r, 1, dialog("3")).message, addressInUseMessage);  // device 2 has 3
    EXPECT_EQ(r.devices[1].pollAddress, 2);
    EXPECT_EQ(r.saved, 1);
    ASSERT_TRUE(ModifyDevice(r, 1, dialog("2", "Level", false, true)).changed);  // its own address
    EXPECT_EQ(r.devices[1].deviceType.str(), "Level");
    EXPECT_EQ(r.devices[1].enable, 2);
    EXPECT_EQ(r.devices[1].commandCount, 2);
    EXPECT_EQ(r.saved, 0);
    ASSERT_TRUE(ModifyDevice(r, 1, dialog("9")).changed);
    EXPECT_EQ(r.devices[1].pollAddress, 9);
    EXPECT_EQ(deviceAddressText(r, 1), "9");

    HartDevice moved = r.devices[2];
    ASSERT_TRUE(DeleteDevice(r, 1));
    EXPECT_EQ(r.deviceCount, 2);
    EXPECT_EQ(r.devices[1].deviceName.str(), "LT300");
    EXPECT_EQ(r.devices[1].pollAddress, moved.pollAddress);
    EXPECT_EQ(r.devices[1].commands[1].commandArgs[1], 5);
    EXPECT_EQ(r.devices[1].commands[1].argCount, 2);

    r.selectedDevice = 1;
    ASSERT_TRUE(DeleteDevice(r, 1));  // the last one: the one before is selected
    EXPECT_EQ(r.selectedDevice, 0);
    r.mode = "BRIDGE SERVER";
    ASSERT_TRUE(DeleteDevice(r, 0));
    EXPECT_EQ(r.deviceCount, 0);
    EXPECT_EQ(r.mode.str(), "GATEWAY");
    EXPECT_FALSE(DeleteDevice(r, 0));
}

TEST(ProjectEditing, CommandNumberTexts)
{
    struct Case {
        const char* text;
        std::optional<int> number;
        std::vector<int> args;
    } cases[] = {
        {"3", 3, {}},
        {"3:", 3, {}},
        {"3:0,1", 3, {0, 1}},
        {"48:1,2,3,4,5,6,7,8,9", 48, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"48:1,2,3,4,5,6,7,8,x", 48, {1, 2, 3, 4, 5, 6, 7, 8}},  // beyond the eighth: not looked at
        {"9: 1, -2", 9, {1, -2}},
        {"", std::nullopt, {}},
        {"x", std::nullopt, {}},
        {"3:1,,2", std::nullopt, {}},
        {"3:a", std::nullopt, {}},
        {"3 :1", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        std::optional<ParsedCommand> p = parseCommandText(c.text);
        ASSERT_EQ(p.has_value(), c.number.has_value()) << c.text;
        if (p) {
            EXPECT_EQ(p->number, *c.number) << c.text;
            EXPECT_EQ(p->args, c.args) << c.text;
        }
    }
    HartCommand cmd{9, {1, 2}, 2, 10, 1, 0};
    EXPECT_EQ(commandDialogText(cmd), "9:1,2");
    cmd.argCount = 0;
    EXPECT_EQ(commandDialogText(cmd), "9");
}

TEST(ProjectEditing, AddModifyDeleteCommands)
{
    ProjectRecord r = newProject();
    ASSERT_TRUE(AddDevice(r, dialog("0")).changed);
    r.saved = 1;
    struct Case {
        CommandDialogValues values;
        bool stored;
    } cases[] = {
        {{"48:1,2,3,4,5,6,7,8,9", "10", true, false}, true},
        {{"255", "1", false, true}, true},
        {{"256", "1", true, false}, false},
        {{"-1", "1", true, false}, false},
        {{"3", "0", true, false}, false},
        {{"3", "-5", true, false}, false},
        {{"3", "ten", true, false}, false},
    };
    for (const Case& c : cases) {
        r.saved = 1;
        int before = r.devices[0].commandCount;
        EXPECT_EQ(AddCommand(r, 0, c.values), c.stored) << c.values.commandText;
        EXPECT_EQ(r.devices[0].commandCount, before + (c.stored ? 1 : 0));
        EXPECT_EQ(r.saved, 0);  // confirmed: changed either way
    }
    const HartCommand& c48 = r.devices[0].commands[2];
    EXPECT_EQ(c48.commandNumber, 48);
    EXPECT_EQ(c48.argCount, 8);
    EXPECT_EQ(c48.commandArgs[7], 8);
    EXPECT_EQ(c48.cycle, 10);
    EXPECT_EQ(r.devices[0].commands[3].writeFlag, 1);
    EXPECT_EQ(r.devices[0].commands[3].pollFlag, 0);
    EXPECT_EQ(r.selectedCommand, 3);

    ASSERT_TRUE(ModifyCommand(r, 0, 2, {"9:1,2", "10", true, false}));
    EXPECT_EQ(commandListLines(r, 0)[2], "CMD 009:01,02 - CYCLICAL READ 10   ");
    EXPECT_FALSE(ModifyCommand(r, 0, 2, {"300", "10", true, false}));
    EXPECT_EQ(r.devices[0].commands[2].commandNumber, 9);
    EXPECT_FALSE(ModifyCommand(r, 0, 4, {"1", "1", true, false}));  // no such command

    ASSERT_TRUE(DeleteCommand(r, 0, 0));
    EXPECT_EQ(r.devices[0].commandCount, 3);
    EXPECT_EQ(r.devices[0].commands[0].commandNumber, 3);
    EXPECT_EQ(r.devices[0].commands[1].commandArgs[1], 2);
    r.selectedCommand = 2;
    ASSERT_TRUE(DeleteCommand(r, 0, 2));
    EXPECT_EQ(r.selectedCommand, 1);

    while (r.devices[0].commandCount < maxCommands)
        ASSERT_TRUE(AddCommand(r, 0, {"1", "1", true, false}));
    r.saved = 1;
    EXPECT_FALSE(AddCommand(r, 0, {"1", "1", true, false}));  // a 51st: nothing, not even the mark
    EXPECT_EQ(r.saved, 1);
    EXPECT_FALSE(AddCommand(r, 1, {"1", "1", true, false}));
}

TEST(ProjectEditing, SettingsHandlers)
{
    ProjectRecord r = newProject();
    struct Case {
        std::function<void(ProjectRecord&)> act;
        std::function<bool(const ProjectRecord&)> holds;
    } cases[] = {
        {[](ProjectRecord& p) { SelectSerialFunction(p, false); }, [](const ProjectRecord& p) { return p.serialFunction == "MODBUS"; }},
        {[](ProjectRecord& p) { SelectInterface(p, "RS422"); }, [](const ProjectRecord& p) { return p.serialInterface == "RS422"; }},
        {[](ProjectRecord& p) { SelectBaudRate(p, "115200"); }, [](const ProjectRecord& p) { return p.baudRate == 115200; }},
        {[](ProjectRecord& p) { SelectParity(p, "Odd"); }, [](const ProjectRecord& p) { return p.parity == "ODDPARITY"; }},
        {[](ProjectRecord& p) { SelectParity(p, "Even"); }, [](const ProjectRecord& p) { return p.parity == "EVENPARITY"; }},
        {[](ProjectRecord& p) { SelectStopBits(p, "2"); }, [](const ProjectRecord& p) { return p.stopBits == 2; }},
        {[](ProjectRecord& p) { SelectDeferral(p, "PARTIAL"); }, [](const ProjectRecord& p) { return p.deferralMode == "PARTIAL"; }},
        {[](ProjectRecord& p) { SelectPrimaryMaster(p, false); }, [](const ProjectRecord& p) { return p.primaryMaster == 0; }},
        {[](ProjectRecord& p) { ToggleSwapBox(p, SwapBox::Words, false); }, [](const ProjectRecord& p) { return p.swapWords == 0; }},
        {[](ProjectRecord& p) { ToggleSwapBox(p, SwapBox::NanOnFailure, true); }, [](const ProjectRecord& p) { return p.nanControl == 1; }},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        r.saved = 1;
        cases[i].act(r);
        EXPECT_TRUE(cases[i].holds(r)) << i;
        EXPECT_EQ(r.saved, 0) << i;
    }

    struct Rtu {
        const char* text;
        std::optional<std::string> fieldAfter;
        int stored;
    } rtu[] = {{"17", std::nullopt, 17}, {"255", std::nullopt, 255}, {"0", "255", 255},
               {"256", "255", 255},       {"x1", "255", 255},        {"", "255", 255}, {"1", std::nullopt, 1}};
    for (const Rtu& c : rtu) {
        EXPECT_EQ(ValidateRtuAddress(r, c.text), c.fieldAfter) << c.text;
        EXPECT_EQ(r.rtuAddress, c.stored) << c.text;
    }
}

TEST(ProjectEditing, WindowStateFollowsTheProject)
{
    ProjectRecord closed = newProject();
    closed.open = 0;
    WindowState none = windowState(closed);
    EXPECT_FALSE(none.panelVisible);
    EXPECT_TRUE(none.menus.loadFromDisk);
    EXPECT_TRUE(none.menus.reboot);
    EXPECT_FALSE(none.menus.save || none.menus.saveAs || none.menus.close || none.menus.configure);
    EXPECT_FALSE(none.menus.automaticMapEnabled || none.menus.userMapEnabled || none.menus.editMap ||
                 none.menus.deleteMap || none.menus.importFromGateway || none.menus.importFromProject ||
                 none.menus.exportMap);

    ProjectRecord r = newProject();
    r.fileName = "/home/u/PROJECTS/Plant.North.prj";
    WindowState s = windowState(r);
    ASSERT_TRUE(s.panelVisible);
    EXPECT_TRUE(s.menus.save && s.menus.saveAs && s.menus.close && s.menus.configure && s.menus.exportMap);
    EXPECT_EQ(s.menus.automaticMapChecked, true);
    EXPECT_EQ(s.menus.userMapChecked, false);
    EXPECT_FALSE(s.menus.editMap || s.menus.deleteMap || s.menus.importFromGateway || s.menus.importFromProject);
    EXPECT_EQ(s.panel.configurationName, "Plant.North");
    EXPECT_EQ(s.panel.tagName, "Unnamed");
    EXPECT_EQ(s.panel.deferral, 0);
    EXPECT_EQ(s.panel.interfaceItem, 0);
    EXPECT_EQ(s.panel.baudRateItem, 1);
    EXPECT_EQ(s.panel.parityItem, 0);
    EXPECT_EQ(s.panel.stopBitsItem, 0);
    EXPECT_EQ(s.panel.rtuAddressText, "1");
    EXPECT_TRUE(s.panel.swapWords);
    // A modem port: baud rate, parity, stop bits and RTU address are not settable.
    EXPECT_FALSE(s.panel.baudRateEnabled || s.panel.parityEnabled || s.panel.stopBitsEnabled ||
                 s.panel.rtuAddressEnabled);

    r.automaticMap = 0;
    r.fileName.clear();
    r.serialFunction = "MODBUS";
    r.baudRate = 1200;          // no such item: left as it is
    r.deferralMode = "SOME";    // likewise
    r.parity = "MARK";
    r.serialInterface = "RS232C";
    s = windowState(r);
    EXPECT_EQ(s.panel.configurationName, "None");
    EXPECT_EQ(s.menus.userMapChecked, true);
    EXPECT_TRUE(s.menus.editMap && s.menus.deleteMap && s.menus.importFromGateway && s.menus.importFromProject);
    EXPECT_FALSE(s.panel.baudRateItem || s.panel.deferral || s.panel.parityItem || s.panel.interfaceItem);
    EXPECT_FALSE(s.panel.modemFunction);
    EXPECT_TRUE(s.panel.baudRateEnabled && s.panel.parityEnabled && s.panel.stopBitsEnabled &&
                s.panel.rtuAddressEnabled);

    r.serialFunction = "MODEM";
    r.mode = "MULTIPLEXOR";  // the baud rate of the multiplexer stays settable
    s = windowState(r);
    EXPECT_TRUE(s.panel.baudRateEnabled);
    EXPECT_FALSE(s.panel.parityEnabled);

    // The lists: the selected device's commands, selections only inside the lists.
    ASSERT_TRUE(AddDevice(r, {"Generic", "0000000000", true, false}).changed);
    ASSERT_TRUE(AddDevice(r, {"Generic", "0000000001", true, false}).changed);
    r.selectedDevice = 1;
    r.selectedCommand = 1;
    s = windowState(r);
    EXPECT_EQ(s.panel.deviceLines.size(), 2u);
    EXPECT_EQ(s.panel.deviceSelection, 1);
    EXPECT_EQ(s.panel.commandLines.size(), 2u);
    EXPECT_EQ(s.panel.commandSelection, 1);
    r.selectedDevice = 5;
    s = windowState(r);
    EXPECT_EQ(s.panel.deviceSelection, -1);
    EXPECT_TRUE(s.panel.commandLines.empty());
}

}  // namespace
