#include "MUXScanFrame.h"

#include <wx/sizer.h>

#include <algorithm>

#include "MultiplexerWindows.h"
#include "WxContrast.h"
#include "WxFit.h"
#include "WxText.h"

MUXScanFrameBase::MUXScanFrameBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                   const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    wxBoxSizer* frameSizer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);

    m_scanGrid = new wxGrid(m_panel, wxID_ANY);
    m_scanGrid->CreateGrid(0, 4);
    m_scanGrid->EnableEditing(false);
    m_scanGrid->EnableGridLines(true);
    m_scanGrid->EnableDragGridSize(false);
    m_scanGrid->SetMargins(0, 0);
    const int widths[] = {72, 80, 206, 87};
    const wxChar* labels[] = {wxT("TYPE"), wxT("TAGNAME"), wxT("DESCRIPTION"), wxT("ADDRESS")};
    for (int c = 0; c < 4; ++c) {
        m_scanGrid->SetColSize(c, widths[c]);
        m_scanGrid->SetColLabelValue(c, labels[c]);
    }
    m_scanGrid->EnableDragColMove(false);
    m_scanGrid->EnableDragColSize(true);
    m_scanGrid->SetColLabelSize(30);
    m_scanGrid->SetColLabelAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
    m_scanGrid->EnableDragRowSize(true);
    m_scanGrid->SetRowLabelSize(0);
    keepSelectionReadable(m_scanGrid);
    top->Add(m_scanGrid, 1, wxEXPAND | wxALL, 5);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_addAllButton = new wxButton(m_panel, wxID_ANY, wxT("Add All"));
    m_addSelectedButton = new wxButton(m_panel, wxID_ANY, wxT("Add Selected"));
    m_rebuildButton = new wxButton(m_panel, wxID_ANY, wxT("Rebuild Loops"));
    m_closeButton = new wxButton(m_panel, wxID_ANY, wxT("Close"));
    buttons->Add(m_addAllButton, 0, wxALL, 5);
    buttons->Add(m_addSelectedButton, 0, wxALL, 5);
    buttons->Add(m_rebuildButton, 0, wxALL, 5);
    buttons->AddStretchSpacer(1);
    buttons->Add(m_closeButton, 0, wxALL, 5);
    top->Add(buttons, 0, wxEXPAND, 5);

    m_panel->SetSizer(top);
    frameSizer->Add(m_panel, 1, wxEXPAND);
    SetSizer(frameSizer);
    Layout();

    m_addAllButton->Bind(wxEVT_BUTTON, &MUXScanFrameBase::AddAllMuxDevices, this);
    m_addSelectedButton->Bind(wxEVT_BUTTON, &MUXScanFrameBase::AddSelectedMuxDevices, this);
    m_rebuildButton->Bind(wxEVT_BUTTON, &MUXScanFrameBase::RebuildLoops, this);
    m_closeButton->Bind(wxEVT_BUTTON, &MUXScanFrameBase::CloseScanWindow, this);
}

MUXScanFrameBase::~MUXScanFrameBase()
{
    m_addAllButton->Unbind(wxEVT_BUTTON, &MUXScanFrameBase::AddAllMuxDevices, this);
    m_addSelectedButton->Unbind(wxEVT_BUTTON, &MUXScanFrameBase::AddSelectedMuxDevices, this);
    m_rebuildButton->Unbind(wxEVT_BUTTON, &MUXScanFrameBase::RebuildLoops, this);
    m_closeButton->Unbind(wxEVT_BUTTON, &MUXScanFrameBase::CloseScanWindow, this);
}

MUXScanFrame::MUXScanFrame(MultiplexerWindows& owner) : MUXScanFrameBase(nullptr), owner_(owner) {}

std::vector<ScanRow> MUXScanFrame::rows() const
{
    std::vector<ScanRow> out;
    for (int r = 0; r < m_scanGrid->GetNumberRows(); ++r)
        out.push_back({utf8(m_scanGrid->GetCellValue(r, 0)), utf8(m_scanGrid->GetCellValue(r, 1)),
                       utf8(m_scanGrid->GetCellValue(r, 2)), utf8(m_scanGrid->GetCellValue(r, 3))});
    return out;
}

std::vector<int> MUXScanFrame::selectedRows() const
{
    std::vector<int> out;
    for (int r : m_scanGrid->GetSelectedRows())
        out.push_back(r);
    return out;
}

void MUXScanFrame::showRows(const std::vector<ScanRow>& rows)
{
    m_scanGrid->BeginBatch();
    if (m_scanGrid->GetNumberRows() > 0)
        m_scanGrid->DeleteRows(0, m_scanGrid->GetNumberRows());
    for (const ScanRow& row : rows) {
        m_scanGrid->AppendRows(1);
        const int r = m_scanGrid->GetNumberRows() - 1;
        m_scanGrid->SetCellValue(r, 0, wx(row.type));
        m_scanGrid->SetCellValue(r, 1, wx(row.tagName));
        m_scanGrid->SetCellValue(r, 2, wx(row.description));
        m_scanGrid->SetCellValue(r, 3, wx(row.address));
    }
    m_scanGrid->EndBatch();
    fitColumns();
}

void MUXScanFrame::fitColumns()
{
    int extra = 0;
    for (int col = 0; col < m_scanGrid->GetNumberCols(); ++col) {
        int needed = gridTextWidth(m_scanGrid, m_scanGrid->GetColLabelValue(col), m_scanGrid->GetLabelFont());
        for (int row = 0; row < m_scanGrid->GetNumberRows(); ++row)
            needed = std::max(needed,
                              gridTextWidth(m_scanGrid, m_scanGrid->GetCellValue(row, col), m_scanGrid->GetDefaultCellFont()));
        if (needed > m_scanGrid->GetColSize(col)) {
            extra += needed - m_scanGrid->GetColSize(col);
            m_scanGrid->SetColSize(col, needed);
        }
    }
    if (extra > 0)
        SetSize(widenedSize(this, extra));
}

void MUXScanFrame::AddAllMuxDevices(wxCommandEvent&)
{
    owner_.addAll();
}

void MUXScanFrame::AddSelectedMuxDevices(wxCommandEvent&)
{
    owner_.addSelected();
}

void MUXScanFrame::RebuildLoops(wxCommandEvent&)
{
    owner_.rebuildLoops();
}

void MUXScanFrame::CloseScanWindow(wxCommandEvent&)
{
    owner_.closeScanWindow();
}
