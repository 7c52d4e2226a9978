#pragma once
// The dialogs of the device and command editors: the Device dialog's form with
// its derived class (which shows the automatic-addressing row only for address
// 0), and the Command dialog's form, used as it is.

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class DeviceDialog : public wxDialog {
public:
    DeviceDialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxT("Setup Hart Device"),
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = wxCAPTION);
    ~DeviceDialog() override;

    wxChoice* m_deviceTypeChoice;
    wxTextCtrl* m_addressField;
    wxCheckBox* m_pollingCheck;
    wxStaticText* m_autoAddressingLabel;
    wxCheckBox* m_autoAddressingCheck;
    wxButton* m_okButton;
    wxButton* m_cancelButton;

protected:
    virtual void AddressChanged(wxCommandEvent& event) { event.Skip(); }  // 273
    virtual void OkClicked(wxCommandEvent& event) { event.Skip(); }       // 274
    virtual void CancelClicked(wxCommandEvent& event) { event.Skip(); }   // 275
};

class guiDeviceDialog : public DeviceDialog {
public:
    explicit guiDeviceDialog(wxWindow* parent) : DeviceDialog(parent) {}

protected:
    void AddressChanged(wxCommandEvent& event) override;
};

class CmdDialog : public wxDialog {
public:
    CmdDialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxT("Hart Command"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxDEFAULT_DIALOG_STYLE);
    ~CmdDialog() override;

    wxTextCtrl* m_commandNumberField;
    wxTextCtrl* m_cycleField;
    wxCheckBox* m_pollingCheck;
    wxCheckBox* m_writeCheck;
    wxButton* m_okButton;
    wxButton* m_cancelButton;

protected:
    virtual void OkClicked(wxCommandEvent& event) { event.Skip(); }      // 273
    virtual void CancelClicked(wxCommandEvent& event) { event.Skip(); }  // 274
};
