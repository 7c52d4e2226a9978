#pragma once
// netlocator's main window: the form with its handlers, each handing the event to
// the core (NetLocator), which reaches the grid, the status bar and the
// network-setting dialog through this window.

#include <functional>
#include <optional>
#include <string>

#include "MainFrameBase.h"
#include "NetLocator.h"
#include "ToolRunner.h"
#include "UserDialogs.h"

inline constexpr const char* mainWindowTitle = "Network configuration utility";

class MainFrame : public MainFrameBase, private netlocator::DeviceView, private netlocator::SettingsDialog {
public:
    /// tools runs zknet2 and zkreboot; pause(ms) is a wait of the progress sequences.
    MainFrame(ToolRunner& tools, UserDialogs& dialogs, std::function<void(int)> pause);

    netlocator::NetLocator& locator() { return m_locator; }

protected:
    void OnCloseWindow(wxCloseEvent&) override { Destroy(); }
    void OnDeviceGridDClick(wxGridEvent&) override { m_locator.OnDeviceGridDClick(); }
    void SearchDevices(wxCommandEvent&) override { m_locator.SearchDevices(); }
    void ChangeNetworkSettings(wxCommandEvent&) override { m_locator.ChangeNetworkSettings(); }
    void RebootDevice(wxCommandEvent&) override { m_locator.RebootDevice(); }

private:
    friend class MainFrameProbe;

    void clearDevices() override;
    void showDevice(int row, const Device& device) override;
    void showStatus(netlocator::Rgb background, const std::string& text) override;
    void selectRow(int row) override;
    int firstSelectedRow() const override;
    std::optional<netlocator::NetworkSettings> ask(const netlocator::NetworkSettings& preset) override;

    /// Widens the column when the text would not show whole in it.
    void fitColumn(int col, const wxString& text, const wxFont& font);
    /// Runs widen(extra) when extra is positive and widens the window by as much.
    void widenFor(int extra, const std::function<void(int)>& widen);

    netlocator::NetLocator m_locator;
};

/// Runs tools with every window of the program disabled, as long as each runs;
/// the toolkit goes on dispatching events meanwhile.
class WindowsOffToolRunner : public ToolRunner {
public:
    WindowsOffToolRunner();
    ToolResult run(const ToolCommand& command) override;

private:
    ProcessToolRunner runner_;
};
