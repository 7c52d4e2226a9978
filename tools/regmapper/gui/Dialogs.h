#pragma once
// regmapper's dialogs: the register editor, tag-name search and replace, the
// settings of the default byte orders, the about box and the byte-swap picture;
// and the editor's questions to the user (EditorDialogs) over them.
//
// Each form class (…Base) only builds its controls and connects them to virtual
// handlers; the program's class overrides the handlers. The register editor keeps
// a RegisterEditorRules and shows what it says.

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/colour.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <array>
#include <string>

#include "MapEditor.h"
#include "RegisterEditorRules.h"
#include "UserDialogs.h"
#include "WxContrast.h"

class RegisterEditorBase : public wxDialog {
public:
    RegisterEditorBase(wxWindow* parent, wxWindowID id, const wxString& title);
    ~RegisterEditorBase() override;

protected:
    wxStaticText* m_tagnameLabel;
    wxStaticText* m_typeLabel;
    wxStaticText* m_writeLabel;
    wxButton* m_swapHelpButton;
    wxStaticText* m_descriptionLabel;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
    wxTextCtrl* m_tagnameText;
    wxComboBox* m_typeCombo;
    wxStaticText* m_lengthLabel;
    wxTextCtrl* m_lengthText;
    wxCheckBox* m_writeCheck;
    wxStaticText* m_byteOrderLabel;
    wxCheckBox* m_swapBytesCheck;
    wxCheckBox* m_swapWordsCheck;
    wxCheckBox* m_swapLongsCheck;
    wxTextCtrl* m_descriptionText;
    wxStaticText* m_messageText;

    virtual void OnTypeChanged(wxCommandEvent& event) { event.Skip(); }
    virtual void OnLengthChanged(wxCommandEvent& event) { event.Skip(); }
    virtual void OnByteSwapHelp(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOk(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancel(wxCommandEvent& event) { event.Skip(); }
};

class RegisterEditor : public RegisterEditorBase {
public:
    explicit RegisterEditor(wxWindow* parent);
    /// Shows what the caller prepared (title, texts, boxes, type, room, length).
    void load(const regmapper::RegisterEditorRules& rules);
    /// What the user left in the fields.
    void store(regmapper::RegisterEditorRules& rules) const;

protected:
    void OnTypeChanged(wxCommandEvent& event) override;
    void OnLengthChanged(wxCommandEvent& event) override;
    void OnByteSwapHelp(wxCommandEvent& event) override;
    void OnOk(wxCommandEvent& event) override;
    void OnCancel(wxCommandEvent& event) override;

private:
    friend class DialogProbe;
    void fitWidestContent();
    void showRules();
    regmapper::RegisterEditorRules rules_;
};

class TagSearchAndReplaceDialogBase : public wxDialog {
public:
    TagSearchAndReplaceDialogBase(wxWindow* parent, wxWindowID id, const wxString& title);
    ~TagSearchAndReplaceDialogBase() override;

    wxStaticText* m_findLabel;
    wxStaticText* m_replaceLabel;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
    wxTextCtrl* m_findText;
    wxTextCtrl* m_replaceText;

protected:
    virtual void OnOk(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancel(wxCommandEvent& event) { event.Skip(); }
};

class TagSearchAndReplaceDialog : public TagSearchAndReplaceDialogBase {
public:
    using TagSearchAndReplaceDialogBase::TagSearchAndReplaceDialogBase;

protected:
    void OnOk(wxCommandEvent&) override { EndModal(regmapper::kIdOk); }
    void OnCancel(wxCommandEvent&) override { EndModal(regmapper::kIdCancel); }
};

class SettingsDialogBase : public wxDialog {
public:
    SettingsDialogBase(wxWindow* parent, wxWindowID id, const wxString& title);
    ~SettingsDialogBase() override;

    wxStaticText* m_settingsTitle;
    wxButton* m_swapHelpButton;
    wxStaticText* m_explanationText;
    std::array<wxStaticText*, 10> m_gridLabels;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
    wxCheckBox* m_floatSwapBytesCheck;
    wxCheckBox* m_floatSwapWordsCheck;
    wxCheckBox* m_floatSwapLongsCheck;
    wxCheckBox* m_intSwapBytesCheck;
    wxCheckBox* m_intSwapWordsCheck;
    wxCheckBox* m_intSwapLongsCheck;

    /// Float bytes, words, longs, then Integer bytes, words, longs.
    std::array<wxCheckBox*, 6> boxes() const
    {
        return {m_floatSwapBytesCheck, m_floatSwapWordsCheck, m_floatSwapLongsCheck,
                m_intSwapBytesCheck,   m_intSwapWordsCheck,   m_intSwapLongsCheck};
    }

protected:
    virtual void OnByteSwapHelp(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOk(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancel(wxCommandEvent& event) { event.Skip(); }
};

class SettingsDialog : public SettingsDialogBase {
public:
    using SettingsDialogBase::SettingsDialogBase;

protected:
    void OnByteSwapHelp(wxCommandEvent& event) override;
    void OnOk(wxCommandEvent&) override { EndModal(regmapper::kIdOk); }
    void OnCancel(wxCommandEvent&) override { EndModal(regmapper::kIdCancel); }
};

/// The picture of that name in a modal "Help" window near the right edge of the
/// primary display.
void ShowByteSwapHelp(const std::string& picture);
/// The toolkit's about box of regmapper.
void ShowAbout();
/// The settings dialog over the editor's default byte orders.
void ShowSettings(wxWindow* parent, regmapper::MapEditor& editor);

/// The editor's questions: message boxes and file choosers through the PC layer (the
/// export's in the user's documents folder, over the main window), the register
/// editor and search-and-replace dialogs with the register grid as their parent.
class WxEditorDialogs : public regmapper::EditorDialogs {
public:
    WxEditorDialogs(UserDialogs& user, wxWindow*& grid) : user_(user), grid_(grid) {}
    void message(const std::string& text, const std::string& caption) override;
    bool askYesNo(const std::string& text, const std::string& caption) override;
    int editRegister(regmapper::RegisterEditorRules& rules) override;
    int searchAndReplace(std::string& find, std::string& replace) override;
    std::optional<std::string> chooseFileToSave(const SaveRequest& request) override;

private:
    UserDialogs& user_;
    wxWindow*& grid_;
};
