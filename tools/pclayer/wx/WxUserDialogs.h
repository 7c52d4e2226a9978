#pragma once
// Message boxes, questions, file choosers, text entries and progress dialogs of
// the toolkit: message boxes and questions have no parent window, show their
// caption (the default "Message" too) and are at least as wide as it needs in
// the title bar; file choosers
// open in the directory asked for, over the application's top window when asked to
// be over the main window; a progress dialog is application-modal and its
// bar pulses while a tool runs (pulseActiveProgress, called by the tool runner).

#include "UserDialogs.h"

class WxUserDialogs : public UserDialogs {
public:
    void message(const std::string& text, const std::string& caption, Icon icon) override;
    bool askYesNo(const std::string& text, const std::string& caption, Icon icon) override;
    std::optional<std::string> chooseFileToSave(const FileRequest& request) override;
    std::optional<std::string> chooseFileToOpen(const FileRequest& request) override;
    std::optional<std::string> askText(const TextRequest& request) override;
    std::unique_ptr<Progress> openProgress(const std::string& title, const std::string& message) override;

    /// Pulses the progress dialog that is open, if any, and lets the toolkit paint
    /// (nothing without one): give it to ProcessToolRunner::whileWaiting.
    static void pulseActiveProgress();
};
