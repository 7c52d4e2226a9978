#include "Editdialog.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <algorithm>

Editdialog::Editdialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    column->Add(0, 5, 0, 0, 0);
    wxStaticText* intro = new wxStaticText(
        this, wxID_ANY,
        wxGetTranslation("Assign an IP, Subnet and Gateway address to your device. If you dont know these then "
                         "contact your network administrator for assistance."));
    intro->Wrap(280);
    column->Add(intro, 0, wxALL, 5);
    column->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, 5);
    m_dhcpRadio = new wxRadioButton(this, wxID_ANY, wxGetTranslation("Obtain network settings using DHCP"),
                                    wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    column->Add(m_dhcpRadio, 0, wxALL, 5);
    m_manualRadio = new wxRadioButton(this, wxID_ANY, wxGetTranslation("Use manual network settings"));
    column->Add(m_manualRadio, 0, wxALL, 5);
    column->AddStretchSpacer();

    wxStaticBoxSizer* box = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation("Manual Network Setting"));
    wxFlexGridSizer* fields = new wxFlexGridSizer(0, 2, 0, 0);
    fields->AddGrowableCol(1);
    fields->SetFlexibleDirection(wxBOTH);
    auto field = [&](const char* label) {
        fields->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, wxGetTranslation(label)), 0,
                    wxALIGN_CENTER_VERTICAL | wxALL, 5);
        wxTextCtrl* text = new wxTextCtrl(box->GetStaticBox(), wxID_ANY, wxEmptyString);
        fields->Add(text, 0, wxALL | wxEXPAND, 5);
        return text;
    };
    m_addressField = field("IP Address:");
    m_netmaskField = field("Subnet mask:");
    m_gatewayField = field("Defualt gateway:");
    box->Add(fields, 1, wxEXPAND, 5);
    column->Add(box, 0, wxEXPAND | wxALL, 5);

    wxGridSizer* buttons = new wxGridSizer(1, 2, 0, 0);
    m_okButton = new wxButton(this, wxID_OK, wxGetTranslation("Ok"));
    m_cancelButton = new wxButton(this, wxID_CANCEL, wxGetTranslation("Cancel"));
    buttons->Add(m_okButton, 0, wxALL | wxEXPAND, 5);
    buttons->Add(m_cancelButton, 0, wxALL | wxEXPAND, 5);
    column->Add(buttons, 0, wxEXPAND | wxALL, 5);

    SetSizer(column);
    // The desktop's fonts may need more room than the given size: never smaller
    // than the content, so that the buttons stay on the dialog.
    const wxSize fitting = column->ComputeFittingWindowSize(this);
    SetSize(wxSize(std::max(size.x, fitting.x), std::max(size.y, fitting.y)));
    Layout();

    m_okButton->Bind(wxEVT_BUTTON, &Editdialog::OnOk, this);
    m_cancelButton->Bind(wxEVT_BUTTON, &Editdialog::OnCancel, this);
}

Editdialog::~Editdialog()
{
    m_okButton->Unbind(wxEVT_BUTTON, &Editdialog::OnOk, this);
    m_cancelButton->Unbind(wxEVT_BUTTON, &Editdialog::OnCancel, this);
}
