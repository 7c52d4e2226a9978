#include "NetLocator.h"

#include <memory>

#include "AddressCheck.h"
#include "Contrast.h"
#include "TextFormat.h"

namespace netlocator {

namespace {

ToolCommand capturing(const std::string& program, std::vector<std::string> args)
{
    ToolCommand command;
    command.program = program;
    command.args = std::move(args);
    command.output = ToolCommand::Output::Capture;
    return command;
}

// What the user is told of a search that failed: the tool's own words, or its
// exit code when it said nothing.
std::string searchFailureText(const ToolResult& result)
{
    std::string text = searchFailedMessage;
    for (const std::string& line : result.errorLines)
        text += "\n" + line;
    if (result.errorLines.empty())
        text += formatText("\nzknet2 ended with exit code %d.", result.exitCode);
    return text;
}

}  // namespace

Rgb statusTextColour(Rgb background)
{
    constexpr Rgb white{255, 255, 255};
    const double onWhite =
        platform::contrastRatio(platform::relativeLuminance(background.red, background.green, background.blue), 1.0);
    return onWhite >= platform::readableContrast ? white : Rgb{0, 0, 0};
}

ToolCommand searchCommand()
{
    ToolCommand command = capturing("zknet2", {"-s"});
    command.captureErrors = true;
    return command;
}

ToolCommand dhcpCommand(const std::string& device)
{
    return capturing("zknet2", {device, "-dhcp", "-r"});
}

ToolCommand fixedAddressCommand(const std::string& device, const NetworkSettings& settings)
{
    return capturing("zknet2", {device, "-ip=" + settings.address, "-netmask=" + settings.netmask,
                                "-gateway=" + settings.gateway, "-r"});
}

ToolCommand rebootCommand(const std::string& device)
{
    return capturing("zkreboot", {device});
}

NetLocator::NetLocator(ToolRunner& tools, UserDialogs& dialogs, DeviceView& view, SettingsDialog& settings,
                       std::function<void(int)> pause)
    : tools_(tools), dialogs_(dialogs), view_(view), settings_(settings), pause_(std::move(pause))
{
}

void NetLocator::SearchDevices()
{
    view_.showStatus(searchingColour, searchingStatus);
    view_.clearDevices();
    devices_.clear();
    std::unique_ptr<UserDialogs::Progress> progress =
        dialogs_.openProgress("Search", "Searching network for devices - please wait");
    progress->setValue(30);
    ToolResult result = tools_.run(searchCommand());
    if (result.exitCode != 0 && result.exitCode != -1) {
        progress.reset();
        dialogs_.message(searchFailureText(result));
        view_.showStatus(noDevicesColour, searchFailedStatus);
        return;
    }
    if (result.exitCode == -1) {
        progress.reset();
        dialogs_.message(noSearchToolMessage);
    } else {
        devices_ = parseDeviceLines(result.lines);
        for (size_t row = 0; row < devices_.size(); ++row)
            view_.showDevice(static_cast<int>(row), devices_[row]);
        progress->update("Done");
        pause_(1000);
        progress.reset();
    }
    if (devices_.empty()) {
        view_.showStatus(noDevicesColour, noDevicesStatus);
        return;
    }
    view_.showStatus(foundColour, formatText(foundStatus, foundCount()));
    view_.selectRow(0);
}

const Device* NetLocator::selectedDevice() const
{
    int row = view_.firstSelectedRow();
    if (row < 0 || row >= foundCount())
        return nullptr;
    return &devices_[static_cast<size_t>(row)];
}

const Device* NetLocator::requireSelectedDevice()
{
    const Device* device = selectedDevice();
    if (!device)
        dialogs_.message(selectDeviceMessage, selectDeviceCaption);
    return device;
}

void NetLocator::ChangeNetworkSettings()
{
    const Device* selected = requireSelectedDevice();
    if (!selected)
        return;
    // The search at the end refills the table: work on a copy.
    const Device device = *selected;
    NetworkSettings preset;
    preset.dhcp = device[COL_DHCP] == "Enabled";
    preset.address = device[COL_ADDRESS];
    preset.netmask = device[COL_NETMASK];
    preset.gateway = device[COL_GATEWAY];
    std::optional<NetworkSettings> chosen = settings_.ask(preset);
    if (!chosen)
        return;
    // All three fields are checked, whichever way the address is taken.
    for (const std::string* field : {&chosen->address, &chosen->netmask, &chosen->gateway}) {
        if (!isValidAddress(*field)) {
            dialogs_.message(invalidEntryMessage, invalidEntryCaption);
            return;
        }
    }
    std::unique_ptr<UserDialogs::Progress> progress = dialogs_.openProgress("Updating", "Changing network settings");
    progress->setValue(50);
    ToolCommand command =
        chosen->dhcp ? dhcpCommand(device[COL_ADDRESS]) : fixedAddressCommand(device[COL_ADDRESS], *chosen);
    if (tools_.run(command).exitCode != 0) {
        progress.reset();
        dialogs_.message(changeFailedMessage);
    } else {
        progress->setValue(80, "Restarting Gateway");
        for (int value = 60; value <= 94; value += 2) {
            progress->setValue(value);
            pause_(1000);
        }
        progress.reset();
    }
    SearchDevices();
}

void NetLocator::RebootDevice()
{
    const Device* device = requireSelectedDevice();
    if (!device)
        return;
    std::unique_ptr<UserDialogs::Progress> progress = dialogs_.openProgress("Reboot", "Rebooting device - please wait");
    if (tools_.run(rebootCommand((*device)[COL_ADDRESS])).exitCode != 0) {
        progress.reset();
        dialogs_.message(rebootFailedMessage);
        return;
    }
    for (int value = 10; value <= 90; value += 10) {
        progress->setValue(value);
        pause_(2000);
    }
}

void NetLocator::OnDeviceGridDClick()
{
    if (selectedDevice())
        ChangeNetworkSettings();
}

}  // namespace netlocator
