#include "MainFrame.h"

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/utils.h>

#include <algorithm>

#include "Editdialog.h"
#include "WxFit.h"
#include "WxText.h"

using netlocator::NetworkSettings;

namespace {

// The widest text each column shows in the usual case: a MAC address, an IPv4
// address, the DHCP state. Device names are as long as the gateways make them.
const char* const widestCells[deviceColumns] = {"",          "DD:DD:DD:DD:DD:DD", "888.888.888.888", "888.888.888.888",
                                                "888.888.888.888", "888.888.888.888", "Disabled"};
const char* const widestRowLabel = "100";

wxColour colourOf(netlocator::Rgb rgb)
{
    return wxColour(static_cast<unsigned char>(rgb.red), static_cast<unsigned char>(rgb.green),
                    static_cast<unsigned char>(rgb.blue));
}

}  // namespace

MainFrame::MainFrame(ToolRunner& tools, UserDialogs& dialogs, std::function<void(int)> pause)
    : MainFrameBase(nullptr, wxID_ANY, wxGetTranslation(mainWindowTitle)),
      m_locator(tools, dialogs, *this, *this, std::move(pause))
{
    m_deviceGrid->SetSelectionMode(wxGrid::wxGridSelectRows);
    // The form's widths suit other fonts than this platform's: what they would cut
    // off is widened, and the window with it.
    const wxFont labelFont = m_deviceGrid->GetLabelFont();
    widenFor(gridTextWidth(m_deviceGrid, widestRowLabel, labelFont) - m_deviceGrid->GetRowLabelSize(),
             [this](int extra) { m_deviceGrid->SetRowLabelSize(m_deviceGrid->GetRowLabelSize() + extra); });
    for (int col = 0; col < deviceColumns; ++col) {
        fitColumn(col, m_deviceGrid->GetColLabelValue(col), labelFont);
        fitColumn(col, widestCells[col], m_deviceGrid->GetDefaultCellFont());
    }
    Centre(wxBOTH);
}

void MainFrame::fitColumn(int col, const wxString& text, const wxFont& font)
{
    widenFor(gridTextWidth(m_deviceGrid, text, font) - m_deviceGrid->GetColSize(col),
             [this, col](int extra) { m_deviceGrid->SetColSize(col, m_deviceGrid->GetColSize(col) + extra); });
}

void MainFrame::widenFor(int extra, const std::function<void(int)>& widen)
{
    if (extra <= 0)
        return;
    widen(extra);
    // The window grows by as much, as far as the screen lets it; past that the
    // grid scrolls.
    const wxSize size = widenedSize(this, extra);
    SetSizeHints(size, size);
    SetSize(size);
}

void MainFrame::clearDevices()
{
    m_deviceGrid->ClearGrid();
}

void MainFrame::showDevice(int row, const Device& device)
{
    const wxFont font = m_deviceGrid->GetDefaultCellFont();
    for (int col = 0; col < deviceColumns; ++col) {
        const wxString text = wx(device[static_cast<size_t>(col)]);
        m_deviceGrid->SetCellValue(row, col, text);
        fitColumn(col, text, font);
    }
}

void MainFrame::showStatus(netlocator::Rgb background, const std::string& text)
{
    m_statusBar->SetBackgroundColour(colourOf(background));
    m_statusBar->SetForegroundColour(colourOf(netlocator::statusTextColour(background)));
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
