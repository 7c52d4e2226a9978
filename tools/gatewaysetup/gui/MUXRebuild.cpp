#include "MUXRebuild.h"

#include <wx/settings.h>
#include <wx/sizer.h>

#include "FormSize.h"
#include "WxText.h"

namespace {

wxStaticText* heading(wxWindow* parent, const wxString& text)
{
    wxStaticText* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL,
                          wxFONTWEIGHT_NORMAL, false, wxT("Arial")));
    label->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    return label;
}

}  // namespace

MUXRebuildBase::MUXRebuildBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    m_notice = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(rebuildNotice));
    m_notice->SetFont(wxFont(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxT("Candara")));
    m_notice->SetBackgroundColour(wxColour(255, 255, 128));
    m_notice->Wrap(size.GetWidth() - 20);
    top->Add(m_notice, 0, wxEXPAND | wxALL, 5);

    top->Add(heading(this, wxT("LOOPS TO SCAN")), 0, wxLEFT | wxTOP, 5);
    m_allLoopsCheck = new wxCheckBox(this, wxID_ANY, wxT("All Loops"));
    top->Add(m_allLoopsCheck, 0, wxALL, 5);
    wxGridSizer* loops = new wxGridSizer(4, 4, 2, 10);
    for (int n = 0; n < muxLoops; ++n) {
        m_loopChecks[static_cast<size_t>(n)] = new wxCheckBox(this, wxID_ANY, wxString::Format(wxT("%d"), n));
        loops->Add(m_loopChecks[static_cast<size_t>(n)]);
    }
    top->Add(loops, 0, wxLEFT | wxRIGHT, 20);

    top->Add(heading(this, wxT("LOOP SEARCH METHOD")), 0, wxLEFT | wxTOP, 5);
    m_addressZeroRadio = new wxRadioButton(this, wxID_ANY, wxT("Search only for devices with address 0"),
                                           wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_firstDeviceRadio = new wxRadioButton(this, wxID_ANY, wxT("Stop search after first device found"));
    top->Add(m_addressZeroRadio, 0, wxLEFT | wxTOP, 5);
    top->Add(m_firstDeviceRadio, 0, wxLEFT | wxTOP, 5);

    top->Add(heading(this, wxT("ESTIMATED SCAN TIME")), 0, wxLEFT | wxTOP, 5);
    m_estimateField = new wxTextCtrl(this, wxID_ANY, wxT("0 seconds"), wxDefaultPosition, wxDefaultSize,
                                     wxTE_READONLY | wxTE_CENTRE);
    top->Add(m_estimateField, 0, wxALL, 5);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_startButton = new wxButton(this, wxID_OK, wxT("START REBUILD"));
    m_startButton->SetBackgroundColour(wxColour(180, 231, 182));
    m_cancelButton = new wxButton(this, wxID_CANCEL, wxT("CANCEL"));
    buttons->Add(m_startButton, 0, wxALL, 5);
    buttons->Add(m_cancelButton, 0, wxALL, 5);
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    SetSizer(top);
    growToFit(this, size);
    Layout();
    Centre(wxBOTH);

    m_allLoopsCheck->Bind(wxEVT_CHECKBOX, &MUXRebuildBase::ToggleAllLoops, this);
    for (wxCheckBox* box : m_loopChecks)
        box->Bind(wxEVT_CHECKBOX, &MUXRebuildBase::ToggleLoop, this);
    m_addressZeroRadio->Bind(wxEVT_RADIOBUTTON, &MUXRebuildBase::SelectSearchMethod, this);
    m_firstDeviceRadio->Bind(wxEVT_RADIOBUTTON, &MUXRebuildBase::SelectSearchMethod, this);
    m_startButton->Bind(wxEVT_BUTTON, &MUXRebuildBase::StartClicked, this);
    m_cancelButton->Bind(wxEVT_BUTTON, &MUXRebuildBase::CancelClicked, this);
}

MUXRebuildBase::~MUXRebuildBase()
{
    m_allLoopsCheck->Unbind(wxEVT_CHECKBOX, &MUXRebuildBase::ToggleAllLoops, this);
    for (wxCheckBox* box : m_loopChecks)
        box->Unbind(wxEVT_CHECKBOX, &MUXRebuildBase::ToggleLoop, this);
    m_addressZeroRadio->Unbind(wxEVT_RADIOBUTTON, &MUXRebuildBase::SelectSearchMethod, this);
    m_firstDeviceRadio->Unbind(wxEVT_RADIOBUTTON, &MUXRebuildBase::SelectSearchMethod, this);
    m_startButton->Unbind(wxEVT_BUTTON, &MUXRebuildBase::StartClicked, this);
    m_cancelButton->Unbind(wxEVT_BUTTON, &MUXRebuildBase::CancelClicked, this);
}

guiMUXRebuild::guiMUXRebuild(wxWindow* parent) : MUXRebuildBase(parent)
{
    for (wxCheckBox* box : m_loopChecks)
        box->SetValue(true);
    m_allLoopsCheck->SetValue(true);
    m_addressZeroRadio->SetValue(true);
    m_firstDeviceRadio->SetValue(false);
    EstimateScanTime();
}

RebuildValues guiMUXRebuild::values() const
{
    RebuildValues v;
    for (int n = 0; n < muxLoops; ++n)
        v.loops[static_cast<size_t>(n)] = m_loopChecks[static_cast<size_t>(n)]->GetValue();
    v.method = m_firstDeviceRadio->GetValue() ? LoopSearch::StopAfterFirst : LoopSearch::AddressZero;
    return v;
}

void guiMUXRebuild::EstimateScanTime()
{
    RebuildValues v = values();
    int set = 0;
    for (bool loop : v.loops)
        set += loop ? 1 : 0;
    m_estimateField->ChangeValue(wx(estimateText(estimateScanTime(set, v.method))));
}

void guiMUXRebuild::ToggleAllLoops(wxCommandEvent&)
{
    for (wxCheckBox* box : m_loopChecks)
        box->SetValue(m_allLoopsCheck->GetValue());
    EstimateScanTime();
}

void guiMUXRebuild::ToggleLoop(wxCommandEvent&)
{
    m_allLoopsCheck->SetValue(false);
    EstimateScanTime();
}

void guiMUXRebuild::SelectSearchMethod(wxCommandEvent&)
{
    EstimateScanTime();
}
