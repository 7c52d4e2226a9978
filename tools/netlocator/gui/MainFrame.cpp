#include "MainFrame.h"

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/utils.h>

#include <algorithm>

#include "Editdialog.h"
#include "WxText.h"

using netlocator::NetworkSettings;

MainFrame::MainFrame(ToolRunner& tools, UserDialogs& dialogs, std::function<void(int)> pause)
    : MainFrameBase(nullptr, wxID_ANY, wxGetTranslation(mainWindowTitle)),
      m_locator(tools, dialogs, *this, *this, std::move(pause))
{
    m_deviceGrid->SetSelectionMode(wxGrid::wxGridSelectRows);
}

void MainFrame::clearDevices()
{
    m_deviceGrid->ClearGrid();
}

void MainFrame::showDevice(int row, const Device& device)
{
    for (int col = 0; col < deviceColumns; ++col)
        m_deviceGrid->SetCellValue(row, col, wx(device[static_cast<size_t>(col)]));
}

void MainFrame::showStatus(netlocator::Rgb background, const std::string& text)
{
    m_statusBar->SetBackgroundColour(wxColour(background.red, background.green, background.blue));
    m_statusBar->SetStatusText(wx(text));
    m_statusBar->Refresh();
}

void MainFrame::selectRow(int row)
{
    m_deviceGrid->SelectRow(row);
}

int MainFrame::firstSelectedRow() const
{
    wxArrayInt rows = m_deviceGrid->GetSelectedRows();
    if (rows.empty())
        return -1;
    return *std::min_element(rows.begin(), rows.end());
}

std::optional<NetworkSettings> MainFrame::ask(const NetworkSettings& preset)
{
    Editdialog dialog(this, wxID_ANY, wxGetTranslation("Network Setting"), wxDefaultPosition, wxSize(291, 320));
    if (preset.dhcp)
        dialog.m_dhcpRadio->SetValue(true);
    else
        dialog.m_manualRadio->SetValue(true);
    dialog.m_addressField->ChangeValue(wx(preset.address));
    dialog.m_netmaskField->ChangeValue(wx(preset.netmask));
    dialog.m_gatewayField->ChangeValue(wx(preset.gateway));
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    NetworkSettings chosen;
    chosen.dhcp = dialog.m_dhcpRadio->GetValue();
    chosen.address = utf8(dialog.m_addressField->GetValue());
    chosen.netmask = utf8(dialog.m_netmaskField->GetValue());
    chosen.gateway = utf8(dialog.m_gatewayField->GetValue());
    return chosen;
}

WindowsOffToolRunner::WindowsOffToolRunner()
{
    runner_.whileWaiting = [] {
        if (wxTheApp)
            wxTheApp->Yield(true);
    };
}

ToolResult WindowsOffToolRunner::run(const ToolCommand& command)
{
    wxWindowDisabler off;
    return runner_.run(command);
}
