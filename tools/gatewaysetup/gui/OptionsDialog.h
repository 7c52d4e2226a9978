#pragma once
// The Options dialog's form, used as it is: the project's six port numbers and its
// time server, with OK and Cancel.

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <array>

class OptionsDialog : public wxDialog {
public:
    OptionsDialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxT("Options"),
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(283, 399),
                  long style = wxDEFAULT_DIALOG_STYLE);
    ~OptionsDialog() override;

    wxTextCtrl* m_vcpPortField;
    wxTextCtrl* m_modbusTcpPortField;
    wxTextCtrl* m_encapsulatedPortField;
    wxTextCtrl* m_intercomPortField;
    wxTextCtrl* m_syslogPortField;
    wxTextCtrl* m_hartIpPortField;
    wxTextCtrl* m_timeServerField;
    wxCheckBox* m_timeServerCheck;
    wxButton* m_okButton;
    wxButton* m_cancelButton;

    /// The port fields in the dialog's order.
    std::array<wxTextCtrl*, 6> portFields() const
    {
        return {m_vcpPortField,      m_modbusTcpPortField, m_encapsulatedPortField,
                m_intercomPortField, m_syslogPortField,    m_hartIpPortField};
    }

protected:
    virtual void OkClicked(wxCommandEvent& event) { event.Skip(); }      // 273
    virtual void CancelClicked(wxCommandEvent& event) { event.Skip(); }  // 274
};
