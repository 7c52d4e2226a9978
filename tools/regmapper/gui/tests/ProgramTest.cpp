// The real regmapper program on the test's display: its window comes up on a map
// and database given with the "/" options, and without the registry key it ends
// with exit code 0 after its message. Also its command line in the forms the
// configuration utility and a user write.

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

class Program {
public:
    Program(const TempDir& dir, bool withRegistry, const std::vector<std::string>& args)
    {
        if (withRegistry)
            dir.write("registry.ini", "[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]\r\n"
                                      "Path=" + dir.path() + "\r\n");
        pid_ = fork();
        if (pid_ == 0) {
            setenv("KV3_REGISTRY", (dir.path() + "registry.ini").c_str(), 1);
            setenv("HOME", dir.path().c_str(), 1);
            std::vector<char*> argv = {const_cast<char*>(RM_PROGRAM)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(RM_PROGRAM, argv.data());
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
    bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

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

}  // namespace

TEST(RegmapperProgram, StartsOnTheMapAndDatabaseOfTheSlashOptions)
{
    TempDir dir;
    dir.write("_temp.json", R"({"structure": [{"lable": "Gateway", "dbprefix": ""}],
                               "database": [{"Name": "A", "Type": "Integer", "Size": 4, "Elements": 1}]})");
    dir.write("_temp.mbd", "HOLDING,00001,NONE,INT16,A,a,1\r\n");
    Program program(dir, true, {"/d", dir.file("_temp.json"), "/m", dir.file("_temp.mbd"), "/s", "4"});
    // Both files read: no message box comes before the window.
    EXPECT_FALSE(waitForWindow(program.pid(), "Modbus Map Editor").empty());
    EXPECT_TRUE(program.running());
    EXPECT_EQ(dir.read("_temp.mbd"), "HOLDING,00001,NONE,INT16,A,a,1\r\n");
}

TEST(RegmapperProgram, WithoutTheRegistryKeyItEndsAfterItsMessage)
{
    TempDir dir;
    dir.write("_temp.mbd", "HOLDING,00001,NONE,INT16,A,a,1\r\n");
    Program program(dir, false, {"/m", dir.file("_temp.mbd")});
    const std::string message = waitForWindow(program.pid(), "Alert - Program cannot continue");
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(pressUntilEnd(program, message, "Return"), 0);
    EXPECT_EQ(dir.read("_temp.mbd"), "HOLDING,00001,NONE,INT16,A,a,1\r\n");
}

TEST(RegmapperProgram, CommandLine)
{
    struct Case {
        std::vector<const char*> args;
        bool accepted;
        std::string json, modbus;
        long swap;
    } cases[] = {
        {{}, true, "", "", 0},
        {{"/d", "/tmp/a b/_temp.json", "/m", "/tmp/_temp.mbd", "/s", "4"}, true, "/tmp/a b/_temp.json",
         "/tmp/_temp.mbd", 4},
        {{"-d", "a.json", "--modbus=b.mbd", "--swap=14"}, true, "a.json", "b.mbd", 14},
        {{"/m", "b.mbd"}, true, "", "b.mbd", 0},
        {{"/s", "four", "/m", "b.mbd"}, false, "", "", 0},  // not a number: none of the options
        {{"/x"}, false, "", "", 0},
        {{"/d"}, false, "", "", 0},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"regmapper"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        wxCmdLineParser parser(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
        describeCommandLine(parser);
        const bool accepted = parser.Parse(false) == 0;
        SCOPED_TRACE(c.args.empty() ? std::string("no options") : std::string(c.args[0]));
        EXPECT_EQ(accepted, c.accepted);
        regmapper::CommandLineValues values;
        if (accepted)
            takeCommandLine(parser, values);
        EXPECT_EQ(values.jsonPath, c.json);
        EXPECT_EQ(values.modbusPath, c.modbus);
        EXPECT_EQ(values.swap, c.swap);
    }
}
