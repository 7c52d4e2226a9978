#include "MainFrameBase.h"

#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "Pictures.h"
#include "WxContrast.h"

namespace {

void setUpGrid(wxGrid* grid)
{
    grid->CreateGrid(100, 7);
    grid->EnableEditing(false);
    grid->EnableGridLines(true);
    grid->EnableDragGridSize(false);
    grid->SetMargins(0, 0);
    const int widths[] = {70, 100, 100, 100, 100, 100, 80};
    const char* labels[] = {"Device", "MAC address", "IP Address", "Subnet mask", "Default gateway", "DNS Address",
                            "DHCP"};
    for (int c = 0; c < 7; ++c) {
        grid->SetColSize(c, widths[c]);
        grid->SetColLabelValue(c, wxGetTranslation(labels[c]));
    }
    grid->EnableDragColMove(false);
    grid->EnableDragColSize(false);
    grid->SetColLabelSize(30);
    grid->SetColLabelAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
    grid->EnableDragRowSize(false);
    grid->SetRowLabelSize(30);
    grid->SetRowLabelAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
    grid->SetLabelBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVECAPTION));
    grid->SetDefaultCellAlignment(wxALIGN_CENTER, wxALIGN_TOP);
    keepSelectionReadable(grid);
}

}  // namespace

MainFrameBase::MainFrameBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    SetSizeHints(size, size);

    wxBoxSizer* frameSizer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* gridRow = new wxBoxSizer(wxHORIZONTAL);
    m_deviceGrid = new wxGrid(m_panel, wxID_ANY);
    setUpGrid(m_deviceGrid);
    gridRow->Add(m_deviceGrid, 1, wxEXPAND | wxALL, 5);
    m_panel->SetSizer(gridRow);
    m_panel->Layout();
    gridRow->Fit(m_panel);
    frameSizer->Add(m_panel, 1, wxEXPAND, 0);
    SetSizer(frameSizer);

    m_statusBar = CreateStatusBar(1, wxSTB_SIZEGRIP, wxID_ANY);
    m_statusBar->SetForegroundColour(*wxWHITE);

    m_toolBar = CreateToolBar(wxTB_VERTICAL, wxID_ANY);
    m_toolBar->SetToolBitmapSize(wxSize(64, 64));
    m_toolBar->AddTool(searchToolId, wxGetTranslation("Search"), netlocatorPicture("SEARCH"), wxNullBitmap,
                       wxITEM_NORMAL);
    m_toolBar->AddTool(changeToolId, wxGetTranslation("Chnage"), netlocatorPicture("EDIT"), wxNullBitmap,
                       wxITEM_NORMAL);
    m_toolBar->AddSeparator();
    m_toolBar->AddSeparator();
    m_toolBar->AddTool(rebootToolId, wxGetTranslation("Reboot"), netlocatorPicture("REBOOT"), wxNullBitmap,
                       wxITEM_NORMAL);
    m_toolBar->Realize();

    Layout();
    Centre(wxBOTH);
    ConnectEvents(true);
}

MainFrameBase::~MainFrameBase()
{
    ConnectEvents(false);
}

void MainFrameBase::ConnectEvents(bool on)
{
    // Bind on the way in, Unbind in the same order on the way out.
    auto link = [on](wxEvtHandler* source, const auto& type, auto handler, MainFrameBase* sink, int id = wxID_ANY) {
        if (on)
            source->Bind(type, handler, sink, id);
        else
            source->Unbind(type, handler, sink, id);
    };
    link(this, wxEVT_CLOSE_WINDOW, &MainFrameBase::OnCloseWindow, this);
    link(m_deviceGrid, wxEVT_GRID_CELL_LEFT_DCLICK, &MainFrameBase::OnDeviceGridDClick, this);
    link(this, wxEVT_TOOL, &MainFrameBase::SearchDevices, this, searchToolId);
    link(this, wxEVT_TOOL, &MainFrameBase::ChangeNetworkSettings, this, changeToolId);
    link(this, wxEVT_TOOL, &MainFrameBase::RebootDevice, this, rebootToolId);
}
