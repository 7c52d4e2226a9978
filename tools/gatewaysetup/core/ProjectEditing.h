#pragma once
// How the user edits the project in the main window, as functions of the record
// and of the values the window's controls and dialogs hold: the texts of the
// device and command lists, the rules for adding, changing and deleting devices
// and HART commands, the settings handlers, and the state of every control and
// menu item that the window shows for a record. Every function that changes the
// record clears its saved flag.

#include <optional>
#include <string>
#include <vector>

#include "ProjectRecord.h"

inline constexpr const char* addressInUseMessage =
    "The Hart address you have chosen is already in use or is invalid\nPlease use a different address";

// ---------------------------------------------------------------------------
// List texts

/// The device list: one text per device slot 0..deviceCount-1.
std::vector<std::string> deviceListLines(const ProjectRecord& record);
/// The command list of one device: one text per command.
std::vector<std::string> commandListLines(const ProjectRecord& record, int device);

// ---------------------------------------------------------------------------
// Devices

/// What the Device dialog holds when OK is pressed.
struct DeviceDialogValues {
    std::string typeName;
    std::string addressText;
    bool enabledForPolling = false;
    bool autoAddressing = false;
};

/// The result of a device edit: a message for the user when the edit is refused.
struct DeviceEdit {
    bool changed = false;
    std::string message;  // empty when there is nothing to tell
};

/// The smallest poll address 0..63 that no device in use has (64 when all are taken).
int proposedPollAddress(const ProjectRecord& record);
/// The address shown in the dialog of an existing device.
std::string deviceAddressText(const ProjectRecord& record, int device);
/// The leading decimal digits of the address text, or 0: decides whether the
/// dialog shows the automatic-addressing row (only for address 0).
int leadingNumber(const std::string& text);
/// Number of characters (not bytes) of a UTF-8 text.
size_t characterCount(const std::string& text);

/// Adds a device from the dialog's values (nothing when 16 are in use).
DeviceEdit AddDevice(ProjectRecord& record, const DeviceDialogValues& values);
/// Changes device a from the dialog's values; its commands stay.
DeviceEdit ModifyDevice(ProjectRecord& record, int a, const DeviceDialogValues& values);
/// Deletes device a; the later devices move down one slot.
bool DeleteDevice(ProjectRecord& record, int a);
/// The device's enable value becomes 1 or 0.
void ToggleDeviceEnable(ProjectRecord& record, bool enabled);

// ---------------------------------------------------------------------------
// Commands

/// What the Command dialog holds when OK is pressed.
struct CommandDialogValues {
    std::string commandText;  // "3" or "3:0,1": the number, then the arguments
    std::string cycleText;
    bool enabledForPolling = true;
    bool writeCommand = false;
};

struct ParsedCommand {
    int number = 0;
    std::vector<int> args;  // at most 8
};
/// The command number and arguments of a Command Number text; nothing when the
/// number or one of the first eight arguments is not a decimal number.
std::optional<ParsedCommand> parseCommandText(const std::string& text);
/// The Command Number text of an existing command.
std::string commandDialogText(const HartCommand& command);

/// Adds a command to device a; false when the values were dropped (the project
/// counts as changed either way, as the dialog was confirmed).
bool AddCommand(ProjectRecord& record, int a, const CommandDialogValues& values);
bool ModifyCommand(ProjectRecord& record, int a, int c, const CommandDialogValues& values);
bool DeleteCommand(ProjectRecord& record, int a, int b);

// ---------------------------------------------------------------------------
// Settings

void SelectSerialFunction(ProjectRecord& record, bool modem);
void SelectInterface(ProjectRecord& record, const std::string& choiceText);
void SelectBaudRate(ProjectRecord& record, const std::string& choiceText);
void SelectParity(ProjectRecord& record, const std::string& choiceText);  // "None", "Odd", "Even"
void SelectStopBits(ProjectRecord& record, const std::string& choiceText);
void SelectDeferral(ProjectRecord& record, const std::string& mode);  // "NONE", "PARTIAL", "FULL"
void SelectPrimaryMaster(ProjectRecord& record, bool primary);
enum class SwapBox { Bytes, Words, Longs, NanOnFailure };
void ToggleSwapBox(ProjectRecord& record, SwapBox box, bool set);
/// The RTU slave address field lost the focus: a number 1..255 is stored and
/// nothing is returned; anything else returns the stored address's text for the field.
std::optional<std::string> ValidateRtuAddress(ProjectRecord& record, const std::string& fieldText);

// ---------------------------------------------------------------------------
// What the window shows

inline const std::vector<std::string> interfaceChoices = {"RS232", "RS422", "RS485"};
inline const std::vector<std::string> baudRateChoices = {"4800", "9600", "19200", "38400", "57600", "76800", "115200"};
inline const std::vector<std::string> parityChoices = {"None", "Odd", "Even"};
inline const std::vector<std::string> stopBitsChoices = {"1", "2"};

struct MenuState {
    bool loadFromDisk = true;
    bool save = false, saveAs = false, close = false, configure = false, reboot = true;
    bool automaticMapEnabled = false, userMapEnabled = false;
    std::optional<bool> automaticMapChecked, userMapChecked;  // nothing: left as it is
    bool editMap = false, deleteMap = false, importFromGateway = false, importFromProject = false, exportMap = false;
};

struct PanelState {
    std::string configurationName;
    std::string tagName;
    std::optional<int> deferral;      // 0 None, 1 Partial, 2 Full; nothing: unchanged
    bool modemFunction = true;        // else "Modbus RTU slave"
    std::optional<int> interfaceItem; // item index; nothing: unchanged
    std::optional<int> baudRateItem;
    std::optional<int> parityItem;
    std::optional<int> stopBitsItem;
    bool primaryMaster = true;
    std::string rtuAddressText;
    bool swapBytes = false, swapWords = false, swapLongs = false, nanOnFailure = false;
    std::vector<std::string> deviceLines;
    int deviceSelection = -1;  // -1: none
    std::vector<std::string> commandLines;
    int commandSelection = -1;
    bool baudRateEnabled = true, parityEnabled = true, stopBitsEnabled = true, rtuAddressEnabled = true;
};

struct WindowState {
    bool panelVisible = false;  // false: hide the panel and leave its controls alone
    MenuState menus;
    PanelState panel;
};

/// The state RefreshControls pushes into the window for record.
WindowState windowState(const ProjectRecord& record);
/// The device list's selection and the command list of record (what rebuilding
/// the two lists shows).
void listState(const ProjectRecord& record, PanelState& panel);
