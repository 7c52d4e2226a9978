#pragma once
// Message boxes, questions and file choosers of the toolkit: message boxes and
// questions have no parent window; file choosers open in the directory asked for.

#include "UserDialogs.h"

class WxUserDialogs : public UserDialogs {
public:
    void message(const std::string& text, const std::string& caption, Icon icon) override;
    bool askYesNo(const std::string& text, const std::string& caption, Icon icon) override;
    std::optional<std::string> chooseFileToSave(const FileRequest& request) override;
    std::optional<std::string> chooseFileToOpen(const FileRequest& request) override;
};
