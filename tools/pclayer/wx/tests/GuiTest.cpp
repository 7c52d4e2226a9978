#include "GuiTest.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ToolRunner.h"

namespace guitest {

namespace {

// One run of an X tool, its standard output as lines.
ToolResult xQuery(const std::string& program, std::vector<std::string> args)
{
    ProcessToolRunner runner;
    ToolCommand query;
    query.program = program;
    query.args = std::move(args);
    query.output = ToolCommand::Output::Capture;
    return runner.run(query);
}

// Its first line when it succeeded; empty otherwise.
std::string firstLine(const ToolResult& r)
{
    return r.exitCode == 0 && !r.lines.empty() ? r.lines[0] : std::string();
}

}  // namespace

void settle(int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
}

bool settleUntil(const std::function<bool()>& done, int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        settle();
    }
    return true;
}

bool focusOn(wxWindow* window)
{
    // Asked again now and then: an activation the window manager was busy with
    // may have taken the focus away again.
    int tries = 0;
    return settleUntil(
        [&] {
            if (window->HasFocus())
                return true;
            if (tries++ % 20 == 0) {
                wxGetTopLevelParent(window)->Raise();
                window->SetFocus();
            }
            return false;
        },
        loadedMachineWaitMs);
}

FocusElsewhere::FocusElsewhere()
{
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxSize size(160, 60);
    frame_ = new wxFrame(nullptr, wxID_ANY, wxT("elsewhere"), area.GetBottomRight() - size, size);
    wxTextCtrl* field = new wxTextCtrl(frame_, wxID_ANY);
    frame_->Show();
    taken_ = focusOn(field);
}

FocusElsewhere::~FocusElsewhere()
{
    frame_->Destroy();
    settle();
}

void screenshot(const std::string& directory, const std::string& name)
{
    std::filesystem::create_directories(directory);
    ProcessToolRunner runner;
    ToolCommand import;
    import.program = "import";
    import.args = {"-window", "root", directory + "/" + name};
    ASSERT_EQ(runner.run(import).exitCode, 0) << "import (ImageMagick) could not take " << name;
}

ProgramProcess::ProgramProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& environment,
                               const std::string& errorFile)
{
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        if (!errorFile.empty()) {
            const int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
                _exit(127);
            close(fd);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

ProgramProcess::~ProgramProcess()
{
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int ProgramProcess::waitForEnd(int seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool ProgramProcess::running()
{
    return waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::string waitForWindow(pid_t pid, const std::string& title)
{
    // A window that goes while xdotool looks at it ends the search with an X error:
    // then it looks again, until the time is up (timeout's 124).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(loadedMachineWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::string();
        const ToolResult r = xQuery("timeout", {std::to_string(left.count() / 1000.0), "xdotool", "search", "--sync",
                                                "--onlyvisible", "--all", "--pid", std::to_string(pid), "--name",
                                                "^" + title + "$"});
        if (r.exitCode == 0 || r.exitCode == 124)
            return firstLine(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<std::string> visibleWindows(pid_t pid, const std::string& title)
{
    return xQuery("xdotool", {"search", "--onlyvisible", "--all", "--pid", std::to_string(pid), "--name",
                              "^" + title + "$"})
        .lines;
}

std::string topWindow()
{
    // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x400001, 0x600001", bottom first.
    const std::string line = firstLine(xQuery("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}));
    const size_t last = line.rfind("0x");
    if (last == std::string::npos)
        return std::string();
    return std::to_string(std::strtoul(line.c_str() + last, nullptr, 16));
}

std::string activeWindow()
{
    return firstLine(xQuery("xdotool", {"getactivewindow"}));
}

int ScreenRect::offCentre(const ScreenRect& other) const
{
    return std::max(std::abs((2 * x + width) - (2 * other.x + other.width)),
                    std::abs((2 * y + height) - (2 * other.y + other.height))) / 2;
}

ScreenRect windowRect(const std::string& window)
{
    // xwininfo's "Absolute upper-left X:  352", ..., "Width: 1220", "Height: 635".
    ScreenRect r;
    const std::pair<const char*, int*> fields[] = {{"Absolute upper-left X:", &r.x}, {"Absolute upper-left Y:", &r.y},
                                                   {"Width:", &r.width}, {"Height:", &r.height}};
    for (const std::string& line : xQuery("xwininfo", {"-id", window}).lines)
        for (const auto& [label, value] : fields) {
            const size_t at = line.find(label);
            if (at != std::string::npos)
                *value = std::atoi(line.c_str() + at + std::strlen(label));
        }
    return r;
}

FrameExtents frameExtents(const std::string& window)
{
    // "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 1": left, right, top, bottom.
    FrameExtents e;
    const std::string line = firstLine(xQuery("xprop", {"-id", window, "_NET_FRAME_EXTENTS"}));
    const size_t at = line.find(" = ");
    if (at != std::string::npos)
        std::sscanf(line.c_str() + at + 3, "%d, %d, %d, %d", &e.left, &e.right, &e.top, &e.bottom);
    return e;
}

ScreenRect screenRect()
{
    ScreenRect r;
    std::sscanf(firstLine(xQuery("xdotool", {"getdisplaygeometry"})).c_str(), "%d %d", &r.width, &r.height);
    return r;
}

int pressUntilEnd(ProgramProcess& program, const std::string& window, const std::string& keys)
{
    ProcessToolRunner runner;
    ToolCommand key;
    key.program = "xdotool";
    key.args = {"windowactivate", "--sync", window, "windowfocus", "--sync", window, "key", "--clearmodifiers", keys};
    // Pressed again while the program goes on: a window that has just come up may
    // not take keys yet.
    constexpr int pressEverySeconds = 4;
    for (int attempt = 0; attempt < loadedMachineWaitMs / 1000 / pressEverySeconds; ++attempt) {
        runner.run(key);
        int code = program.waitForEnd(pressEverySeconds);
        if (code != -1)
            return code;
    }
    return -1;
}

}  // namespace guitest
