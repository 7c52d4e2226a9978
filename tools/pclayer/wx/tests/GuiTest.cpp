#include "GuiTest.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ToolRunner.h"

namespace guitest {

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
                               const std::vector<std::pair<std::string, std::string>>& environment)
{
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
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
    ProcessToolRunner runner;
    ToolCommand search;
    search.program = "timeout";
    search.args = {"20", "xdotool", "search", "--sync", "--onlyvisible", "--all", "--pid", std::to_string(pid),
                   "--name", "^" + title + "$"};
    search.output = ToolCommand::Output::Capture;
    ToolResult r = runner.run(search);
    return r.exitCode == 0 && !r.lines.empty() ? r.lines[0] : std::string();
}

std::vector<std::string> visibleWindows(pid_t pid, const std::string& title)
{
    ProcessToolRunner runner;
    ToolCommand search;
    search.program = "xdotool";
    search.args = {"search", "--onlyvisible", "--all", "--pid", std::to_string(pid), "--name", "^" + title + "$"};
    search.output = ToolCommand::Output::Capture;
    return runner.run(search).lines;
}

std::string topWindow()
{
    // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x400001, 0x600001", bottom first.
    ProcessToolRunner runner;
    ToolCommand stacking;
    stacking.program = "xprop";
    stacking.args = {"-root", "_NET_CLIENT_LIST_STACKING"};
    stacking.output = ToolCommand::Output::Capture;
    ToolResult r = runner.run(stacking);
    if (r.exitCode != 0 || r.lines.empty())
        return std::string();
    const std::string& line = r.lines[0];
    const size_t last = line.rfind("0x");
    if (last == std::string::npos)
        return std::string();
    return std::to_string(std::strtoul(line.c_str() + last, nullptr, 16));
}

std::string activeWindow()
{
    ProcessToolRunner runner;
    ToolCommand active;
    active.program = "xdotool";
    active.args = {"getactivewindow"};
    active.output = ToolCommand::Output::Capture;
    ToolResult r = runner.run(active);
    return r.exitCode == 0 && !r.lines.empty() ? r.lines[0] : std::string();
}

int pressUntilEnd(ProgramProcess& program, const std::string& window, const std::string& keys)
{
    ProcessToolRunner runner;
    ToolCommand key;
    key.program = "xdotool";
    key.args = {"windowactivate", "--sync", window, "windowfocus", "--sync", window, "key", "--clearmodifiers", keys};
    for (int attempt = 0; attempt < 5; ++attempt) {
        runner.run(key);
        int code = program.waitForEnd(4);
        if (code != -1)
            return code;
    }
    return -1;
}

}  // namespace guitest
