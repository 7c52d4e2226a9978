#pragma once
// The windows of the Remote and Multiplexer menus over the core's RemoteComPort
// and MultiplexerScan: the Remote dialog, the scan dialog, the scan window and
// the rebuild dialog with its progress dialog, and the waits between the tools,
// which keep the windows served. The main window owns one; the scan window it
// opens is destroyed with it.

#include <wx/frame.h>
#include <wx/menuitem.h>

#include <functional>

#include "MultiplexerScan.h"
#include "RemoteComPort.h"

class MUXScanFrame;

/// What the menus need of the main window and the program.
struct MultiplexerServices {
    ProjectModel* projects = nullptr;
    const InstallInfo* info = nullptr;
    ToolRunner* tools = nullptr;
    UserDialogs* dialogs = nullptr;
    ProjectView* view = nullptr;
    ProjectSession* session = nullptr;
    TargetOperations* target = nullptr;
    TargetState* targetState = nullptr;
    /// The PC's COM ports; none: those of KV3_COM_DIR.
    ComPorts* comPorts = nullptr;
    /// A wait (ms) that keeps the windows served; none: the windows' own.
    std::function<void(int)> wait;
    wxFrame* mainWindow = nullptr;
    wxMenuItem* scanItem = nullptr;
};

class MultiplexerWindows : public RemoteDialogView, public MultiplexerView, public MuxClock {
public:
    explicit MultiplexerWindows(const MultiplexerServices& services);
    ~MultiplexerWindows() override;
    MultiplexerWindows(const MultiplexerWindows&) = delete;
    MultiplexerWindows& operator=(const MultiplexerWindows&) = delete;

    void RemoteComPortSettings();
    void ScanMultiplexer();

    /// The scan window's buttons.
    void addAll();
    void addSelected();
    void rebuildLoops();
    void closeScanWindow();

    /// The open scan window, or none.
    MUXScanFrame* scanWindow() const { return scanWindow_; }

    // RemoteDialogView
    std::optional<RemoteDialogValues> showRemoteDialog(const RemoteDialogValues& values) override;
    // MultiplexerView
    std::optional<ScanDialogValues> showScanDialog(const std::string& address) override;
    void openScanWindow(const std::vector<ScanRow>& rows) override;
    std::optional<RebuildValues> showRebuildDialog() override;
    std::unique_ptr<UserDialogs::Progress> openRebuildProgress(const std::string& title,
                                                              const std::string& message) override;
    void showScanRows(const std::vector<ScanRow>& rows) override;
    // MuxClock
    int64_t nowMs() override;
    void wait(int ms) override;

private:
    MultiplexerServices services_;
    DirectoryComPorts ownPorts_;
    RemoteComPort remote_;
    MultiplexerScan scan_;
    MUXScanFrame* scanWindow_ = nullptr;
};
