#include "ScanDialog.h"

#include <wx/sizer.h>

#include "FormSize.h"

ScanDialog::ScanDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    m_notice = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(scanNotice));
    m_notice->SetFont(wxFont(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxT("Arial")));
    m_notice->SetBackgroundColour(wxColour(255, 255, 125));
    top->Add(m_notice, 0, wxEXPAND | wxALL, 5);

    wxFlexGridSizer* grid = new wxFlexGridSizer(0, 2, 5, 10);
    grid->Add(new wxStaticText(this, wxID_ANY, wxT("IP Address of the KV3")), 0, wxALIGN_CENTER_VERTICAL);
    m_addressField = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(200, -1));
    grid->Add(m_addressField);
    grid->Add(new wxStaticText(this, wxID_ANY, wxT("Multiplexer Baud Rate")), 0, wxALIGN_CENTER_VERTICAL);
    m_baudRateChoice = new wxChoice(this, wxID_ANY);
    for (const wxChar* rate : {wxT("4800"), wxT("9600"), wxT("19200"), wxT("38400"), wxT("57600"), wxT("76800"),
                               wxT("115200")})
        m_baudRateChoice->Append(rate);
    grid->Add(m_baudRateChoice);
    top->Add(grid, 1, wxEXPAND | wxALL, 5);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_continueButton = new wxButton(this, wxID_OK, wxT("Continue"));
    m_cancelButton = new wxButton(this, wxID_CANCEL, wxT("Cancel"));
    buttons->Add(m_continueButton, 0, wxALL, 5);
    buttons->Add(m_cancelButton, 0, wxALL, 5);
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    SetSizer(top);
    growToFit(this, size);
    Layout();
    Centre(wxBOTH);

    m_baudRateChoice->Bind(wxEVT_CHOICE, &ScanDialog::SelectBaudRate, this);
    m_continueButton->Bind(wxEVT_BUTTON, &ScanDialog::ContinueClicked, this);
    m_cancelButton->Bind(wxEVT_BUTTON, &ScanDialog::CancelClicked, this);
}

ScanDialog::~ScanDialog()
{
    m_baudRateChoice->Unbind(wxEVT_CHOICE, &ScanDialog::SelectBaudRate, this);
    m_continueButton->Unbind(wxEVT_BUTTON, &ScanDialog::ContinueClicked, this);
    m_cancelButton->Unbind(wxEVT_BUTTON, &ScanDialog::CancelClicked, this);
}
