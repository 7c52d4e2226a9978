#pragma once
// What netlocator does, without a window: the search for gateways with zknet2,
// the change of a gateway's network settings with zknet2 and its reboot with
// zkreboot, each tool run from an argument vector (every typed field one argument
// of its own) and judged by its exit code. The window is reached through
// DeviceView (the device grid and the status bar) and SettingsDialog (the
// network-setting dialog); messages and progress dialogs through UserDialogs;
// the waits of the progress sequences through pause.
//
// A progress dialog is closed before a message of the same step opens: the
// message would otherwise open under it, and the program would look frozen.
//
// The found count is the number of rows of the grid that hold a device of the
// last search; a change or reboot acts on the first selected row, which must be
// one of them. A search whose tool ends with an exit code other than 0 failed: it
// finds nothing, whatever the tool printed, and says why.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DeviceSearch.h"
#include "ToolRunner.h"
#include "UserDialogs.h"

namespace netlocator {

inline constexpr const char* searchingStatus = " Searching network for devices ....";
inline constexpr const char* noDevicesStatus = " No devices found";
inline constexpr const char* searchFailedStatus = " Search failed";
inline constexpr const char* foundStatus = " Found %d device(s)";
inline constexpr const char* noSearchToolMessage =
    "Internal error : Unable to call zknet2 - have you installed QOV tools ?";
inline constexpr const char* selectDeviceMessage = "Please select a device from the device table first";
inline constexpr const char* selectDeviceCaption = "Select device";
inline constexpr const char* invalidEntryMessage = "IP address entries must have the form xxx.xxx.xxx.xxx";
inline constexpr const char* invalidEntryCaption = "Invalid entry";
inline constexpr const char* changeFailedMessage = "Error when trying to set network parameters";
inline constexpr const char* rebootFailedMessage = "Error when trying to reboot gateway.";
/// Followed by a line end and what the search tool wrote to its error output, or
/// its exit code when it wrote nothing there.
inline constexpr const char* searchFailedMessage = "Error when trying to search the network for devices.";

struct Rgb {
    int red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb searchingColour{0, 114, 198};
inline constexpr Rgb noDevicesColour{255, 164, 164};
inline constexpr Rgb foundColour{180, 255, 180};

/// The status text's colour on that background: white, as the window has it,
/// where white reads well (a contrast of 4.5:1 or more), black on the pale ones.
Rgb statusTextColour(Rgb background);

/// The network settings of one gateway as the dialog shows and returns them.
struct NetworkSettings {
    bool dhcp = false;
    std::string address, netmask, gateway;
};

/// The argument vectors of the tools.
ToolCommand searchCommand();
ToolCommand dhcpCommand(const std::string& device);
ToolCommand fixedAddressCommand(const std::string& device, const NetworkSettings& settings);
ToolCommand rebootCommand(const std::string& device);

/// The device grid and the status bar.
class DeviceView {
public:
    virtual ~DeviceView() = default;
    /// Empties every cell of the grid.
    virtual void clearDevices() = 0;
    virtual void showDevice(int row, const Device& device) = 0;
    virtual void showStatus(Rgb background, const std::string& text) = 0;
    virtual void selectRow(int row) = 0;
    /// The first selected row; -1 when no row is selected.
    virtual int firstSelectedRow() const = 0;
};

/// The network-setting dialog.
class SettingsDialog {
public:
    virtual ~SettingsDialog() = default;
    /// Shows the dialog modally with the preset; the settings as the user left
    /// them when the dialog ended with OK, nothing otherwise.
    virtual std::optional<NetworkSettings> ask(const NetworkSettings& preset) = 0;
};

class NetLocator {
public:
    /// pause(ms): a wait of the progress sequences.
    NetLocator(ToolRunner& tools, UserDialogs& dialogs, DeviceView& view, SettingsDialog& settings,
               std::function<void(int)> pause);

    void SearchDevices();
    void ChangeNetworkSettings();
    void RebootDevice();
    /// A double-click on the grid: the change of the selected device, when it is
    /// one of the found ones; nothing otherwise.
    void OnDeviceGridDClick();

    int foundCount() const { return static_cast<int>(devices_.size()); }
    const std::vector<Device>& devices() const { return devices_; }

private:
    /// The found device of the first selected row; nothing when none is selected.
    const Device* selectedDevice() const;
    /// selectedDevice, or the message that asks for one.
    const Device* requireSelectedDevice();

    ToolRunner& tools_;
    UserDialogs& dialogs_;
    DeviceView& view_;
    SettingsDialog& settings_;
    std::function<void(int)> pause_;
    std::vector<Device> devices_;
};

}  // namespace netlocator
