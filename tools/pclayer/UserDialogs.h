#pragma once
// Asking the user: message boxes, questions and file choosers. The desktop layer
// (wx) supplies them; tests answer from a script.

#include <optional>
#include <string>

/// Message boxes, questions and file choosers. Message boxes have no parent window.
class UserDialogs {
public:
    enum class Icon { None, Information, Exclamation, Error };
    virtual ~UserDialogs() = default;
    /// A message box with an OK button.
    virtual void message(const std::string& text, const std::string& caption = "Message",
                         Icon icon = Icon::None) = 0;
    /// A question with Yes and No; true only for Yes.
    virtual bool askYesNo(const std::string& text, const std::string& caption, Icon icon = Icon::None) = 0;

    struct FileRequest {
        std::string message;
        std::string directory;
        std::string defaultName;
        std::string wildcard;
        bool mustExist = false;        // open: the file has to exist
        bool confirmOverwrite = false; // save: ask before replacing a file
    };
    /// A save-file chooser; nothing when the user cancels.
    virtual std::optional<std::string> chooseFileToSave(const FileRequest& request) = 0;
    /// An open-file chooser; nothing when the user cancels.
    virtual std::optional<std::string> chooseFileToOpen(const FileRequest& request) = 0;
};
