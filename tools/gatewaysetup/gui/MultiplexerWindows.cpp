#include "MultiplexerWindows.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>

#include "MUXRebuild.h"
#include "MUXScanFrame.h"
#include "RemoteDialog.h"
#include "ScanDialog.h"
#include "WxText.h"
#include "WxUserDialogs.h"

namespace {

// The rebuild's progress dialog: over the scan window, which it holds from input,
// but not over the rest of the program.
class RebuildProgress : public UserDialogs::Progress {
public:
    RebuildProgress(wxWindow* parent, const std::string& title, const std::string& message)
        : dialog_(wx(title), wx(message), 100, parent, wxPD_SMOOTH)
    {
        dialog_.Pulse();
    }
    void update(const std::string& message) override
    {
        dialog_.Pulse(wx(message));
        dialog_.Fit();
    }
    void pulse() override { dialog_.Pulse(); }

private:
    wxProgressDialog dialog_;
};

// Where a window of that size stands beside `keep` without covering it: below it,
// else above, right or left of it, the first place wholly on the screen; where
// none is, the place on the screen that covers the least of it.
wxPoint besideWithoutCovering(const wxRect& keep, const wxSize& size, const wxRect& screen)
{
    const wxPoint places[] = {{keep.GetLeft(), keep.GetBottom() + 1},
                              {keep.GetLeft(), keep.GetTop() - size.y},
                              {keep.GetRight() + 1, keep.GetTop()},
                              {keep.GetLeft() - size.x, keep.GetTop()}};
    wxPoint best = places[0];
    long leastCovered = -1;
    for (wxPoint place : places) {
        if (screen.Contains(wxRect(place, size)))
            return place;
        place.x = std::clamp(place.x, screen.GetLeft(), std::max(screen.GetLeft(), screen.GetRight() + 1 - size.x));
        place.y = std::clamp(place.y, screen.GetTop(), std::max(screen.GetTop(), screen.GetBottom() + 1 - size.y));
        const wxRect covered = wxRect(place, size).Intersect(keep);
        const long area = static_cast<long>(covered.width) * covered.height;
        if (leastCovered < 0 || area < leastCovered) {
            leastCovered = area;
            best = place;
        }
    }
    return best;
}

}  // namespace

MultiplexerWindows::MultiplexerWindows(const MultiplexerServices& services)
    : services_(services),
      remote_(*services.tools, *services.dialogs, services.comPorts ? *services.comPorts : ownPorts_),
      scan_(*services.projects, *services.info, *services.tools, *services.dialogs, *services.view,
            *services.session, *services.target, *services.targetState, remote_, *this, *this)
{
}

MultiplexerWindows::~MultiplexerWindows()
{
    if (scanWindow_)
        scanWindow_->Destroy();
}

void MultiplexerWindows::RemoteComPortSettings()
{
    wxLogNull quiet;
    remote_.RemoteComPortSettings(services_.projects->currentProject, *this);
}

void MultiplexerWindows::ScanMultiplexer()
{
    wxLogNull quiet;
    scan_.ScanMultiplexer();
}

void MultiplexerWindows::addAll()
{
    if (scanWindow_)
        scan_.AddAllMuxDevices(scanWindow_->rows());
}

void MultiplexerWindows::addSelected()
{
    if (scanWindow_)
        scan_.AddSelectedMuxDevices(scanWindow_->rows(), scanWindow_->selectedRows());
}

void MultiplexerWindows::rebuildLoops()
{
    wxLogNull quiet;
    if (scanWindow_)
        scan_.RebuildLoops();
}

void MultiplexerWindows::closeScanWindow()
{
    if (services_.scanItem)
        services_.scanItem->Enable(true);
    if (scanWindow_) {
        scanWindow_->Destroy();
        scanWindow_ = nullptr;
    }
}

std::optional<RemoteDialogValues> MultiplexerWindows::showRemoteDialog(const RemoteDialogValues& values)
{
    RemoteDialog dialog(services_.mainWindow);
    for (const std::string& name : values.comNames)
        dialog.m_comPortChoice->Append(wx(name));
    dialog.m_comPortChoice->SetSelection(values.selection);
    dialog.m_addressField->SetValue(wx(values.address));
    dialog.m_portField->SetValue(wx(values.port));
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    RemoteDialogValues chosen = values;
    chosen.selection = dialog.m_comPortChoice->GetSelection();
    chosen.address = utf8(dialog.m_addressField->GetValue());
    chosen.port = utf8(dialog.m_portField->GetValue());
    return chosen;
}

std::optional<ScanDialogValues> MultiplexerWindows::showScanDialog(const std::string& address)
{
    ScanDialog dialog(services_.mainWindow);
    dialog.m_addressField->SetValue(wx(address));
    dialog.m_baudRateChoice->SetStringSelection(wxT("9600"));
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    long baud = 9600;
    dialog.m_baudRateChoice->GetStringSelection().ToLong(&baud);
    return ScanDialogValues{utf8(dialog.m_addressField->GetValue()), static_cast<int>(baud)};
}

void MultiplexerWindows::openScanWindow(const std::vector<ScanRow>& rows)
{
    if (scanWindow_)
        closeScanWindow();
    if (services_.scanItem)
        services_.scanItem->Enable(false);
    scanWindow_ = new MUXScanFrame(*this);
    // A window manager's close (the frame has no close box) ends it as Close does.
    scanWindow_->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { closeScanWindow(); });
    if (services_.mainWindow) {
        wxPoint at = services_.mainWindow->GetScreenPosition();
        at.x += services_.mainWindow->GetSize().GetWidth() - 1;
        scanWindow_->Move(at);
    }
    scanWindow_->Show();
    scanWindow_->m_scanGrid->SetSelectionMode(wxGrid::wxGridSelectRows);
    scanWindow_->showRows(rows);
}

std::optional<RebuildValues> MultiplexerWindows::showRebuildDialog()
{
    guiMUXRebuild dialog(scanWindow_);
    // Centred on the scan window it would hide the list it is about.
    if (scanWindow_)
        dialog.Move(besideWithoutCovering(scanWindow_->GetScreenRect(), dialog.GetSize(),
                                          wxDisplay(scanWindow_).GetClientArea()));
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    return dialog.values();
}

std::unique_ptr<UserDialogs::Progress> MultiplexerWindows::openRebuildProgress(const std::string& title,
                                                                              const std::string& message)
{
    return std::make_unique<RebuildProgress>(scanWindow_, title, message);
}

void MultiplexerWindows::showScanRows(const std::vector<ScanRow>& rows)
{
    if (scanWindow_)
        scanWindow_->showRows(rows);
}

int64_t MultiplexerWindows::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MultiplexerWindows::wait(int ms)
{
    if (services_.wait) {
        services_.wait(ms);
        return;
    }
    const int64_t end = nowMs() + ms;
    while (nowMs() < end) {
        WxUserDialogs::pulseActiveProgress();
        if (wxTheApp)
            wxTheApp->Yield(true);
        wxMilliSleep(50);
    }
}
