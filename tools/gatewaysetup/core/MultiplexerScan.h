#pragma once
// Multiplexer > Scan and the scan window. A multiplexer project reaches its HART
// devices through a "KFD2" multiplexer on the gateway's serial port, which finds
// the devices of its sixteen loops itself. The scan
//   - makes the gateway a plain multiplexer scanner (the multiplexer base
//     project), builds and uploads that configuration and reboots the gateway;
//   - tunnels the gateway's serial port to a free COM name of this PC (zkvsp);
//   - asks loopscan through that COM name for the multiplexer's device list and
//     shows it in the scan window, whose rows make a project (Add All, Add
//     Selected) or start a rebuild of the multiplexer's loops (Rebuild Loops).
//
// loopscan's forms:
//   loopscan <COM> -rdl     "Multiplexer = <address>" and
//                           "Device = <address>,<f2>,<f3>,<tag>,<description>" lines
//   loopscan <COM> -wm=1 -wrl=1:1 -wmm=1 -wlm=<0|1> -rl=<loop mask>
//                           starts a rebuild of the loops of the mask
//   loopscan <COM> -rads    "Additional device status : %x %x %x %x %x"; bit 0x40 of
//                           the first number is set while the rebuild runs
//
// The tunnel lives only while loopscan needs it: every path that made it removes
// it again. A multiplexer that never reports the end of a rebuild is given three
// times the estimated time plus a minute; then the tunnel is removed and the user
// told. Add All and Add Selected on an empty grid change nothing.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "InstallInfo.h"
#include "Platform.h"
#include "ProjectRecord.h"
#include "ProjectSession.h"
#include "RemoteComPort.h"
#include "TargetOperations.h"

inline constexpr int muxLoops = 16;

inline constexpr const char* noConnectScanMessage = "Multiplexor scanning KVxConnect software to be installed";
inline constexpr const char* noMultiplexerMessage =
    "Unable to communicate with multiplexer\nYou must configure the KV3 manually";
inline constexpr const char* rebuildStartFailedMessage = "Unable communicate with Multiplexer.";

enum class LoopSearch {
    AddressZero,     // "Search only for devices with address 0"
    StopAfterFirst,  // "Stop search after first device found"
};

/// Bit n set for each loop n whose box is set.
int loopMask(const std::array<bool, muxLoops>& loops);
/// The estimated seconds of a rebuild of loopsSet loops.
int estimateScanTime(int loopsSet, LoopSearch method);
/// The estimate as the rebuild dialog shows it: "<n> Secs".
std::string estimateText(int seconds);
/// How long a rebuild may take before the poll gives up: three times the
/// estimate plus a minute, in seconds.
int rebuildTimeLimit(int estimateSeconds);
/// The message when a rebuild has not ended within the limit.
std::string rebuildTimeoutText(int limitSeconds);

/// One row of the scan window's grid.
struct ScanRow {
    std::string type;  // "Multiplexer" or "Device"
    std::string tagName;
    std::string description;
    std::string address;
    bool operator==(const ScanRow&) const = default;
};

/// The grid rows of loopscan -rdl's lines; other lines are skipped.
std::vector<ScanRow> parseDeviceList(const std::vector<std::string>& lines);
/// The five numbers of a "Additional device status : " line; nothing unless all five are there.
std::optional<std::array<unsigned, 5>> parseDeviceStatus(const std::string& line);
/// loopscan's arguments that start a rebuild.
std::vector<std::string> rebuildArguments(const std::string& comName, int mask, LoopSearch method);

/// The project of the multiplexer in row 0 and the devices of the other rows, at
/// most 16 in all; false, with the project unchanged, when there are no rows.
bool addAllMuxDevices(ProjectRecord& project, const std::vector<ScanRow>& rows);
/// The same with the selected rows (in the order given; row 0 is always the
/// multiplexer, selected or not).
bool addSelectedMuxDevices(ProjectRecord& project, const std::vector<ScanRow>& rows,
                           const std::vector<int>& selected);

/// What the scan dialog returns on Continue.
struct ScanDialogValues {
    std::string address;
    int baudRate = 9600;
};

/// What the rebuild dialog returns on START REBUILD.
struct RebuildValues {
    std::array<bool, muxLoops> loops{};
    LoopSearch method = LoopSearch::AddressZero;
};

/// The windows of the scan, which the desktop layer supplies.
class MultiplexerView {
public:
    virtual ~MultiplexerView() = default;
    /// The scan dialog with the address; nothing on Cancel.
    virtual std::optional<ScanDialogValues> showScanDialog(const std::string& address) = 0;
    /// Opens the scan window right of the main window, showing the rows.
    virtual void openScanWindow(const std::vector<ScanRow>& rows) = 0;
    /// The rebuild dialog; nothing on CANCEL.
    virtual std::optional<RebuildValues> showRebuildDialog() = 0;
    /// The rebuild's progress dialog over the scan window (not application-modal).
    virtual std::unique_ptr<UserDialogs::Progress> openRebuildProgress(const std::string& title,
                                                                      const std::string& message) = 0;
    /// Replaces the rows of the scan window's grid.
    virtual void showScanRows(const std::vector<ScanRow>& rows) = 0;
};

/// The time of the scan's waits and of the rebuild's limit; tests give their own.
class MuxClock {
public:
    virtual ~MuxClock() = default;
    virtual int64_t nowMs() = 0;
    /// Waits while the program's windows stay served.
    virtual void wait(int ms) = 0;
};

class MultiplexerScan {
public:
    MultiplexerScan(ProjectModel& projects, const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs,
                    ProjectView& view, ProjectSession& session, TargetOperations& target, TargetState& targetState,
                    RemoteComPort& remote, MultiplexerView& windows, MuxClock& clock);

    void ScanMultiplexer();
    void RebuildLoops();
    void AddAllMuxDevices(const std::vector<ScanRow>& rows);
    void AddSelectedMuxDevices(const std::vector<ScanRow>& rows, const std::vector<int>& selected);

private:
    ToolResult runLoopscan(std::vector<std::string> args);
    /// loopscan <COM> -rdl up to three times, waiting waitMs after each failure;
    /// the output of the first run that ended with 0.
    std::optional<std::vector<std::string>> readDeviceList(const std::string& comName, int waitMs);
    /// Polls the rebuild's status until it ends (true) or the limit has passed.
    bool waitForRebuild(const std::string& comName, int limitSeconds, UserDialogs::Progress& progress);
    void showProject();

    ProjectModel& projects_;
    const InstallInfo& info_;
    ToolRunner& tools_;
    UserDialogs& dialogs_;
    ProjectView& view_;
    ProjectSession& session_;
    TargetOperations& target_;
    TargetState& targetState_;
    RemoteComPort& remote_;
    MultiplexerView& windows_;
    MuxClock& clock_;
};
