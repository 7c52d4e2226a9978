#pragma once
// Answers the program's modal dialogs in the window tests: every ShowModal goes
// through the toolkit's modal dialog hook, which hands the dialog to the next
// scripted answer instead of showing it (or shows it, for a screenshot). Each
// dialog is recorded with its title and text.

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/utils.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "GuiTest.h"
#include "WxText.h"

class DialogHook : public wxModalDialogHook {
public:
    struct Seen {
        std::string title;
        std::string message;  // message boxes and file choosers
        long style = 0;       // message boxes
        std::string directory, wildcard, filename;  // file choosers
        wxWindow* parent = nullptr;
    };
    using Answer = std::function<int(wxDialog*)>;

    DialogHook() { Register(); }

    void expect(Answer answer) { answers_.push_back(std::move(answer)); }
    bool allAnswered() const { return answers_.empty(); }
    const std::vector<Seen>& seen() const { return seen_; }
    void clear()
    {
        seen_.clear();
        answers_.clear();
        unexpected_ = 0;
    }
    int unexpected() const { return unexpected_; }

    // Common answers.
    static Answer button(int id) { return [id](wxDialog*) { return id; }; }
    static Answer file(const std::string& path)
    {
        return [path](wxDialog* d) {
            auto* chooser = dynamic_cast<wxFileDialog*>(d);
            if (!chooser)
                return static_cast<int>(wxID_CANCEL);
            chooser->SetPath(wx(path));
            // The chooser takes a path in the background: wait until it holds it.
            guitest::settleUntil([&] { return chooser->GetPath() == wx(path); });
            return static_cast<int>(wxID_OK);
        };
    }

protected:
    int Enter(wxDialog* dialog) override
    {
        // The toolkit's own message box enters once more on its way to the screen,
        // from within its first entry: an answer that showed it lets that go on.
        if (dialog == shown_)
            return wxID_NONE;
        Seen s;
        s.title = utf8(dialog->GetTitle());
        s.parent = dialog->GetParent();
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            s.message = utf8(box->GetMessage());
            s.style = box->GetMessageDialogStyle();
        }
        if (auto* chooser = dynamic_cast<wxFileDialog*>(dialog)) {
            s.message = utf8(chooser->GetMessage());
            s.directory = utf8(chooser->GetDirectory());
            s.wildcard = utf8(chooser->GetWildcard());
            s.filename = utf8(chooser->GetFilename());
        }
        seen_.push_back(s);
        if (answers_.empty()) {
            ++unexpected_;
            return wxID_CANCEL;
        }
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        const int code = answer(dialog);
        if (code == wxID_NONE)
            shown_ = dialog;
        return code;
    }
    void Exit(wxDialog* dialog) override
    {
        if (dialog == shown_)
            shown_ = nullptr;
    }

private:
    std::deque<Answer> answers_;
    std::vector<Seen> seen_;
    int unexpected_ = 0;
    wxDialog* shown_ = nullptr;
};
