#include "OptionsDialog.h"

#include <wx/font.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

namespace {

wxStaticText* heading(wxWindow* parent, const wxString& text)
{
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxT("Tahoma")));
    label->SetForegroundColour(wxColour(51, 153, 255));
    return label;
}

}  // namespace

OptionsDialog::OptionsDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    wxFlexGridSizer* grid = new wxFlexGridSizer(0, 2, 5, 10);
    grid->AddGrowableCol(1);
    auto field = [&](const wxString& label) {
        grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        auto* text = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
        grid->Add(text, 1, wxEXPAND);
        return text;
    };
    grid->Add(heading(this, wxT("Port numbers")));
    grid->AddStretchSpacer();
    m_vcpPortField = field(wxT("Virtual Serial Port"));
    m_modbusTcpPortField = field(wxT("Modbus TCP/IP"));
    m_encapsulatedPortField = field(wxT("Modbus Encapsulated"));
    m_intercomPortField = field(wxT("Intercom"));
    m_syslogPortField = field(wxT("Syslog"));
    m_hartIpPortField = field(wxT("HART IP (TCP)"));
    grid->Add(heading(this, wxT("Time Server")));
    grid->AddSpacer(0);
    m_timeServerField = field(wxT("Time server address"));
    m_timeServerField->SetMaxLength(63);  // the project keeps at most 63 bytes
    grid->Add(new wxStaticText(this, wxID_ANY, wxT("Use time server")), 0, wxALIGN_CENTER_VERTICAL);
    m_timeServerCheck = new wxCheckBox(this, wxID_ANY, wxEmptyString);
    grid->Add(m_timeServerCheck);
    top->Add(grid, 1, wxEXPAND | wxALL, 10);
    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    m_okButton = new wxButton(this, wxID_OK, wxT("OK"));
    m_cancelButton = new wxButton(this, wxID_CANCEL, wxT("Cancel"));
    row->Add(m_okButton, 0, wxALL, 5);
    row->Add(m_cancelButton, 0, wxALL, 5);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    SetSizer(top);
    Layout();
    Centre(wxBOTH);

    m_okButton->Bind(wxEVT_BUTTON, &OptionsDialog::OkClicked, this);
    m_cancelButton->Bind(wxEVT_BUTTON, &OptionsDialog::CancelClicked, this);
}

OptionsDialog::~OptionsDialog()
{
    m_okButton->Unbind(wxEVT_BUTTON, &OptionsDialog::OkClicked, this);
    m_cancelButton->Unbind(wxEVT_BUTTON, &OptionsDialog::CancelClicked, this);
}
