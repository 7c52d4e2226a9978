#pragma once
// Stand-ins for the PC layer in the tests of the PC programs: a tool runner that
// records what it was asked to run, dialogs that answer from a script and record
// what they showed.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform.h"

struct FakeTools : ToolRunner {
    std::vector<ToolCommand> runs;
    /// Decides the result of each run; by default every tool ends with 0.
    std::function<ToolResult(const ToolCommand&)> respond = [](const ToolCommand&) {
        ToolResult r;
        r.exitCode = 0;
        return r;
    };
    ToolResult run(const ToolCommand& command) override
    {
        runs.push_back(command);
        return respond(command);
    }
    std::vector<std::string> programs() const
    {
        std::vector<std::string> out;
        for (const ToolCommand& c : runs)
            out.push_back(c.program);
        return out;
    }
};

struct FakeDialogs : UserDialogs {
    struct Shown {
        std::string kind;  // "message", "question", "save", "open", "text", "progress"...
        std::string text;
        std::string caption;
        Icon icon = Icon::None;
        FileRequest request;
    };
    std::vector<Shown> shown;
    std::vector<bool> answers;                       // Yes/No answers in order; No when none left
    std::vector<std::optional<std::string>> paths;   // file choices in order; cancel when none left
    std::vector<std::optional<std::string>> texts;   // text entries in order; cancel when none left

    void message(const std::string& text, const std::string& caption, Icon icon) override
    {
        shown.push_back({"message", text, caption, icon, {}});
    }
    bool askYesNo(const std::string& text, const std::string& caption, Icon icon) override
    {
        shown.push_back({"question", text, caption, icon, {}});
        if (answers.empty())
            return false;
        bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::optional<std::string> chooseFileToSave(const FileRequest& request) override
    {
        shown.push_back({"save", request.message, "", Icon::None, request});
        return nextPath();
    }
    std::optional<std::string> chooseFileToOpen(const FileRequest& request) override
    {
        shown.push_back({"open", request.message, "", Icon::None, request});
        return nextPath();
    }
    std::optional<std::string> askText(const TextRequest& request) override
    {
        shown.push_back({"text", request.message, request.caption, Icon::None, {}});
        textRequests.push_back(request);
        if (texts.empty())
            return std::nullopt;
        std::optional<std::string> t = texts.front();
        texts.erase(texts.begin());
        return t;
    }
    std::vector<TextRequest> textRequests;

    // A progress dialog records its title, its messages, its bar and its closing as
    // "progress", "progress message", "progress value" ("<value>" or "<value> <message>")
    // and "progress closed" entries.
    class RecordingProgress : public Progress {
    public:
        explicit RecordingProgress(FakeDialogs& owner) : owner_(owner) {}
        ~RecordingProgress() override { owner_.shown.push_back({"progress closed", "", "", Icon::None, {}}); }
        void update(const std::string& message) override
        {
            owner_.shown.push_back({"progress message", message, "", Icon::None, {}});
        }
        void setValue(int value, const std::string& message) override
        {
            std::string text = std::to_string(value) + (message.empty() ? "" : " " + message);
            owner_.shown.push_back({"progress value", text, "", Icon::None, {}});
        }

    private:
        FakeDialogs& owner_;
    };
    std::unique_ptr<Progress> openProgress(const std::string& title, const std::string& message) override
    {
        shown.push_back({"progress", message, title, Icon::None, {}});
        return std::make_unique<RecordingProgress>(*this);
    }

    /// Every dialog as "kind: text" (progress: "progress <title>: text").
    std::vector<std::string> trail() const
    {
        std::vector<std::string> out;
        for (const Shown& s : shown)
            out.push_back(s.kind == "progress" ? "progress " + s.caption + ": " + s.text : s.kind + ": " + s.text);
        return out;
    }

    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const Shown& s : shown)
            if (s.kind == "message")
                out.push_back(s.text);
        return out;
    }

private:
    std::optional<std::string> nextPath()
    {
        if (paths.empty())
            return std::nullopt;
        std::optional<std::string> p = paths.front();
        paths.erase(paths.begin());
        return p;
    }
};
