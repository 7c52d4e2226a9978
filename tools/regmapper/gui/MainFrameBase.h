#pragma once
// The form of regmapper's window: a dark work area of three columns (source tree,
// database side, modbus side) between a tool strip and a status strip. It builds
// the controls and connects the window's events to virtual handlers that let the
// event pass on; MainFrame overrides them and adds the tools.

#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <array>

// A grid over a table whose cells change with the map. wxGrid keeps the attributes
// of the cell it looked up last: they go when the cells change, or that cell would
// keep its old colours until the grid happened to look up another.
class MapGrid : public wxGrid {
public:
    using wxGrid::wxGrid;
    void cellsChanged() { ClearAttrCache(); }
};

class MainFrameBase : public wxFrame {
public:
    MainFrameBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size);
    ~MainFrameBase() override;

protected:
    wxStaticText* m_databaseLabel;
    wxStaticText* m_modbusLabel;
    wxPanel* m_toolbarPanel;
    wxPanel* m_sourcePanel;
    wxStaticText* m_sourceLabel;
    wxTreeCtrl* m_sourceTree;
    wxPanel* m_databasePanel;
    wxStaticText* m_filterLabel;
    wxTextCtrl* m_filterText;
    std::array<wxStaticText*, 5> m_databaseHeadings;
    wxPanel* m_databaseGridPanel;
    wxStaticLine* m_groupLine;
    wxStaticText* m_groupFiltersLabel;
    wxFlexGridSizer* m_groupFilterSizer;
    wxPanel* m_modbusPanel;
    wxPanel* m_modbusGridPanel;
    std::array<wxStaticText*, 8> m_modbusHeadings;
    wxPanel* m_statusPanel;
    wxStaticText* m_statusText;
    wxStaticText* m_viewModeText;
    wxTimer m_timer;
    wxBoxSizer* m_toolbarSizer;
    wxSplitterWindow* m_splitter;
    wxPanel* m_databaseHeaderPanel;
    wxBoxSizer* m_databaseHeaderSizer;
    MapGrid* m_databaseGrid;
    wxPanel* m_modbusHeaderPanel;
    wxBoxSizer* m_modbusHeaderSizer;
    MapGrid* m_modbusGrid;
    wxStaticBitmap* m_viewBitmap;

    virtual void OnSourceTreeSelChanged(wxTreeEvent& event) { event.Skip(); }
    virtual void OnFilterText(wxCommandEvent& event) { event.Skip(); }
    virtual void OnDatabaseGridKeyDown(wxKeyEvent& event) { event.Skip(); }
    virtual void OnModbusGridDClick(wxGridEvent& event) { event.Skip(); }
    virtual void OnModbusGridRangeSelected(wxGridRangeSelectEvent& event) { event.Skip(); }
    virtual void OnModbusGridSelectCell(wxGridEvent& event) { event.Skip(); }
    virtual void OnModbusGridKeyDown(wxKeyEvent& event) { event.Skip(); }
    virtual void OnTimer(wxTimerEvent& event) { event.Skip(); }

private:
    void SplitterOnIdle(wxIdleEvent& event);
    void setUpGrid(wxGrid* grid, int columns);
};
