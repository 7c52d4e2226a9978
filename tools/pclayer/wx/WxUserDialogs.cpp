#include "WxUserDialogs.h"

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>  // after msgdlg.h, which it builds on
#include <wx/progdlg.h>
#include <wx/textdlg.h>
#include <wx/valtext.h>

#include "WxFit.h"
#include "WxText.h"

namespace {

long iconStyle(UserDialogs::Icon icon)
{
    switch (icon) {
    case UserDialogs::Icon::Information:
        return wxICON_INFORMATION;
    case UserDialogs::Icon::Exclamation:
        return wxICON_EXCLAMATION;
    case UserDialogs::Icon::Error:
        return wxICON_ERROR;
    case UserDialogs::Icon::None:
        break;
    }
    return 0;
}

std::optional<std::string> chooseFile(const UserDialogs::FileRequest& request, long style)
{
    wxWindow* parent = request.overMainWindow && wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    wxFileDialog dialog(parent, wx(request.message), wx(request.directory), wx(request.defaultName),
                        wx(request.wildcard), style);
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    wxString path = dialog.GetPath();
    if (path.empty())
        return std::nullopt;
    return utf8(path);
}

// The window widens to show its caption whole where it is narrower.
void fitCaption(wxTopLevelWindow& window)
{
    const int needed = captionWidth(&window);
    if (window.GetSize().GetWidth() >= needed)
        return;
    window.SetSize(needed, -1);
    window.Centre();
}

class WxProgress;
WxProgress* activeProgress = nullptr;

class WxProgress : public UserDialogs::Progress {
public:
    WxProgress(const std::string& title, const std::string& message)
        : dialog_(wx(title), wx(message), 100, nullptr, wxPD_APP_MODAL | wxPD_SMOOTH)
    {
        previous_ = activeProgress;
        activeProgress = this;
        dialog_.Pulse();
    }
    ~WxProgress() override { activeProgress = previous_; }
    void update(const std::string& message) override
    {
        dialog_.Pulse(wx(message));
        dialog_.Fit();
    }
    void pulse() override { dialog_.Pulse(); }
    void setValue(int value, const std::string& message) override
    {
        dialog_.Update(value, wx(message));
        if (!message.empty())
            dialog_.Fit();
    }

private:
    wxProgressDialog dialog_;
    WxProgress* previous_ = nullptr;
};

}  // namespace

void WxUserDialogs::pulseActiveProgress()
{
    // Only behind an application-modal progress dialog: it keeps the windows from
    // taking input, so that no menu runs into the operation that is under way.
    if (!activeProgress)
        return;
    activeProgress->pulse();
    if (wxTheApp)
        wxTheApp->Yield(true);
}

std::optional<std::string> WxUserDialogs::askText(const TextRequest& request)
{
    wxTextEntryDialog dialog(nullptr, wx(request.message), wx(request.caption), wx(request.defaultValue),
                             wxOK | wxCANCEL | wxCENTRE);
    if (!request.allowedCharacters.empty()) {
        wxTextValidator validator(wxFILTER_INCLUDE_CHAR_LIST);
        validator.SetCharIncludes(wx(request.allowedCharacters));
        dialog.SetTextValidator(validator);
    }
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    return utf8(dialog.GetValue());
}

std::unique_ptr<UserDialogs::Progress> WxUserDialogs::openProgress(const std::string& title,
                                                                  const std::string& message)
{
    return std::make_unique<WxProgress>(title, message);
}

namespace {

// The toolkit's own box, not the platform's: that one is as narrow as a short text,
// so that the title bar cut its caption ("Save changes ?" under "Con…tion"), and it
// leaves the title bar empty for the default caption "Message".
int showBox(const std::string& text, const std::string& caption, long style)
{
    wxGenericMessageDialog box(nullptr, wx(text), wx(caption), style);
    box.Bind(wxEVT_INIT_DIALOG, [&box](wxInitDialogEvent& event) {
        fitCaption(box);
        event.Skip();
    });
    return box.ShowModal();
}

}  // namespace

void WxUserDialogs::message(const std::string& text, const std::string& caption, Icon icon)
{
    showBox(text, caption, wxOK | wxCENTRE | iconStyle(icon));
}

bool WxUserDialogs::askYesNo(const std::string& text, const std::string& caption, Icon icon)
{
    return showBox(text, caption, wxYES_NO | iconStyle(icon)) == wxID_YES;
}

std::optional<std::string> WxUserDialogs::chooseFileToSave(const FileRequest& request)
{
    return chooseFile(request, wxFD_SAVE | (request.confirmOverwrite ? wxFD_OVERWRITE_PROMPT : 0));
}

std::optional<std::string> WxUserDialogs::chooseFileToOpen(const FileRequest& request)
{
    return chooseFile(request, wxFD_OPEN | (request.mustExist ? wxFD_FILE_MUST_EXIST : 0));
}
