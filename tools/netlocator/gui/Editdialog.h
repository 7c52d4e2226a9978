#pragma once
// The network-setting dialog: DHCP or manual settings, the manual address, subnet
// mask and default gateway, and OK (5100) and Cancel (5101), which end it.

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

class Editdialog : public wxDialog {
public:
    Editdialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxSize(291, 320), long style = wxDEFAULT_DIALOG_STYLE);
    ~Editdialog() override;

    wxRadioButton* m_dhcpRadio;
    wxRadioButton* m_manualRadio;
    wxTextCtrl* m_addressField;
    wxTextCtrl* m_netmaskField;
    wxTextCtrl* m_gatewayField;
    wxButton* m_okButton;
    wxButton* m_cancelButton;

protected:
    virtual void OnOk(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancel(wxCommandEvent& event) { event.Skip(); }
};
