#include "RemoteDialog.h"

#include <wx/sizer.h>

#include "FormSize.h"
#include <wx/statline.h>

RemoteDialog::RemoteDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                           const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    m_heading = new wxStaticText(this, wxID_ANY, wxT("Virtual Com Port"));
    m_heading->SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxT("Tahoma")));
    m_heading->SetForegroundColour(wxColour(51, 153, 255));
    top->Add(m_heading, 0, wxALL, 5);

    wxFlexGridSizer* grid = new wxFlexGridSizer(0, 2, 5, 10);
    grid->Add(new wxStaticText(this, wxID_ANY, wxT("COM Port")), 0, wxALIGN_CENTER_VERTICAL);
    m_comPortChoice = new wxChoice(this, wxID_ANY);
    grid->Add(m_comPortChoice);
    grid->Add(new wxStaticText(this, wxID_ANY, wxT("Target IP address")), 0, wxALIGN_CENTER_VERTICAL);
    m_addressField = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(200, -1));
    grid->Add(m_addressField);
    grid->Add(new wxStaticText(this, wxID_ANY, wxT("Port Number")), 0, wxALIGN_CENTER_VERTICAL);
    m_portField = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
    grid->Add(m_portField);
    top->Add(grid, 1, wxEXPAND | wxALL, 5);
    top->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_okButton = new wxButton(this, wxID_OK, wxT("OK"));
    m_cancelButton = new wxButton(this, wxID_CANCEL, wxT("Cancel"));
    buttons->Add(m_okButton, 0, wxALL, 5);
    buttons->Add(m_cancelButton, 0, wxALL, 5);
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    SetSizer(top);
    growToFit(this, size);
    Layout();
    Centre(wxBOTH);

    m_okButton->Bind(wxEVT_BUTTON, &RemoteDialog::OkClicked, this);
    m_cancelButton->Bind(wxEVT_BUTTON, &RemoteDialog::CancelClicked, this);
}

RemoteDialog::~RemoteDialog()
{
    m_okButton->Unbind(wxEVT_BUTTON, &RemoteDialog::OkClicked, this);
    m_cancelButton->Unbind(wxEVT_BUTTON, &RemoteDialog::CancelClicked, this);
}
