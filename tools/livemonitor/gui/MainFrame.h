#pragma once
// livemonitor's main window: the form with its handlers, the poll timer and
// everything the program keeps of the gateway it watches (the poll cycle with its
// client, the tag table and the Inspect list).
//
// A tick runs on the GUI thread and may wait for an outside tool, while the
// toolkit goes on delivering window events. A value typed into the Inspect grid,
// a close request or a new address that comes in then is kept and carried out
// when the tick has ended (the value first, to the gateway it was typed for), so
// that nothing a tick uses goes away under it and no value is lost. A value that
// is not written is reported to the user.

#include <wx/timer.h>
#include <wx/utils.h>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "MainFrameBase.h"
#include "PageTexts.h"
#include "PollCycle.h"
#include "TagTable.h"
#include "ToolRunner.h"
#include "UserDialogs.h"

/// The program's version, shown in the status bar.
inline constexpr const char* programVersion = "6.2.2";
inline constexpr int pollTimerId = 100;
inline constexpr int pollIntervalMs = 1000;

class MainFrame : public MainFrameBase {
public:
    /// Takes the poll cycle (made by the application, which reports a client that
    /// cannot be created); tools runs pointenum, zkmbprint and pointstore; dialogs
    /// shows why a value typed into the Inspect grid was not written.
    MainFrame(std::unique_ptr<PollCycle> poll, ToolRunner& tools, UserDialogs& dialogs,
              const std::string& initialAddress);
    ~MainFrame() override;

    /// One tick of the poll cycle; re-arms the one-shot timer at its end.
    void RunTick();

    void UpdateGatewayInfo();
    void UpdateDeviceInfo();
    void ResetDisplay();
    void ReadTagDatabase();
    void RefreshDatabaseGrid();
    void RefreshInspectGrid();

protected:
    void OnTimer(wxTimerEvent& event);
    void OnCloseWindow(wxCloseEvent& event) override;
    void OnAddressEntered(wxCommandEvent& event) override;
    void OnShowHiddenPages(wxMouseEvent& event) override;
    void OnStatusBoxMouse(wxMouseEvent& event) override;
    void OnHideArraysChanged(wxCommandEvent& event) override { OnFilterChanged(event); }
    void OnHideNoModbusChanged(wxCommandEvent& event) override { OnFilterChanged(event); }
    void OnHideUnwrittenChanged(wxCommandEvent& event) override { OnFilterChanged(event); }
    void OnTagFilterChanged(wxCommandEvent& event) override { OnFilterChanged(event); }
    void OnDescFilterChanged(wxCommandEvent& event) override { OnFilterChanged(event); }
    void OnAddToInspect(wxCommandEvent& event) override;
    void OnInspectCellChanged(wxGridEvent& event) override;
    void OnInspectEditorHidden(wxGridEvent& event) override;
    void OnInspectEditorShown(wxGridEvent& event) override;
    void OnClearAll(wxCommandEvent& event) override;

private:
    friend class MainFrameProbe;

    void OnFilterChanged(wxCommandEvent& event);
    /// The Database page's line that says why the tags could not be read (hidden
    /// when they were).
    void ShowReadFailure();
    /// A status box changed by the keyboard goes back to what it shows.
    void OnStatusBoxToggled(wxCommandEvent& event);
    void ApplyAddress(const std::string& address);
    /// Writes the values typed into the Inspect grid that wait, in their order.
    void WritePendingValues();
    /// The end of a tick or a write: writes the values typed meanwhile, then
    /// carries out a close request or a new address that came in; false when the
    /// window is closing.
    bool EndBusy();
    /// The end of the window: timer, connection, client, then the window itself.
    void CloseNow();
    void ShowStatusBoxes(const DeviceStatus& status, bool known);
    std::array<wxStaticText*, 35> deviceLabels() const;
    RecordFilter currentFilter() const;
    void PaintRow(wxGrid* grid, int row, const TagTableRecord& record);

    std::string m_address;
    std::unique_ptr<PollCycle> m_poll;
    ToolRunner& m_tools;
    UserDialogs& m_dialogs;
    wxTimer* m_timer = nullptr;
    TagDatabase m_tags;
    bool m_pollPaused = false;
    bool m_pagesAdded = false;
    bool m_blink = false;
    std::array<bool, 16> m_boxStates{};

    bool m_inTick = false;
    bool m_closePending = false;
    bool m_closed = false;
    std::optional<std::string> m_pendingAddress;
    struct PendingWrite {
        std::string address, name, value;  // the name as the grid showed it
    };
    std::deque<PendingWrite> m_pendingWrites;
    std::unique_ptr<wxWindowDisabler> m_disabler;

    wxDECLARE_EVENT_TABLE();
};
