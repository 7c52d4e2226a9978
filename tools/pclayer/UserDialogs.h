#pragma once
// Asking the user: message boxes, questions and file choosers. The desktop layer
// (wx) supplies them; tests answer from a script.

#include <memory>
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
        bool overMainWindow = false;   // the program's main window is its parent (else none)
    };
    /// A save-file chooser; nothing when the user cancels.
    virtual std::optional<std::string> chooseFileToSave(const FileRequest& request) = 0;
    /// An open-file chooser; nothing when the user cancels.
    virtual std::optional<std::string> chooseFileToOpen(const FileRequest& request) = 0;

    struct TextRequest {
        std::string message;
        std::string caption;
        std::string defaultValue;
        std::string allowedCharacters;  // empty: any character may be typed
    };
    /// A text entry with OK and Cancel; nothing when the user cancels. A program
    /// without it never gets an entry.
    virtual std::optional<std::string> askText(const TextRequest&) { return std::nullopt; }

    /// A progress dialog that holds the program's input while a long operation
    /// runs, its bar pulsing; it closes when the object goes.
    class Progress {
    public:
        virtual ~Progress() = default;
        /// Shows a new message.
        virtual void update(const std::string& message) = 0;
        /// Moves the bar and keeps the window painted; called while a tool runs.
        virtual void pulse() {}
        /// Sets the bar to value (0 to 100) and, when message is not empty, shows it.
        virtual void setValue(int value, const std::string& message = std::string())
        {
            (void)value;
            (void)message;
        }
    };
    /// Opens a progress dialog; a program without one gets a dialog that shows nothing.
    virtual std::unique_ptr<Progress> openProgress(const std::string& title, const std::string& message);
};
