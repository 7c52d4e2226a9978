#pragma once
// The Remote dialog's form, used as it is: the virtual COM port's name, the
// gateway's address and the TCP port of its virtual serial port service.

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class RemoteDialog : public wxDialog {
public:
    RemoteDialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxT("Remote Options"),
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(298, 197),
                 long style = wxDEFAULT_DIALOG_STYLE);
    ~RemoteDialog() override;

    wxStaticText* m_heading;
    wxChoice* m_comPortChoice;
    wxTextCtrl* m_addressField;
    wxTextCtrl* m_portField;
    wxButton* m_okButton;
    wxButton* m_cancelButton;

protected:
    virtual void OkClicked(wxCommandEvent& event) { event.Skip(); }      // 273
    virtual void CancelClicked(wxCommandEvent& event) { event.Skip(); }  // 274
};
