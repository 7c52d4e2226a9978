// The real gatewaysetup program on the test's display: its window comes up on an
// installation, Alt+X ends it, and the conflict check and a missing installation
// end it with exit code 0 after their message. Also its command line.

#include <gtest/gtest.h>

#include <wx/cmdline.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "MainApp.h"
#include "Platform.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

// The program in a process of its own, with the environment of the case.
class Program {
public:
    Program(const TempDir& dir, bool withRegistry, const std::string& listing)
    {
        dir.write("inst/kvxtemplates/BUILD/ct.cfg", "DEV_TYPE Generic gendev.ini a.ini b.ini c.ini d.ini\r\n");
        if (withRegistry)
            dir.write("registry.ini", "[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]\r\n"
                                      "Path=" + dir.path() + "inst/\r\nVersion=6.2.2\r\n");
        dir.write("software/Wow6432Node-Uninstall.txt", listing);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("KV3_REGISTRY", (dir.path() + "registry.ini").c_str(), 1);
            setenv("KV3_INSTALLED_SOFTWARE", (dir.path() + "software").c_str(), 1);
            setenv("HOME", dir.path().c_str(), 1);
            execl(GS_PROGRAM, GS_PROGRAM, static_cast<char*>(nullptr));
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
    int waitForEnd(int seconds = 20)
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
    bool running()
    {
        return waitpid(pid_, nullptr, WNOHANG) == 0;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

// The id of the program's visible window of that exact title, once it is there.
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

// Real key presses to the window, as a user gives them, until the program ends:
// a window that has just been mapped may not take its first keys yet.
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

std::string escaped(const std::string& title)
{
    std::string out;
    for (char c : title) {
        if (std::string("+.()[]*?^$\\|").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

TEST(Program, ShowsItsWindowAndEndsWithAltX)
{
    TempDir dir;
    Program program(dir, true, "Some Other Software\r\nKVX Software Suite\r\n");
    std::string window = waitForWindow(program.pid(), escaped("KV3+ Configuration tool"));
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(program.running());
    EXPECT_EQ(pressUntilEnd(program, window, "alt+x"), 0);  // nothing unsaved: no question
}

TEST(Program, ConflictingSoftwareEndsItAfterTheMessage)
{
    TempDir dir;
    Program program(dir, true, "QOV Tools 2.4 (legacy)\r\n");
    ASSERT_FALSE(waitForWindow(program.pid(), escaped("KV3+ Configuration tool")).empty());  // shown first
    std::string message = waitForWindow(program.pid(), "Software Version Conflict");
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(pressUntilEnd(program, message, "Return"), 0);
}

TEST(Program, MissingInstallationEndsItAfterTheMessage)
{
    TempDir dir;
    Program program(dir, false, "");
    std::string message = waitForWindow(program.pid(), "Alert - Program cannot continue");
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(pressUntilEnd(program, message, "Return"), 0);
}

TEST(Program, CommandLine)
{
    // The program runs with the toolkit's assertions off, as here: its long option
    // name holds a blank, which the toolkit's consistency check would report.
    wxAssertHandler_t previous = wxSetAssertHandler(nullptr);
    struct Case {
        std::vector<const char*> args;
        bool accepted;
        std::string address;
    } cases[] = {
        {{}, true, "192.168.1.250"},
        {{"-a=10.0.0.7"}, true, "10.0.0.7"},
        {{"-a", "10.0.0.7"}, true, "10.0.0.7"},
        {{"-a"}, false, "192.168.1.250"},
        {{"-x"}, false, "192.168.1.250"},
        {{"/a=10.0.0.7"}, false, "192.168.1.250"},  // only "-" starts an option
    };
    for (const Case& c : cases) {
        std::string initialAddress = defaultInitialAddress;
        std::vector<const char*> argv = {"gatewaysetup"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        wxCmdLineParser parser(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
        describeCommandLine(parser);
        bool accepted = parser.Parse(false) == 0;
        EXPECT_EQ(accepted, c.accepted) << (c.args.empty() ? "" : c.args[0]);
        if (accepted)
            takeCommandLine(parser, initialAddress);
        EXPECT_EQ(initialAddress, c.address);
    }
    wxSetAssertHandler(previous);
}

}  // namespace
