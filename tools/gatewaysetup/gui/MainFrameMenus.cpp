// The main window's Modbus menu, Target > View live data, Change Network Settings
// and Options, and the Help menu: each handler hands the click to the core.

#include <wx/aboutdlg.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/icon.h>
#include <wx/intl.h>

#include "Launchers.h"
#include "MainFrame.h"
#include "Options.h"
#include "OptionsDialog.h"
#include "WxText.h"

namespace {

// The program's icon: its initials on the suite's blue.
wxIcon programIcon()
{
    wxBitmap bitmap(32, 32);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(wxColour(51, 153, 255)));
        dc.Clear();
        dc.SetTextForeground(*wxWHITE);
        dc.SetFont(wxFont(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
        dc.DrawLabel(wxT("KV"), wxRect(0, 0, 32, 32), wxALIGN_CENTER);
    }
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    return icon;
}

}  // namespace

// The menu toggles a check item's mark by itself on a click: the mark goes back
// at once, and the project decides what the marks show.
void MainFrame::EnableAutomaticMap(wxCommandEvent& event)
{
    m_automaticMapItem->Check(!event.IsChecked());
    mapMenu_->EnableAutomaticMap(event.IsChecked());
    RefreshControls();
}

void MainFrame::EnableUserMap(wxCommandEvent& event)
{
    m_userMapItem->Check(!event.IsChecked());
    mapMenu_->EnableUserMap(event.IsChecked());
    RefreshControls();
}

void MainFrame::EditModbusMap(wxCommandEvent&)
{
    mapMenu_->EditModbusMap();
}

void MainFrame::ImportMapFromGateway(wxCommandEvent&)
{
    mapMenu_->ImportMapFromGateway();
}

void MainFrame::ImportMapFromProject(wxCommandEvent&)
{
    mapMenu_->ImportMapFromProject();
}

void MainFrame::DeleteMap(wxCommandEvent&)
{
    mapMenu_->DeleteMap();
}

void MainFrame::ExportProjectMap(wxCommandEvent&)
{
    mapMenu_->ExportProjectMap();
}

void MainFrame::ViewLiveData(wxCommandEvent&)
{
    ::ViewLiveData(installInfo_, *services_.tools, *services_.dialogs, target);
}

void MainFrame::LaunchNetworkLocator(wxCommandEvent&)
{
    ::LaunchNetworkLocator(*services_.tools);
}

void MainFrame::EditOptions(wxCommandEvent&)
{
    OptionsDialog dialog(nullptr);
    const OptionsFields before = optionsFields(currentProject);
    for (size_t i = 0; i < before.ports.size(); ++i)
        dialog.portFields()[i]->SetValue(wx(before.ports[i]));
    dialog.m_timeServerField->SetValue(wx(before.timeServerAddress));
    dialog.m_timeServerCheck->SetValue(before.useTimeServer);
    if (dialog.ShowModal() == wxID_OK) {
        OptionsFields after;
        for (size_t i = 0; i < after.ports.size(); ++i)
            after.ports[i] = utf8(dialog.portFields()[i]->GetValue());
        after.timeServerAddress = utf8(dialog.m_timeServerField->GetValue());
        after.useTimeServer = dialog.m_timeServerCheck->GetValue();
        applyOptions(currentProject, after);
    }
    closeOptions(currentProject);
}

void MainFrame::OpenDocumentation(wxCommandEvent&)
{
    ::OpenDocumentation(installInfo_, *services_.tools, *services_.dialogs);
}

void MainFrame::CheckForUpdates(wxCommandEvent&)
{
    ::CheckForUpdates(installInfo_, *services_.tools);
}

// The toolkit's own about box, shown modally without a parent window.
void MainFrame::ShowAbout(wxCommandEvent&)
{
    wxAboutDialogInfo info;
    info.SetName(_(aboutName));
    info.SetVersion(wx(aboutVersion));
    info.SetIcon(programIcon());
    info.SetDescription(wx(aboutDescription(installInfo_)));
    wxGenericAboutDialog dialog(info, nullptr);
    dialog.ShowModal();
}
