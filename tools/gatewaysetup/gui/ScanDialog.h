#pragma once
// The scan dialog's form, used as it is: the notice of what must be ready, the
// gateway's address and the multiplexer's baud rate.

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

inline constexpr const char* scanNotice =
    "\n                             PLEASE CHECK THAT :\n\n 1. The KV3 is powered and connected to the "
    "multiplexer.\n\n 2. The [Target/options] menu port numbers are correct.\n\n     If required, cancel this "
    "diaglog box and make any\n     nessesary changes before continuing.\n";

class ScanDialog : public wxDialog {
public:
    ScanDialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = _("Multiplexer Configurator"),
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(411, 326),
               long style = wxDEFAULT_DIALOG_STYLE);
    ~ScanDialog() override;

    wxStaticText* m_notice;
    wxTextCtrl* m_addressField;
    wxChoice* m_baudRateChoice;
    wxButton* m_continueButton;
    wxButton* m_cancelButton;

protected:
    virtual void SelectBaudRate(wxCommandEvent& event) { event.Skip(); }  // 273
    virtual void ContinueClicked(wxCommandEvent& event) { event.Skip(); } // 274
    virtual void CancelClicked(wxCommandEvent& event) { event.Skip(); }   // 275
};
