#pragma once
// The scan window: the multiplexer and the devices it found, one grid row each,
// with Add All, Add Selected, Rebuild Loops and Close. The form (MUXScanFrameBase)
// and its derived class (MUXScanFrame), whose buttons go to the main window's
// multiplexer windows. The frame has a caption bar, by which the user moves it,
// and no border of its own: a window without a border has no title bar here.

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/panel.h>

#include <vector>

#include "MultiplexerScan.h"

class MUXScanFrameBase : public wxFrame {
public:
    MUXScanFrameBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(493, 300),
                     long style = wxCAPTION | wxTAB_TRAVERSAL);
    ~MUXScanFrameBase() override;

    wxPanel* m_panel;
    wxGrid* m_scanGrid;
    wxButton* m_addAllButton;
    wxButton* m_addSelectedButton;
    wxButton* m_rebuildButton;
    wxButton* m_closeButton;

protected:
    virtual void AddAllMuxDevices(wxCommandEvent& event) { event.Skip(); }       // 287
    virtual void AddSelectedMuxDevices(wxCommandEvent& event) { event.Skip(); }  // 288
    virtual void RebuildLoops(wxCommandEvent& event) { event.Skip(); }           // 289
    virtual void CloseScanWindow(wxCommandEvent& event) { event.Skip(); }        // 290
};

class MultiplexerWindows;

class MUXScanFrame : public MUXScanFrameBase {
public:
    explicit MUXScanFrame(MultiplexerWindows& owner);

    /// The grid's rows, and the rows selected in the order the grid reports them.
    std::vector<ScanRow> rows() const;
    std::vector<int> selectedRows() const;
    /// Replaces the grid's rows; a column whose label or texts this platform's
    /// fonts need more room for is widened, and the window with it.
    void showRows(const std::vector<ScanRow>& rows);

protected:
    void AddAllMuxDevices(wxCommandEvent& event) override;
    void AddSelectedMuxDevices(wxCommandEvent& event) override;
    void RebuildLoops(wxCommandEvent& event) override;
    void CloseScanWindow(wxCommandEvent& event) override;

private:
    void fitColumns();

    MultiplexerWindows& owner_;
};
