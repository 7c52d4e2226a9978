#include "WxUserDialogs.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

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
    wxFileDialog dialog(nullptr, wx(request.message), wx(request.directory), wx(request.defaultName),
                        wx(request.wildcard), style);
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    wxString path = dialog.GetPath();
    if (path.empty())
        return std::nullopt;
    return utf8(path);
}

}  // namespace

void WxUserDialogs::message(const std::string& text, const std::string& caption, Icon icon)
{
    wxMessageBox(wx(text), wx(caption), wxOK | iconStyle(icon), nullptr);
}

bool WxUserDialogs::askYesNo(const std::string& text, const std::string& caption, Icon icon)
{
    return wxMessageBox(wx(text), wx(caption), wxYES_NO | iconStyle(icon), nullptr) == wxYES;
}

std::optional<std::string> WxUserDialogs::chooseFileToSave(const FileRequest& request)
{
    return chooseFile(request, wxFD_SAVE | (request.confirmOverwrite ? wxFD_OVERWRITE_PROMPT : 0));
}

std::optional<std::string> WxUserDialogs::chooseFileToOpen(const FileRequest& request)
{
    return chooseFile(request, wxFD_OPEN | (request.mustExist ? wxFD_FILE_MUST_EXIST : 0));
}
