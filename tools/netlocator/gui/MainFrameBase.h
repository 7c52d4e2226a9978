#pragma once
// The form of netlocator's window: the device grid on a panel, a vertical tool bar
// (Search, Change, Reboot) and a status bar of one field. The size is fixed. It
// builds the controls and connects the window's events to virtual handlers that
// let the event pass on; MainFrame overrides them.

#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/panel.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

inline constexpr int searchToolId = 1000;
inline constexpr int changeToolId = 1001;
inline constexpr int rebootToolId = 1002;

class MainFrameBase : public wxFrame {
public:
    MainFrameBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxSize(798, 309), long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    ~MainFrameBase() override;

protected:
    wxPanel* m_panel;
    wxGrid* m_deviceGrid;
    wxStatusBar* m_statusBar;
    wxToolBar* m_toolBar;

    virtual void OnCloseWindow(wxCloseEvent& event) { event.Skip(); }
    virtual void OnDeviceGridDClick(wxGridEvent& event) { event.Skip(); }
    virtual void SearchDevices(wxCommandEvent& event) { event.Skip(); }
    virtual void ChangeNetworkSettings(wxCommandEvent& event) { event.Skip(); }
    virtual void RebootDevice(wxCommandEvent& event) { event.Skip(); }

private:
    void ConnectEvents(bool on);
};
