#include "Dialogs.h"

#include <wx/aboutdlg.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stdpaths.h>
#include <wx/valnum.h>

#include <algorithm>

#include "Contrast.h"
#include "Pictures.h"
#include "WxFit.h"
#include "WxUserDialogs.h"
#include "WxText.h"

using regmapper::kIdCancel;
using regmapper::kIdOk;
using regmapper::RegisterEditorRules;

namespace {

const wxColour kOrange(255, 128, 0);
const wxColour kDialogBack(48, 48, 48);
const wxColour kFieldBack(64, 64, 64);

wxFont segoe(int points, bool semibold = false)
{
    wxFontInfo info(points);
    info.FaceName(semibold ? "Segoe UI Semibold" : "Segoe UI");
    if (semibold)
        info.Weight(wxFONTWEIGHT_SEMIBOLD);
    return wxFont(info);
}

wxStaticText* label(wxWindow* parent, const char* text)
{
    auto* l = new wxStaticText(parent, wxID_ANY, text);
    l->SetFont(segoe(10, true));
    l->SetForegroundColour(kOrange);
    return l;
}

// A control at least that wide, and never narrower than its text: the sizer around
// it has the minimum width (one set on the control itself would cut a longer text,
// or wrap it out of sight), and takes no room while the control is hidden.
wxSizer* atLeast(wxWindow* control, int width)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(control, 0, control->HasFlag(wxALIGN_RIGHT) ? wxALIGN_RIGHT : wxALIGN_LEFT);
    column->SetMinSize(width, -1);
    return column;
}

// Makes a dialog as large as its content and its title need, never smaller, about
// the same middle. GTK measures a control in its own font only once the window is
// realised, and a type or a message may need more room than the form was fitted to;
// a form narrower than its title has the title cut in the title bar.
void growToFit(wxDialog* dialog)
{
    for (wxWindow* child : dialog->GetChildren())
        child->InvalidateBestSize();
    wxSize need = dialog->GetSizer()->GetMinSize();
    need.x = std::max(need.x, captionWidth(dialog) - (dialog->GetSize().x - dialog->GetClientSize().x));
    const wxSize have = dialog->GetClientSize();
    if (need.x > have.x || need.y > have.y) {
        const wxRect before = dialog->GetRect();
        dialog->SetClientSize(std::max(need.x, have.x), std::max(need.y, have.y));
        const wxSize after = dialog->GetSize();
        dialog->Move(before.x - (after.x - before.width) / 2, before.y - (after.y - before.height) / 2);
    }
    dialog->Layout();
}

void growToFitWhenShown(wxDialog* dialog)
{
    dialog->Bind(wxEVT_SHOW, [dialog](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown())
            growToFit(dialog);
    });
}

// On the dark dialogs a system colour may be dark too: then the light colour it has
// on the system the look was made for.
wxColour readableOn(const wxColour& colour, const wxColour& background, const wxColour& fallback)
{
    return contrastRatio(colour, background) >= platform::readableContrast ? colour : fallback;
}

wxTextCtrl* field(wxWindow* parent)
{
    auto* t = new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
    t->SetFont(segoe(9));
    t->SetForegroundColour(*wxWHITE);
    t->SetBackgroundColour(kFieldBack);
    return t;
}

wxButton* button(wxWindow* parent, wxWindowID id, const char* text)
{
    auto* b = new wxButton(parent, id, text, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    b->SetFont(segoe(9));
    b->SetForegroundColour(*wxWHITE);
    b->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    return b;
}

wxButton* helpButton(wxWindow* parent)
{
    auto* b = new wxButton(parent, wxID_ANY, " ? ", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT | wxBORDER_NONE);
    b->SetFont(wxFont(wxFontInfo(10).FaceName("Arial Rounded MT Bold")));
    b->SetForegroundColour(*wxBLACK);
    b->SetBackgroundColour(wxColour(255, 255, 0));
    return b;
}

wxCheckBox* box(wxWindow* parent, const char* text = "")
{
    auto* c = new wxCheckBox(parent, wxID_ANY, text);
    c->SetForegroundColour(*wxWHITE);
    return c;
}

void dialogLook(wxDialog* d)
{
    d->SetForegroundColour(wxColour(176, 176, 176));
    d->SetBackgroundColour(kDialogBack);
}

void buttonRow(wxSizer* sizer, wxButton* ok, wxButton* cancel)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    row->Add(ok, 0, wxALL, 5);
    row->Add(cancel, 0, wxALL, 5);
    row->AddStretchSpacer();
    sizer->Add(row, 0, wxEXPAND);
}

}  // namespace

// ---- Register editor.

RegisterEditorBase::RegisterEditorBase(wxWindow* parent, wxWindowID id, const wxString& title)
    : wxDialog(parent, id, title, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX)
{
    SetFont(wxFont(wxFontInfo(10).FaceName("Arial")));
    dialogLook(this);
    m_tagnameLabel = label(this, "Tagname");
    m_typeLabel = label(this, "Type");
    m_writeLabel = label(this, "Write");
    m_swapHelpButton = helpButton(this);
    m_descriptionLabel = label(this, "Description");
    m_okButton = button(this, wxID_ANY, "Ok");
    m_cancelButton = button(this, wxID_ANY, "Cancel");
    m_tagnameText = field(this);
    m_tagnameText->SetMinSize(wxSize(150, -1));
    m_typeCombo = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(150, -1), 0, nullptr,
                                 wxCB_DROPDOWN | wxBORDER_NONE);
    m_lengthLabel = label(this, "Length");
    m_lengthText = field(this);
    m_lengthText->SetMinSize(wxSize(50, -1));
    m_writeCheck = box(this);
    m_byteOrderLabel = label(this, "Byte Order");
    m_swapBytesCheck = box(this, "Swap Bytes");
    m_swapBytesCheck->SetValue(true);
    m_swapWordsCheck = box(this, "Swap Words");
    m_swapLongsCheck = box(this, "Swap Longs");
    m_descriptionText = field(this);
    m_descriptionText->SetMinSize(wxSize(300, -1));
    m_messageText = new wxStaticText(this, wxID_ANY, wxEmptyString);
    m_messageText->SetFont(segoe(10, true));
    m_messageText->SetForegroundColour(wxColour(255, 255, 0));
    m_messageText->SetBackgroundColour(kDialogBack);

    auto* main = new wxBoxSizer(wxVERTICAL);
    auto* row1 = new wxBoxSizer(wxHORIZONTAL);
    row1->Add(atLeast(m_tagnameLabel, 70), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row1->Add(m_tagnameText, 0, wxALL, 5);
    main->Add(row1, 0, wxEXPAND);
    auto* row2 = new wxBoxSizer(wxHORIZONTAL);
    row2->Add(atLeast(m_typeLabel, 70), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row2->Add(m_typeCombo, 0, wxALL, 5);
    row2->AddSpacer(15);
    row2->Add(m_lengthLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row2->Add(m_lengthText, 1, wxALL, 5);
    main->Add(row2, 0, wxEXPAND);
    auto* row3 = new wxBoxSizer(wxHORIZONTAL);
    row3->Add(atLeast(m_writeLabel, 70), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row3->Add(m_writeCheck, 0, wxALL, 5);
    main->Add(row3, 0, wxEXPAND);
    auto* row4 = new wxBoxSizer(wxHORIZONTAL);
    row4->Add(atLeast(m_byteOrderLabel, 70), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    for (wxWindow* w : {static_cast<wxWindow*>(m_swapBytesCheck), static_cast<wxWindow*>(m_swapWordsCheck),
                        static_cast<wxWindow*>(m_swapLongsCheck), static_cast<wxWindow*>(m_swapHelpButton)})
        row4->Add(w, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    main->Add(row4, 0, wxEXPAND);
    auto* row5 = new wxBoxSizer(wxHORIZONTAL);
    row5->Add(atLeast(m_descriptionLabel, 70), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row5->Add(m_descriptionText, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    main->Add(row5, 1, wxEXPAND);
    auto* row6 = new wxBoxSizer(wxHORIZONTAL);
    row6->AddStretchSpacer();
    row6->Add(m_messageText, 0, wxALL, 5);
    row6->AddStretchSpacer();
    main->Add(row6, 0, wxEXPAND);
    buttonRow(main, m_okButton, m_cancelButton);
    SetSizer(main);
    Layout();
    main->Fit(this);
    // Over the register grid it could reach past the display's edge.
    CentreOnScreen(wxBOTH);
    growToFitWhenShown(this);

    m_typeCombo->Bind(wxEVT_COMBOBOX, &RegisterEditorBase::OnTypeChanged, this);
    m_typeCombo->Bind(wxEVT_TEXT, &RegisterEditorBase::OnTypeChanged, this);
    m_lengthText->Bind(wxEVT_TEXT, &RegisterEditorBase::OnLengthChanged, this);
    m_swapHelpButton->Bind(wxEVT_BUTTON, &RegisterEditorBase::OnByteSwapHelp, this);
    m_okButton->Bind(wxEVT_BUTTON, &RegisterEditorBase::OnOk, this);
    m_cancelButton->Bind(wxEVT_BUTTON, &RegisterEditorBase::OnCancel, this);
}

RegisterEditorBase::~RegisterEditorBase()
{
    m_typeCombo->Unbind(wxEVT_COMBOBOX, &RegisterEditorBase::OnTypeChanged, this);
    m_typeCombo->Unbind(wxEVT_TEXT, &RegisterEditorBase::OnTypeChanged, this);
    m_lengthText->Unbind(wxEVT_TEXT, &RegisterEditorBase::OnLengthChanged, this);
    m_swapHelpButton->Unbind(wxEVT_BUTTON, &RegisterEditorBase::OnByteSwapHelp, this);
    m_okButton->Unbind(wxEVT_BUTTON, &RegisterEditorBase::OnOk, this);
    m_cancelButton->Unbind(wxEVT_BUTTON, &RegisterEditorBase::OnCancel, this);
}

RegisterEditor::RegisterEditor(wxWindow* parent) : RegisterEditorBase(parent, wxID_ANY, "Register Editor")
{
    fitWidestContent();
    // Once shown, in the sizes GTK then measures.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown())
            fitWidestContent();
    });
    m_lengthText->SetValidator(wxIntegerValidator<int>());
    m_typeCombo->Clear();
    for (const char* type : RegisterEditorRules::kTypes)
        m_typeCombo->Append(type);
    // Closing from the title bar cancels.
    SetEscapeId(wxID_NONE);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(kIdCancel); });
}

void RegisterEditor::load(const RegisterEditorRules& rules)
{
    rules_ = rules;
    SetTitle(wx(rules_.title));
    m_tagnameText->ChangeValue(wx(rules_.tagname));
    m_descriptionText->ChangeValue(wx(rules_.description));
    m_swapBytesCheck->SetValue(rules_.swapBytes);
    m_swapWordsCheck->SetValue(rules_.swapWords);
    m_swapLongsCheck->SetValue(rules_.swapLongs);
    m_writeCheck->SetValue(rules_.write);
    m_typeCombo->ChangeValue(wx(rules_.typeText));
    m_lengthText->ChangeValue(wx(rules_.lengthText));
    showRules();
}

void RegisterEditor::store(RegisterEditorRules& rules) const
{
    rules.tagname = utf8(m_tagnameText->GetValue());
    rules.description = utf8(m_descriptionText->GetValue());
    rules.typeText = utf8(m_typeCombo->GetValue());
    rules.lengthText = utf8(m_lengthText->GetValue());
    rules.write = m_writeCheck->GetValue();
    rules.swapBytes = m_swapBytesCheck->GetValue();
    rules.swapWords = m_swapWordsCheck->GetValue();
    rules.swapLongs = m_swapLongsCheck->GetValue();
}

void RegisterEditor::fitWidestContent()
{
    // Room for what any type shows, so that choosing one does not resize the dialog:
    // every field and the longest length message.
    wxWindow* const fields[] = {m_lengthLabel,   m_lengthText,     m_byteOrderLabel, m_swapBytesCheck,
                                m_swapWordsCheck, m_swapLongsCheck, m_swapHelpButton, m_okButton};
    std::vector<bool> shown;
    for (wxWindow* field : fields) {
        shown.push_back(field->IsShown());
        field->Show();
    }
    const wxString message = m_messageText->GetLabel();
    m_messageText->SetLabel(RegisterEditorRules::kMoveDown);
    growToFit(this);
    m_messageText->SetLabel(message);
    for (size_t i = 0; i < shown.size(); ++i)
        fields[i]->Show(shown[i]);
    Layout();
}

void RegisterEditor::showRules()
{
    m_lengthLabel->Show(rules_.lengthShown);
    m_lengthText->Show(rules_.lengthShown);
    m_byteOrderLabel->Show(rules_.byteOrderShown);
    m_swapBytesCheck->Show(rules_.swapBytesShown);
    m_swapWordsCheck->Show(rules_.swapWordsShown);
    m_swapLongsCheck->Show(rules_.swapLongsShown);
    m_swapHelpButton->Show(rules_.swapHelpShown);
    m_messageText->SetLabel(wx(rules_.message));
    m_okButton->SetLabel(wx(rules_.okLabel));
    m_okButton->Show(rules_.okShown);
    growToFit(this);
}

void RegisterEditor::OnTypeChanged(wxCommandEvent&)
{
    rules_.setTypeText(utf8(m_typeCombo->GetValue()));
    m_lengthText->ChangeValue(wx(rules_.lengthText));
    showRules();
}

void RegisterEditor::OnLengthChanged(wxCommandEvent&)
{
    rules_.setLengthText(utf8(m_lengthText->GetValue()));
    showRules();
}

void RegisterEditor::OnByteSwapHelp(wxCommandEvent&)
{
    ShowByteSwapHelp("png_help_byteswap");
}

void RegisterEditor::OnOk(wxCommandEvent&)
{
    store(rules_);
    switch (rules_.pressOk()) {
    case RegisterEditorRules::OkOutcome::Confirmed:
        EndModal(kIdOk);
        break;
    case RegisterEditorRules::OkOutcome::Cancelled:
        EndModal(kIdCancel);
        break;
    case RegisterEditorRules::OkOutcome::TextRefused:
        WxUserDialogs().message(rules_.textFault(), "Message", UserDialogs::Icon::None);
        break;
    case RegisterEditorRules::OkOutcome::LengthRefused:
        WxUserDialogs().message(RegisterEditorRules::kZeroLength, "Message", UserDialogs::Icon::None);
        break;
    }
}

void RegisterEditor::OnCancel(wxCommandEvent&)
{
    EndModal(kIdCancel);
}

// ---- Tag-name search and replace.

TagSearchAndReplaceDialogBase::TagSearchAndReplaceDialogBase(wxWindow* parent, wxWindowID id, const wxString& title)
    : wxDialog(parent, id, title, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX)
{
    dialogLook(this);
    m_findLabel = label(this, "Find in Tagname");
    m_replaceLabel = label(this, "Replace with");
    m_okButton = button(this, kIdOk, "Replace");
    m_cancelButton = button(this, kIdCancel, "Cancel");
    m_findText = field(this);
    m_replaceText = field(this);
    auto* main = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(2, 2, 0, 0);
    grid->AddGrowableCol(1);
    grid->Add(m_findLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    grid->Add(m_findText, 1, wxALL | wxEXPAND, 5);
    grid->Add(m_replaceLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    grid->Add(m_replaceText, 1, wxALL | wxEXPAND, 5);
    main->Add(grid, 0, wxALL | wxEXPAND, 8);
    main->Add(0, 10, 1, wxEXPAND);
    buttonRow(main, m_okButton, m_cancelButton);
    SetSizer(main);
    Layout();
    main->Fit(this);
    Centre(wxBOTH);
    growToFitWhenShown(this);
    m_okButton->Bind(wxEVT_BUTTON, &TagSearchAndReplaceDialogBase::OnOk, this);
    m_cancelButton->Bind(wxEVT_BUTTON, &TagSearchAndReplaceDialogBase::OnCancel, this);
}

TagSearchAndReplaceDialogBase::~TagSearchAndReplaceDialogBase()
{
    m_okButton->Unbind(wxEVT_BUTTON, &TagSearchAndReplaceDialogBase::OnOk, this);
    m_cancelButton->Unbind(wxEVT_BUTTON, &TagSearchAndReplaceDialogBase::OnCancel, this);
}

// ---- Settings.

SettingsDialogBase::SettingsDialogBase(wxWindow* parent, wxWindowID id, const wxString& title)
    : wxDialog(parent, id, title, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX)
{
    dialogLook(this);
    m_settingsTitle = new wxStaticText(this, wxID_ANY, "Default Byte Ordering");
    m_settingsTitle->SetFont(wxFont(wxFontInfo(10).Weight(wxFONTWEIGHT_SEMIBOLD)));
    m_settingsTitle->SetForegroundColour(
        readableOn(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK), kDialogBack, wxColour(255, 255, 225)));
    m_swapHelpButton = helpButton(this);
    m_explanationText = new wxStaticText(
        this, wxID_ANY,
        "Use this panel to set the default byte ordering applied to integer and floating point objects copied from "
        "the source database to the modbus registers");
    m_explanationText->SetFont(wxFont(wxFontInfo(9).FaceName("Segoe UI Semibold").Weight(wxFONTWEIGHT_SEMIBOLD).Italic()));
    m_explanationText->SetForegroundColour(*wxWHITE);
    m_explanationText->Wrap(360);
    const char* texts[10] = {"", "Swap", "", "", "", "Bytes", "Words", "Longs", "Float", "Integer"};
    for (size_t i = 0; i < m_gridLabels.size(); ++i)
        m_gridLabels[i] = label(this, texts[i]);
    m_okButton = button(this, kIdOk, "Ok");
    m_cancelButton = button(this, kIdCancel, "Cancel");
    m_floatSwapBytesCheck = box(this);
    m_floatSwapWordsCheck = box(this);
    m_floatSwapLongsCheck = box(this);
    m_intSwapBytesCheck = box(this);
    m_intSwapWordsCheck = box(this);
    m_intSwapLongsCheck = box(this);
    for (wxCheckBox* hidden : {m_floatSwapLongsCheck, m_intSwapWordsCheck, m_intSwapLongsCheck}) {
        hidden->Enable(false);
        hidden->Hide();
    }
    m_gridLabels[7]->Hide();  // "Longs"

    auto* main = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(m_settingsTitle, 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    top->AddStretchSpacer();
    top->Add(m_swapHelpButton, 0, wxALL, 10);
    main->Add(top, 0, wxEXPAND);
    main->AddSpacer(10);
    main->Add(m_explanationText, 0, wxALL, 10);
    auto* grid = new wxFlexGridSizer(0, 4, 0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    wxWindow* cells[16] = {m_gridLabels[0], m_gridLabels[1],      m_gridLabels[2],      m_gridLabels[3],
                           m_gridLabels[4], m_gridLabels[5],      m_gridLabels[6],      m_gridLabels[7],
                           m_gridLabels[8], m_floatSwapBytesCheck, m_floatSwapWordsCheck, m_floatSwapLongsCheck,
                           m_gridLabels[9], m_intSwapBytesCheck,  m_intSwapWordsCheck,  m_intSwapLongsCheck};
    m_gridLabels[8]->SetWindowStyle(wxALIGN_RIGHT);
    m_gridLabels[9]->SetWindowStyle(wxALIGN_RIGHT);
    for (wxWindow* cell : cells) {
        if (auto* text = dynamic_cast<wxStaticText*>(cell))
            grid->Add(atLeast(text, 70), 0, wxALL, 5);
        else
            grid->Add(cell, 0, wxALL, 5);
    }
    main->Add(grid, 1, wxEXPAND | wxALL, 5);
    main->AddSpacer(10);
    buttonRow(main, m_okButton, m_cancelButton);
    SetSizer(main);
    Layout();
    main->Fit(this);
    Centre(wxBOTH);
    growToFitWhenShown(this);
    m_swapHelpButton->Bind(wxEVT_BUTTON, &SettingsDialogBase::OnByteSwapHelp, this);
    m_okButton->Bind(wxEVT_BUTTON, &SettingsDialogBase::OnOk, this);
    m_cancelButton->Bind(wxEVT_BUTTON, &SettingsDialogBase::OnCancel, this);
}

SettingsDialogBase::~SettingsDialogBase()
{
    m_swapHelpButton->Unbind(wxEVT_BUTTON, &SettingsDialogBase::OnByteSwapHelp, this);
    m_okButton->Unbind(wxEVT_BUTTON, &SettingsDialogBase::OnOk, this);
    m_cancelButton->Unbind(wxEVT_BUTTON, &SettingsDialogBase::OnCancel, this);
}

void SettingsDialog::OnByteSwapHelp(wxCommandEvent&)
{
    ShowByteSwapHelp("png_help_byteswap");
}

void ShowSettings(wxWindow* parent, regmapper::MapEditor& editor)
{
    auto* dialog = new SettingsDialog(parent, wxID_ANY, "Settings");
    const std::array<bool, 6> before = editor.settingsBoxes();
    const std::array<wxCheckBox*, 6> boxes = dialog->boxes();
    for (size_t i = 0; i < boxes.size(); ++i)
        boxes[i]->SetValue(before[i]);
    const int result = dialog->ShowModal();
    std::array<bool, 6> after{};
    for (size_t i = 0; i < boxes.size(); ++i)
        after[i] = boxes[i]->GetValue();
    editor.applySettings(after, result);
    dialog->Destroy();
}

// ---- About and the byte-swap picture.

void ShowAbout()
{
    wxAboutDialogInfo info;
    info.SetName("regmapper : Modbus Map Editor");
    info.SetVersion("1.0.0");
    info.SetDescription("Modbus map editor for KVx and WQN products");
    info.SetCopyright("(C) QOV Systems Ltd. All rights reserved.");
    info.SetWebSite("https://www.qov-systems.example/");
    wxAboutBox(info);
}

void ShowByteSwapHelp(const std::string& picture)
{
    const wxBitmap bitmap = regmapperPicture(picture);
    wxDialog dialog(nullptr, wxID_ANY, "Help", wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX);
    auto* shown = new wxStaticBitmap(&dialog, wxID_ANY, bitmap);
    dialog.SetClientSize(shown->GetSize());
    const wxRect display = wxDisplay(0u).GetGeometry();
    const wxSize size = dialog.GetSize();
    dialog.Move(display.x + display.width - size.x - 40, display.y + (display.height - size.y) / 2);
    dialog.ShowModal();
}

// ---- The editor's questions.

void WxEditorDialogs::message(const std::string& text, const std::string& caption)
{
    user_.message(text, caption);
}

bool WxEditorDialogs::askYesNo(const std::string& text, const std::string& caption)
{
    return user_.askYesNo(text, caption);
}

int WxEditorDialogs::editRegister(RegisterEditorRules& rules)
{
    auto* editor = new RegisterEditor(grid_);
    editor->load(rules);
    const int result = editor->ShowModal();
    if (result == kIdOk)
        editor->store(rules);
    editor->Destroy();
    return result == kIdOk ? kIdOk : kIdCancel;
}

int WxEditorDialogs::searchAndReplace(std::string& find, std::string& replace)
{
    auto* dialog = new TagSearchAndReplaceDialog(grid_, wxID_ANY, "Tagname Search and Replace");
    const int result = dialog->ShowModal();
    find = utf8(dialog->m_findText->GetValue());
    replace = utf8(dialog->m_replaceText->GetValue());
    dialog->Destroy();
    return result == kIdOk ? kIdOk : kIdCancel;
}

std::optional<std::string> WxEditorDialogs::chooseFileToSave(const SaveRequest& request)
{
    UserDialogs::FileRequest file;
    file.message = request.title;
    file.directory = utf8(wxStandardPaths::Get().GetAppDocumentsDir());
    file.defaultName = request.defaultName;
    file.wildcard = request.wildcard;
    file.confirmOverwrite = true;
    file.overMainWindow = true;
    return user_.chooseFileToSave(file);
}
