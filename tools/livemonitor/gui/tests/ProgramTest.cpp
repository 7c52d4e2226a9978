// The real livemonitor program on the test's display: its window comes up and a
// close request ends it with 0, the conflict check ends it with 0 after its
// message; and its command line.

#include <gtest/gtest.h>

#include <wx/cmdline.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "MainApp.h"
#include "TestSupport.h"
#include "ToolRunner.h"

namespace {

using testsupport::TempDir;

// The program in a process of its own, watching a closed port.
class Program {
public:
    Program(const TempDir& dir, const std::string& listing)
    {
        dir.write("software/Wow6432Node-Uninstall.txt", listing);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("KV3_INSTALLED_SOFTWARE", (dir.path() + "software").c_str(), 1);
            setenv("KV3_INTERCOM_PORT", "1", 1);
            setenv("HOME", dir.path().c_str(), 1);
            execl(LM_PROGRAM, LM_PROGRAM, "-a=127.0.0.1", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Program()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    /// The exit code once the program has ended within the time; -1 otherwise.
    int waitForEnd(int seconds)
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
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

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

// Real key presses to the window until the program ends.
int pressUntilEnd(Program& program, const std::string& window, const std::string& keys)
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

TEST(Program, ShowsItsWindowAndACloseRequestEndsIt)
{
    TempDir dir;
    Program program(dir, "Some Other Software\r\n");
    std::string window = waitForWindow(program.pid(), "livemonitor");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(program.waitForEnd(2), -1);  // it runs, polling a port that refuses
    EXPECT_EQ(pressUntilEnd(program, window, "alt+F4"), 0);
}

TEST(Program, ConflictingSoftwareEndsItAfterTheMessage)
{
    TempDir dir;
    Program program(dir, "KVx Tools 1.0\r\n");
    ASSERT_FALSE(waitForWindow(program.pid(), "livemonitor").empty());  // shown first
    std::string message = waitForWindow(program.pid(), "Software Version Conflict");
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(pressUntilEnd(program, message, "Return"), 0);
}

TEST(Program, CommandLine)
{
    // The long option name holds a blank, which the toolkit's consistency check
    // would report: the program runs with the check off, as here.
    wxAssertHandler_t previous = wxSetAssertHandler(nullptr);
    struct Case {
        std::vector<const char*> args;
        bool accepted;
        std::string address;
    } cases[] = {
        {{}, true, "192.168.1.250"},
        {{"-a=10.0.0.5"}, true, "10.0.0.5"},
        {{"-a", "gw 1"}, true, "gw 1"},
        {{"-a"}, false, "192.168.1.250"},
        {{"-x"}, false, "192.168.1.250"},
        {{"/a=10.0.0.5"}, false, "192.168.1.250"},
    };
    for (const Case& c : cases) {
        std::string address = defaultInitialAddress;
        std::vector<const char*> argv = {"livemonitor"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        wxCmdLineParser parser(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
        describeCommandLine(parser);
        bool accepted = parser.Parse(false) == 0;
        EXPECT_EQ(accepted, c.accepted) << (c.args.empty() ? "" : c.args[0]);
        if (accepted)
            takeCommandLine(parser, address);
        EXPECT_EQ(address, c.address);
    }
    wxSetAssertHandler(previous);
}

}  // namespace
