#pragma once
// The rebuild dialog: which loops the multiplexer searches again and how, with the
// time that is likely to take. The form (MUXRebuildBase) and its derived class
// (guiMUXRebuild), which keeps "All Loops" and the estimate in step with the boxes.

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <array>

#include "MultiplexerScan.h"

inline constexpr const char* rebuildNotice =
    "\n  Continuing with this utility will cause the Multiplexer to re-scan its HART loops to discover changes to "
    "the attached devices.\n\n  The time taken for this activity to complete is highly dependant on the options "
    "choosen below. The estimated time needed is shown.\n\n    PLEASE NOTE :\n\n  Once the rebuild process has "
    "been started, the multilexer will be  unavailable until the scan has completed.\n\n\n\n";

class MUXRebuildBase : public wxDialog {
public:
    MUXRebuildBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(499, 474),
                   long style = wxBORDER_NONE);
    ~MUXRebuildBase() override;

    wxStaticText* m_notice;
    wxCheckBox* m_allLoopsCheck;
    std::array<wxCheckBox*, muxLoops> m_loopChecks{};
    wxRadioButton* m_addressZeroRadio;
    wxRadioButton* m_firstDeviceRadio;
    wxTextCtrl* m_estimateField;
    wxButton* m_startButton;
    wxButton* m_cancelButton;

protected:
    virtual void ToggleAllLoops(wxCommandEvent& event) { event.Skip(); }      // 273
    virtual void ToggleLoop(wxCommandEvent& event) { event.Skip(); }          // 274
    virtual void SelectSearchMethod(wxCommandEvent& event) { event.Skip(); }  // 275
    virtual void StartClicked(wxCommandEvent& event) { event.Skip(); }        // 276
    virtual void CancelClicked(wxCommandEvent& event) { event.Skip(); }       // 277
};

class guiMUXRebuild : public MUXRebuildBase {
public:
    explicit guiMUXRebuild(wxWindow* parent);

    /// The loops and the method the dialog holds.
    RebuildValues values() const;
    /// Shows the estimate of the boxes that are set and the method chosen.
    void EstimateScanTime();

protected:
    void ToggleAllLoops(wxCommandEvent& event) override;
    void ToggleLoop(wxCommandEvent& event) override;
    void SelectSearchMethod(wxCommandEvent& event) override;
};
