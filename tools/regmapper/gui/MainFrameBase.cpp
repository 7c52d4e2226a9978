#include "MainFrameBase.h"

#include <wx/artprov.h>
#include <wx/settings.h>

#include <algorithm>

#include "WxContrast.h"

namespace {

const wxColour kOrange(255, 128, 0);
const wxColour kStrip(51, 51, 51);
const wxColour kWork(32, 32, 32);

wxFont segoe(int points, bool semibold = false)
{
    wxFontInfo info(points);
    info.FaceName(semibold ? "Segoe UI Semibold" : "Segoe UI");
    if (semibold)
        info.Weight(wxFONTWEIGHT_SEMIBOLD);
    return wxFont(info);
}

wxStaticText* title(wxWindow* parent, const char* text)
{
    auto* t = new wxStaticText(parent, wxID_ANY, text);
    t->SetFont(segoe(16, true));
    t->SetForegroundColour(kOrange);
    t->SetBackgroundColour(kStrip);
    return t;
}

wxStaticText* heading(wxWindow* parent, const char* text, int width)
{
    auto* h = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxSize(width, -1),
                               wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    h->SetForegroundColour(wxColour(240, 240, 240));
    h->SetBackgroundColour(wxColour(0, 64, 128));
    return h;
}

}  // namespace

void MainFrameBase::setUpGrid(wxGrid* grid, int columns)
{
    grid->CreateGrid(1, columns);
    grid->EnableEditing(false);
    grid->EnableGridLines(false);
    grid->SetGridLineColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    grid->EnableDragGridSize(false);
    grid->EnableDragColSize(false);
    grid->EnableDragRowSize(false);
    grid->EnableDragColMove(false);
    grid->SetMargins(0, 0);
    grid->SetColLabelAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
    grid->SetRowLabelAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
    grid->SetLabelBackgroundColour(kWork);
    grid->SetLabelFont(segoe(10));
    grid->SetLabelTextColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    grid->SetDefaultCellBackgroundColour(kWork);
    grid->SetDefaultCellTextColour(wxColour(192, 192, 192));
    grid->SetDefaultCellFont(segoe(10));
    grid->SetDefaultCellAlignment(wxALIGN_LEFT, wxALIGN_TOP);
    grid->SetForegroundColour(kWork);
    grid->SetBackgroundColour(kWork);
    keepSelectionReadable(grid);
}

MainFrameBase::MainFrameBase(wxWindow* parent, wxWindowID id, const wxString& title_, const wxPoint& pos,
                             const wxSize& size)
    : wxFrame(parent, id, title_, pos, size,
              wxCAPTION | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL)
{
    SetForegroundColour(wxColour(178, 178, 178));
    SetBackgroundColour(wxColour(31, 31, 31));
    auto* main = new wxBoxSizer(wxVERTICAL);

    m_toolbarPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_toolbarPanel->SetForegroundColour(kStrip);
    m_toolbarPanel->SetBackgroundColour(kStrip);
    m_toolbarSizer = new wxBoxSizer(wxHORIZONTAL);
    m_toolbarSizer->SetMinSize(wxSize(-1, 28));
    m_toolbarPanel->SetSizer(m_toolbarSizer);
    main->Add(m_toolbarPanel, 0, wxEXPAND | wxALL, 1);

    auto* work = new wxBoxSizer(wxHORIZONTAL);
    m_sourcePanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(200, -1), wxBORDER_SIMPLE);
    m_sourcePanel->SetMinSize(wxSize(200, -1));
    auto* source = new wxBoxSizer(wxVERTICAL);
    m_sourceLabel = new wxStaticText(m_sourcePanel, wxID_ANY, "SOURCE", wxDefaultPosition, wxSize(-1, 32));
    m_sourceLabel->SetFont(segoe(16, true));
    m_sourceLabel->SetForegroundColour(kOrange);
    m_sourceLabel->SetBackgroundColour(kStrip);
    source->Add(m_sourceLabel, 0, wxEXPAND);
    m_sourceTree = new wxTreeCtrl(m_sourcePanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxTR_HAS_BUTTONS | wxBORDER_NONE);
    m_sourceTree->SetFont(segoe(12, true));
    m_sourceTree->SetForegroundColour(*wxWHITE);
    m_sourceTree->SetBackgroundColour(kWork);
    m_sourceTree->SetMinSize(wxSize(180, -1));
    source->Add(m_sourceTree, 1, wxEXPAND);
    m_sourcePanel->SetSizer(source);
    work->Add(m_sourcePanel, 0, wxEXPAND | wxTOP | wxRIGHT, 5);

    m_splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxSP_LIVE_UPDATE | wxSP_NO_XP_THEME);
    m_splitter->SetMinimumPaneSize(1);
    m_splitter->Bind(wxEVT_IDLE, &MainFrameBase::SplitterOnIdle, this);

    // The database side.
    m_databasePanel = new wxPanel(m_splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
    m_databasePanel->SetForegroundColour(wxColour(48, 48, 48));
    m_databasePanel->SetBackgroundColour(kWork);
    auto* database = new wxBoxSizer(wxVERTICAL);
    m_databaseHeaderPanel = new wxPanel(m_databasePanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_databaseHeaderPanel->SetForegroundColour(kStrip);
    m_databaseHeaderPanel->SetBackgroundColour(kStrip);
    m_databaseHeaderSizer = new wxBoxSizer(wxHORIZONTAL);
    m_databaseHeaderSizer->AddStretchSpacer();
    m_databaseLabel = title(m_databaseHeaderPanel, "DATABASE");
    m_databaseHeaderSizer->Add(m_databaseLabel, 0, wxALIGN_CENTER_VERTICAL);
    m_databaseHeaderSizer->AddStretchSpacer();
    m_databaseHeaderSizer->AddSpacer(10);
    m_filterLabel = new wxStaticText(m_databaseHeaderPanel, wxID_ANY, "Filter");
    m_filterLabel->SetFont(segoe(11));
    m_filterLabel->SetForegroundColour(*wxWHITE);
    m_databaseHeaderSizer->Add(m_filterLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_filterText = new wxTextCtrl(m_databaseHeaderPanel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                  wxSize(200, 22), wxBORDER_SIMPLE);
    m_filterText->SetFont(segoe(10));
    m_filterText->SetForegroundColour(wxColour(208, 208, 208));
    m_filterText->SetBackgroundColour(kWork);
    m_filterText->SetToolTip("Tagname and Description filter");
    m_databaseHeaderSizer->Add(m_filterText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_databaseHeaderPanel->SetSizer(m_databaseHeaderSizer);
    database->Add(m_databaseHeaderPanel, 0, wxEXPAND);
    auto* databaseHeadings = new wxBoxSizer(wxHORIZONTAL);
    const char* dbNames[5] = {"TAGNAME", "TYPE", "SIZE", "FLAGS", "DESCRIPTION"};
    const int dbWidths[5] = {-1, 65, 45, 45, -1};
    for (size_t i = 0; i < 5; ++i) {
        m_databaseHeadings[i] = heading(m_databasePanel, dbNames[i], dbWidths[i]);
        databaseHeadings->Add(m_databaseHeadings[i], i == 4 ? 1 : 0, wxEXPAND);
    }
    database->Add(databaseHeadings, 0, wxEXPAND);
    m_databaseGridPanel = new wxPanel(m_databasePanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    auto* databaseGrid = new wxBoxSizer(wxVERTICAL);
    m_databaseGrid = new MapGrid(m_databaseGridPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    setUpGrid(m_databaseGrid, 6);
    const char* dbLabels[6] = {"Name", "Type", "Size", "Flags", "Description", "DbIndex"};
    for (int c = 0; c < 6; ++c)
        m_databaseGrid->SetColLabelValue(c, dbLabels[c]);
    databaseGrid->Add(m_databaseGrid, 1, wxEXPAND);
    m_groupLine = new wxStaticLine(m_databaseGridPanel, wxID_ANY, wxDefaultPosition, wxSize(-1, 1));
    databaseGrid->Add(m_groupLine, 0, wxEXPAND);
    m_groupFiltersLabel = new wxStaticText(m_databaseGridPanel, wxID_ANY, "Group Filters");
    m_groupFiltersLabel->SetFont(segoe(14, true));
    m_groupFiltersLabel->SetForegroundColour(kOrange);
    databaseGrid->Add(m_groupFiltersLabel, 0, wxALL, 5);
    m_groupFilterSizer = new wxFlexGridSizer(0, 2, 0, 0);
    m_groupFilterSizer->SetFlexibleDirection(wxBOTH);
    databaseGrid->Add(m_groupFilterSizer, 0, wxEXPAND);
    databaseGrid->AddSpacer(10);
    m_databaseGridPanel->SetSizer(databaseGrid);
    database->Add(m_databaseGridPanel, 1, wxEXPAND);
    m_databasePanel->SetSizer(database);

    // The modbus side.
    m_modbusPanel = new wxPanel(m_splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
    auto* modbus = new wxBoxSizer(wxVERTICAL);
    m_modbusHeaderPanel = new wxPanel(m_modbusPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_modbusHeaderPanel->SetForegroundColour(kStrip);
    m_modbusHeaderPanel->SetBackgroundColour(kStrip);
    m_modbusHeaderSizer = new wxBoxSizer(wxHORIZONTAL);
    m_modbusHeaderSizer->AddStretchSpacer();
    m_modbusLabel = title(m_modbusHeaderPanel, "MODBUS");
    m_modbusHeaderSizer->Add(m_modbusLabel, 0, wxALIGN_CENTER_VERTICAL);
    m_modbusHeaderSizer->AddStretchSpacer();
    m_modbusHeaderPanel->SetSizer(m_modbusHeaderSizer);
    modbus->Add(m_modbusHeaderPanel, 0, wxEXPAND);
    m_modbusGridPanel = new wxPanel(m_modbusPanel, wxID_ANY);
    m_modbusGridPanel->SetForegroundColour(kWork);
    m_modbusGridPanel->SetBackgroundColour(kWork);
    auto* modbusGrid = new wxBoxSizer(wxVERTICAL);
    auto* modbusHeadings = new wxBoxSizer(wxHORIZONTAL);
    const char* mbNames[8] = {"*", "ADDRESS", "TAGNAME", "TYPE", "SIZE", "R/W", "ORDER", "DESCRIPTION"};
    for (size_t i = 0; i < 8; ++i) {
        m_modbusHeadings[i] = heading(m_modbusGridPanel, mbNames[i], -1);
        modbusHeadings->Add(m_modbusHeadings[i], i == 7 ? 1 : 0, wxEXPAND);
    }
    modbusGrid->Add(modbusHeadings, 0, wxEXPAND);
    m_modbusGrid = new MapGrid(m_modbusGridPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    setUpGrid(m_modbusGrid, 8);
    const char* mbLabels[8] = {"*", "Address", "Name", "Type", "Size", "Write", "Order", "Description"};
    for (int c = 0; c < 8; ++c)
        m_modbusGrid->SetColLabelValue(c, mbLabels[c]);
    modbusGrid->Add(m_modbusGrid, 1, wxEXPAND);
    m_modbusGridPanel->SetSizer(modbusGrid);
    modbus->Add(m_modbusGridPanel, 1, wxEXPAND);
    m_modbusPanel->SetSizer(modbus);

    m_splitter->SplitVertically(m_databasePanel, m_modbusPanel, 0);
    work->Add(m_splitter, 1, wxEXPAND | wxTOP, 5);
    main->Add(work, 1, wxEXPAND | wxALL, 3);

    m_statusPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_statusPanel->SetBackgroundColour(kStrip);
    auto* status = new wxBoxSizer(wxHORIZONTAL);
    m_statusText = new wxStaticText(m_statusPanel, wxID_ANY, "No Errors");
    m_statusText->SetFont(segoe(9));
    m_statusText->SetForegroundColour(*wxWHITE);
    status->Add(m_statusText, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 10);
    status->AddStretchSpacer();
    m_viewBitmap = new wxStaticBitmap(m_statusPanel, wxID_ANY,
                                      wxArtProvider::GetBitmap(wxART_HELP_SETTINGS, wxART_TOOLBAR));
    status->Add(m_viewBitmap, 0, wxALIGN_CENTER_VERTICAL);
    m_viewModeText = new wxStaticText(m_statusPanel, wxID_ANY, "COMPRESSED", wxDefaultPosition, wxDefaultSize,
                                      wxALIGN_RIGHT);
    m_viewModeText->SetFont(segoe(12, true));
    m_viewModeText->SetMinSize(wxSize(std::max(160, m_viewModeText->GetBestSize().x + 20), -1));
    m_viewModeText->SetForegroundColour(kOrange);
    m_viewModeText->SetBackgroundColour(kStrip);
    status->Add(m_viewModeText, 0, wxALIGN_CENTER_VERTICAL);
    status->AddSpacer(30);
    m_statusPanel->SetSizer(status);
    main->Add(m_statusPanel, 0, wxEXPAND | wxALL, 1);

    SetSizer(main);
    Layout();

    m_sourceTree->Bind(wxEVT_TREE_SEL_CHANGED, &MainFrameBase::OnSourceTreeSelChanged, this);
    m_filterText->Bind(wxEVT_TEXT, &MainFrameBase::OnFilterText, this);
    m_databaseGrid->Bind(wxEVT_KEY_DOWN, &MainFrameBase::OnDatabaseGridKeyDown, this);
    m_modbusGrid->Bind(wxEVT_GRID_CELL_LEFT_DCLICK, &MainFrameBase::OnModbusGridDClick, this);
    m_modbusGrid->Bind(wxEVT_GRID_RANGE_SELECT, &MainFrameBase::OnModbusGridRangeSelected, this);
    m_modbusGrid->Bind(wxEVT_GRID_SELECT_CELL, &MainFrameBase::OnModbusGridSelectCell, this);
    m_modbusGrid->Bind(wxEVT_KEY_DOWN, &MainFrameBase::OnModbusGridKeyDown, this);
    Bind(wxEVT_TIMER, &MainFrameBase::OnTimer, this);
    m_timer.SetOwner(this);
    m_timer.Start(1000);
    Centre(wxBOTH);
}

MainFrameBase::~MainFrameBase()
{
    m_timer.Stop();
    m_sourceTree->Unbind(wxEVT_TREE_SEL_CHANGED, &MainFrameBase::OnSourceTreeSelChanged, this);
    m_filterText->Unbind(wxEVT_TEXT, &MainFrameBase::OnFilterText, this);
    m_databaseGrid->Unbind(wxEVT_KEY_DOWN, &MainFrameBase::OnDatabaseGridKeyDown, this);
    m_modbusGrid->Unbind(wxEVT_GRID_CELL_LEFT_DCLICK, &MainFrameBase::OnModbusGridDClick, this);
    m_modbusGrid->Unbind(wxEVT_GRID_RANGE_SELECT, &MainFrameBase::OnModbusGridRangeSelected, this);
    m_modbusGrid->Unbind(wxEVT_GRID_SELECT_CELL, &MainFrameBase::OnModbusGridSelectCell, this);
    m_modbusGrid->Unbind(wxEVT_KEY_DOWN, &MainFrameBase::OnModbusGridKeyDown, this);
    Unbind(wxEVT_TIMER, &MainFrameBase::OnTimer, this);
}

void MainFrameBase::SplitterOnIdle(wxIdleEvent&)
{
    m_splitter->SetSashPosition(m_splitter->GetSize().x / 2);
    m_splitter->Unbind(wxEVT_IDLE, &MainFrameBase::SplitterOnIdle, this);
}
