#include "ProjectEditing.h"

#include <algorithm>

#include "ConfigGenerator.h"
#include "Platform.h"
#include "ProjectFile.h"
#include "TextFormat.h"

namespace {

int devicesInUse(const ProjectRecord& r)
{
    return std::min(std::max(r.deviceCount, 0), maxDevices);
}

bool validDevice(const ProjectRecord& r, int a)
{
    return a >= 0 && a < devicesInUse(r);
}

HartDevice& device(ProjectRecord& r, int a)
{
    return r.devices[static_cast<size_t>(a)];
}

const HartDevice& device(const ProjectRecord& r, int a)
{
    return r.devices[static_cast<size_t>(a)];
}

bool pollAddressUsed(const ProjectRecord& r, int address, int except)
{
    for (int d = 0; d < devicesInUse(r); ++d)
        if (d != except && device(r, d).pollAddress == address)
            return true;
    return false;
}

// How the dialog's address text is taken: exactly 10 characters are a long
// address; anything else must be a poll address 0..63 that no other device has
// (its own address is fine when the device is changed).
struct AddressJudgement {
    bool longAddress = false;
    bool validPoll = false;
    int poll = 0;
};

AddressJudgement judgeAddress(const ProjectRecord& r, const std::string& text, int ownSlot)
{
    AddressJudgement j;
    if (characterCount(text) == 10) {
        j.longAddress = true;
        return j;
    }
    int value;
    if (!parseWholeDecimal(text, value) || value < 0 || value > 63)
        return j;
    bool own = ownSlot >= 0 && device(r, ownSlot).pollAddress == value;
    j.validPoll = own || !pollAddressUsed(r, value, ownSlot);
    j.poll = value;
    return j;
}

constexpr const char* longAddressRefusedMessage =
    "The Hart address holds a comma, a parenthesis, a semicolon or a control character, which the "
    "configuration cannot carry\nPlease use a different address";

int enableValue(const DeviceDialogValues& values)
{
    return 2 * (values.autoAddressing ? 1 : 0) + (values.enabledForPolling ? 1 : 0);
}

bool storeCommand(HartCommand& cmd, const CommandDialogValues& values)
{
    std::optional<ParsedCommand> parsed = parseCommandText(values.commandText);
    int cycle;
    if (!parsed || parsed->number < 0 || parsed->number > 255 || !parseWholeDecimal(values.cycleText, cycle) ||
        cycle <= 0)
        return false;
    cmd.commandNumber = parsed->number;
    cmd.argCount = static_cast<int>(parsed->args.size());
    for (size_t i = 0; i < parsed->args.size(); ++i)
        cmd.commandArgs[i] = parsed->args[i];
    cmd.cycle = cycle;
    cmd.pollFlag = values.enabledForPolling ? 1 : 0;
    cmd.writeFlag = values.writeCommand ? 1 : 0;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<std::string> deviceListLines(const ProjectRecord& r)
{
    std::vector<std::string> lines;
    const bool mux = isMultiplexor(r);
    for (int d = 0; d < devicesInUse(r); ++d) {
        const HartDevice& dev = device(r, d);
        std::string line = mux ? formatText("#%02d [%10s] %s : %s", d, dev.longAddress.c_str(), dev.deviceName.c_str(),
                                        dev.deviceType.c_str())
                               : formatText("#%02d [%02d] %s : %s", d, dev.pollAddress, dev.deviceName.c_str(),
                                        dev.deviceType.c_str());
        if (dev.enable & 2)
            line += "  [AUTO ADDR]";
        else if (!(dev.enable & 1))
            line += "  [DISABLED]";
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> commandListLines(const ProjectRecord& r, int a)
{
    std::vector<std::string> lines;
    if (!validDevice(r, a))
        return lines;
    const HartDevice& dev = device(r, a);
    int count = std::min(std::max(dev.commandCount, 0), maxCommands);
    for (int c = 0; c < count; ++c) {
        const HartCommand& cmd = dev.commands[static_cast<size_t>(c)];
        std::string line = formatText("CMD %03d:", cmd.commandNumber);
        int args = std::min(std::max(cmd.argCount, 0), maxCommandArgs);
        for (int i = 0; i < args; ++i)
            line += (i ? "," : "") + formatText("%02d", cmd.commandArgs[static_cast<size_t>(i)]);
        if (cmd.writeFlag != 0)
            line += " - WRITE ON TRIGGER";
        else if (cmd.pollFlag == 1)
            line += formatText(" - CYCLICAL READ %-5d", cmd.cycle);
        else
            line += " - DISABLED";
        lines.push_back(line);
    }
    return lines;
}

// ---------------------------------------------------------------------------

int proposedPollAddress(const ProjectRecord& r)
{
    for (int address = 0; address < 64; ++address)
        if (!pollAddressUsed(r, address, -1))
            return address;
    return 64;
}

std::string deviceAddressText(const ProjectRecord& r, int a)
{
    if (!validDevice(r, a))
        return std::string();
    return isMultiplexor(r) ? device(r, a).longAddress.str() : formatText("%d", device(r, a).pollAddress);
}

int leadingNumber(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i++] - '0');
        if (value > 1000000000)
            break;  // big enough to be "not 0"
    }
    return static_cast<int>(negative ? -value : value);
}

size_t characterCount(const std::string& text)
{
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

DeviceEdit AddDevice(ProjectRecord& r, const DeviceDialogValues& values)
{
    DeviceEdit edit;
    const int n = devicesInUse(r);
    if (n >= maxDevices)
        return edit;
    AddressJudgement address = judgeAddress(r, values.addressText, -1);
    HartDevice& dev = device(r, n);
    if (!isMultiplexor(r) && address.validPoll) {
        EmptyDeviceSlot(dev);
        dev.pollAddress = address.poll;
    } else if (!address.longAddress) {
        edit.message = addressInUseMessage;
        return edit;
    } else if (breaksParameterList(values.addressText)) {
        edit.message = longAddressRefusedMessage;
        return edit;
    } else {
        EmptyDeviceSlot(dev);
        dev.longAddress = values.addressText;
        r.mode = "MULTIPLEXOR";
    }
    dev.deviceType = values.typeName;
    dev.enable = enableValue(values);
    dev.commandCount = 0;
    for (HartCommand& cmd : dev.commands) {
        cmd.commandNumber = -1;
        cmd.cycle = -1;
        cmd.pollFlag = 0;
    }
    if (n > 0 || r.mode == "GATEWAY") {
        for (int c = 0; c < 2; ++c) {
            HartCommand& cmd = dev.commands[static_cast<size_t>(c)];
            cmd.commandNumber = 2 + c;
            cmd.cycle = 1;
            cmd.pollFlag = 1;
        }
        dev.commandCount = 2;
    } else if (isMultiplexor(r)) {
        HartCommand& cmd = dev.commands[0];
        cmd.commandNumber = 0;
        cmd.cycle = 5;
        cmd.pollFlag = 1;
        dev.commandCount = 1;
    }
    r.selectedDevice = n;
    r.selectedCommand = 0;
    r.deviceCount = n + 1;
    r.saved = 0;
    edit.changed = true;
    return edit;
}

DeviceEdit ModifyDevice(ProjectRecord& r, int a, const DeviceDialogValues& values)
{
    DeviceEdit edit;
    if (!validDevice(r, a))
        return edit;
    AddressJudgement address = judgeAddress(r, values.addressText, a);
    HartDevice& dev = device(r, a);
    if (!isMultiplexor(r) && address.validPoll) {
        dev.pollAddress = address.poll;
    } else if (!address.longAddress) {
        edit.message = addressInUseMessage;
        return edit;
    } else if (breaksParameterList(values.addressText)) {
        edit.message = longAddressRefusedMessage;
        return edit;
    } else {
        dev.longAddress = values.addressText;
        r.mode = "MULTIPLEXOR";
    }
    dev.deviceType = values.typeName;
    dev.enable = enableValue(values);
    r.saved = 0;
    edit.changed = true;
    return edit;
}

bool DeleteDevice(ProjectRecord& r, int a)
{
    const int count = devicesInUse(r);
    if (!validDevice(r, a))
        return false;
    // The last slot keeps a copy of what moved out of it; it is beyond the count now.
    for (int d = a; d + 1 < count; ++d)
        device(r, d) = device(r, d + 1);
    r.deviceCount = count - 1;
    if (r.deviceCount > 0) {
        if (a == count - 1)
            r.selectedDevice = r.deviceCount - 1;
    } else {
        r.mode = "GATEWAY";
        r.selectedDevice = -1;
    }
    r.saved = 0;
    return true;
}

void ToggleDeviceEnable(ProjectRecord& r, bool enabled)
{
    if (!validDevice(r, r.selectedDevice))
        return;
    device(r, r.selectedDevice).enable = enabled ? 1 : 0;
    r.saved = 0;
}

// ---------------------------------------------------------------------------

std::optional<ParsedCommand> parseCommandText(const std::string& text)
{
    ParsedCommand parsed;
    size_t colon = text.find(':');
    if (!parseWholeDecimal(text.substr(0, colon), parsed.number))
        return std::nullopt;
    if (colon == std::string::npos || colon + 1 == text.size())
        return parsed;
    std::string rest = text.substr(colon + 1);
    size_t start = 0;
    while (parsed.args.size() < static_cast<size_t>(maxCommandArgs)) {
        size_t comma = rest.find(',', start);
        int arg;
        if (!parseWholeDecimal(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start), arg))
            return std::nullopt;
        parsed.args.push_back(arg);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return parsed;
}

std::string commandDialogText(const HartCommand& cmd)
{
    std::string text = formatText("%d", cmd.commandNumber);
    int args = std::min(std::max(cmd.argCount, 0), maxCommandArgs);
    if (args == 0)
        return text;
    text += ":";
    for (int i = 0; i < args; ++i)
        text += (i ? "," : "") + formatText("%d", cmd.commandArgs[static_cast<size_t>(i)]);
    return text;
}

bool AddCommand(ProjectRecord& r, int a, const CommandDialogValues& values)
{
    if (!validDevice(r, a))
        return false;
    HartDevice& dev = device(r, a);
    if (dev.commandCount < 0 || dev.commandCount >= maxCommands)
        return false;
    r.saved = 0;
    HartCommand candidate = dev.commands[static_cast<size_t>(dev.commandCount)];
    if (!storeCommand(candidate, values))
        return false;
    dev.commands[static_cast<size_t>(dev.commandCount)] = candidate;
    r.selectedCommand = dev.commandCount;
    ++dev.commandCount;
    return true;
}

bool ModifyCommand(ProjectRecord& r, int a, int c, const CommandDialogValues& values)
{
    if (!validDevice(r, a) || c < 0 || c >= std::min(device(r, a).commandCount, maxCommands))
        return false;
    r.saved = 0;
    HartCommand candidate = device(r, a).commands[static_cast<size_t>(c)];
    if (!storeCommand(candidate, values))
        return false;
    device(r, a).commands[static_cast<size_t>(c)] = candidate;
    r.selectedCommand = c;
    return true;
}

bool DeleteCommand(ProjectRecord& r, int a, int b)
{
    if (!validDevice(r, a))
        return false;
    HartDevice& dev = device(r, a);
    int count = std::min(std::max(dev.commandCount, 0), maxCommands);
    if (b < 0 || b >= count)
        return false;
    for (int c = b; c + 1 < count; ++c)
        dev.commands[static_cast<size_t>(c)] = dev.commands[static_cast<size_t>(c + 1)];
    dev.commandCount = count - 1;
    if (dev.commandCount > 0 && b == count - 1)
        r.selectedCommand = dev.commandCount - 1;
    r.saved = 0;
    return true;
}

// ---------------------------------------------------------------------------

void SelectSerialFunction(ProjectRecord& r, bool modem)
{
    r.serialFunction = modem ? "MODEM" : "MODBUS";
    r.saved = 0;
}

void SelectInterface(ProjectRecord& r, const std::string& choiceText)
{
    r.serialInterface = choiceText;
    r.saved = 0;
}

void SelectBaudRate(ProjectRecord& r, const std::string& choiceText)
{
    parseWholeDecimal(choiceText, r.baudRate);
    r.saved = 0;
}

void SelectParity(ProjectRecord& r, const std::string& choiceText)
{
    if (choiceText == "None")
        r.parity = "NOPARITY";
    else if (choiceText == "Odd")
        r.parity = "ODDPARITY";
    else if (choiceText == "Even")
        r.parity = "EVENPARITY";
    r.saved = 0;
}

void SelectStopBits(ProjectRecord& r, const std::string& choiceText)
{
    parseWholeDecimal(choiceText, r.stopBits);
    r.saved = 0;
}

void SelectDeferral(ProjectRecord& r, const std::string& mode)
{
    r.deferralMode = mode;
    r.saved = 0;
}

void SelectPrimaryMaster(ProjectRecord& r, bool primary)
{
    r.primaryMaster = primary ? 1 : 0;
    r.saved = 0;
}

void ToggleSwapBox(ProjectRecord& r, SwapBox box, bool set)
{
    int value = set ? 1 : 0;
    switch (box) {
    case SwapBox::Bytes:
        r.swapBytes = value;
        break;
    case SwapBox::Words:
        r.swapWords = value;
        break;
    case SwapBox::Longs:
        r.swapLongs = value;
        break;
    case SwapBox::NanOnFailure:
        r.nanControl = value;
        break;
    }
    r.saved = 0;
}

std::optional<std::string> ValidateRtuAddress(ProjectRecord& r, const std::string& fieldText)
{
    int address;
    if (parseWholeDecimal(fieldText, address) && address >= 1 && address <= 255) {
        r.rtuAddress = address;
        r.saved = 0;
        return std::nullopt;
    }
    return formatText("%d", r.rtuAddress);
}

// ---------------------------------------------------------------------------

namespace {

std::optional<int> itemOf(const std::vector<std::string>& items, const std::string& text)
{
    auto it = std::find(items.begin(), items.end(), text);
    if (it == items.end())
        return std::nullopt;
    return static_cast<int>(it - items.begin());
}

}  // namespace

void listState(const ProjectRecord& r, PanelState& panel)
{
    panel.deviceLines = deviceListLines(r);
    panel.deviceSelection = validDevice(r, r.selectedDevice) ? r.selectedDevice : -1;
    panel.commandLines.clear();
    panel.commandSelection = -1;
    if (devicesInUse(r) >= 1 && validDevice(r, r.selectedDevice)) {
        panel.commandLines = commandListLines(r, r.selectedDevice);
        if (r.selectedCommand >= 0 && r.selectedCommand < static_cast<int>(panel.commandLines.size()))
            panel.commandSelection = r.selectedCommand;
    }
}

WindowState windowState(const ProjectRecord& r)
{
    WindowState state;
    MenuState& m = state.menus;
    if (!r.open)
        return state;  // the default menu state is that of no open project

    state.panelVisible = true;
    const bool automatic = r.automaticMap == 1;
    m.save = m.saveAs = m.close = m.configure = m.reboot = m.exportMap = true;
    m.automaticMapEnabled = m.userMapEnabled = true;
    m.automaticMapChecked = automatic;
    m.userMapChecked = !automatic;
    m.editMap = m.deleteMap = m.importFromGateway = m.importFromProject = !automatic;

    PanelState& p = state.panel;
    p.configurationName = r.fileName.empty() ? std::string("None") : platform::namePart(r.fileName);
    p.tagName = r.tagName.str();
    if (r.deferralMode == "NONE")
        p.deferral = 0;
    else if (r.deferralMode == "PARTIAL")
        p.deferral = 1;
    else if (r.deferralMode == "FULL")
        p.deferral = 2;
    p.modemFunction = r.serialFunction == "MODEM";
    p.interfaceItem = itemOf(interfaceChoices, r.serialInterface.str());
    p.baudRateItem = itemOf(baudRateChoices, formatText("%d", r.baudRate));
    p.stopBitsItem = itemOf(stopBitsChoices, formatText("%d", r.stopBits));
    if (r.parity == "NOPARITY")
        p.parityItem = 0;
    else if (r.parity == "ODDPARITY")
        p.parityItem = 1;
    else if (r.parity == "EVENPARITY")
        p.parityItem = 2;
    p.primaryMaster = r.primaryMaster != 0;
    p.rtuAddressText = formatText("%d", r.rtuAddress);
    p.swapBytes = r.swapBytes != 0;
    p.swapWords = r.swapWords != 0;
    p.swapLongs = r.swapLongs != 0;
    p.nanOnFailure = r.nanControl != 0;
    listState(r, p);
    const bool modem = r.serialFunction == "MODEM";
    p.baudRateEnabled = !(modem && !isMultiplexor(r));
    p.parityEnabled = p.stopBitsEnabled = p.rtuAddressEnabled = !modem;
    return state;
}
