#include "DeviceDialog.h"

#include <wx/statline.h>

#include "ProjectEditing.h"
#include "WxText.h"

namespace {

wxSizer* okCancelRow(wxDialog* dialog, wxButton*& ok, wxButton*& cancel)
{
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    ok = new wxButton(dialog, wxID_OK, wxT("OK"));
    cancel = new wxButton(dialog, wxID_CANCEL, wxT("Cancel"));
    row->Add(ok, 0, wxALL, 5);
    row->Add(cancel, 0, wxALL, 5);
    return row;
}

}  // namespace

DeviceDialog::DeviceDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                           const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    wxFlexGridSizer* grid = new wxFlexGridSizer(4, 2, 5, 10);
    grid->Add(new wxStaticText(this, wxID_ANY, wxT("Device Type")), 0, wxALIGN_CENTER_VERTICAL);
    m_deviceTypeChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(100, -1));
    m_deviceTypeChoice->SetSelection(0);
    grid->Add(m_deviceTypeChoice);
    grid->Add(new wxStaticText(this, wxID_ANY, wxT("Hart Address")), 0, wxALIGN_CENTER_VERTICAL);
    m_addressField = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    grid->Add(m_addressField);
    grid->Add(new wxStaticText(this, wxID_ANY, wxT("Enabled for polling")), 0, wxALIGN_CENTER_VERTICAL);
    m_pollingCheck = new wxCheckBox(this, wxID_ANY, wxEmptyString);
    grid->Add(m_pollingCheck);
    m_autoAddressingLabel = new wxStaticText(this, wxID_ANY, wxT("Auto Addressing"));
    grid->Add(m_autoAddressingLabel, 0, wxALIGN_CENTER_VERTICAL);
    m_autoAddressingCheck = new wxCheckBox(this, wxID_ANY, wxEmptyString);
    grid->Add(m_autoAddressingCheck);
    top->Add(grid, 0, wxALL, 10);
    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    top->Add(okCancelRow(this, m_okButton, m_cancelButton), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    SetSizerAndFit(top);
    Centre(wxBOTH);

    m_addressField->Bind(wxEVT_TEXT, &DeviceDialog::AddressChanged, this);
    m_okButton->Bind(wxEVT_BUTTON, &DeviceDialog::OkClicked, this);
    m_cancelButton->Bind(wxEVT_BUTTON, &DeviceDialog::CancelClicked, this);
}

DeviceDialog::~DeviceDialog()
{
    m_addressField->Unbind(wxEVT_TEXT, &DeviceDialog::AddressChanged, this);
    m_okButton->Unbind(wxEVT_BUTTON, &DeviceDialog::OkClicked, this);
    m_cancelButton->Unbind(wxEVT_BUTTON, &DeviceDialog::CancelClicked, this);
}

void guiDeviceDialog::AddressChanged(wxCommandEvent& event)
{
    // Automatic addressing only makes sense for a device at poll address 0.
    bool zero = leadingNumber(utf8(m_addressField->GetValue())) == 0;
    m_autoAddressingLabel->Show(zero);
    m_autoAddressingCheck->Show(zero);
    Layout();
    event.Skip();
}

CmdDialog::CmdDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                     const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    wxFlexGridSizer* grid = new wxFlexGridSizer(4, 2, 5, 10);
    grid->Add(new wxStaticText(this, wxID_ANY, wxT("Command Number")), 0, wxALIGN_CENTER_VERTICAL);
    m_commandNumberField = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    grid->Add(m_commandNumberField);
    grid->Add(new wxStaticText(this, wxID_ANY, wxT("Cycle interval")), 0, wxALIGN_CENTER_VERTICAL);
    m_cycleField = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    grid->Add(m_cycleField);
    grid->Add(new wxStaticText(this, wxID_ANY, wxT("Enabled for polling")), 0, wxALIGN_CENTER_VERTICAL);
    m_pollingCheck = new wxCheckBox(this, wxID_ANY, wxEmptyString);
    grid->Add(m_pollingCheck);
    grid->Add(new wxStaticText(this, wxID_ANY, wxT("Write command")), 0, wxALIGN_CENTER_VERTICAL);
    m_writeCheck = new wxCheckBox(this, wxID_ANY, wxEmptyString);
    m_writeCheck->SetValue(true);
    grid->Add(m_writeCheck);
    top->Add(grid, 0, wxALL, 10);
    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    top->Add(okCancelRow(this, m_okButton, m_cancelButton), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    SetSizerAndFit(top);
    Centre(wxBOTH);

    m_okButton->Bind(wxEVT_BUTTON, &CmdDialog::OkClicked, this);
    m_cancelButton->Bind(wxEVT_BUTTON, &CmdDialog::CancelClicked, this);
}

CmdDialog::~CmdDialog()
{
    m_okButton->Unbind(wxEVT_BUTTON, &CmdDialog::OkClicked, this);
    m_cancelButton->Unbind(wxEVT_BUTTON, &CmdDialog::CancelClicked, this);
}
