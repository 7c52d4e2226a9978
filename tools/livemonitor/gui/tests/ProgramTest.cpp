// The real livemonitor program on the test's display: its window comes up and a
// close request ends it with 0, the conflict check ends it with 0 after its
// message; and its command line.

#include <gtest/gtest.h>

#include <wx/cmdline.h>

#include <string>
#include <utility>
#include <vector>

#include "GuiTest.h"
#include "MainApp.h"
#include "TestSupport.h"

namespace {

using guitest::pressUntilEnd;
using guitest::ProgramProcess;
using guitest::waitForWindow;
using testsupport::TempDir;

// The program in a process of its own, watching a closed port.
std::vector<std::pair<std::string, std::string>> environment(const TempDir& dir, const std::string& listing)
{
    dir.write("software/Wow6432Node-Uninstall.txt", listing);
    return {{"KV3_INSTALLED_SOFTWARE", dir.path() + "software"}, {"KV3_INTERCOM_PORT", "1"}, {"HOME", dir.path()}};
}

class Program : public ProgramProcess {
public:
    Program(const TempDir& dir, const std::string& listing)
        : ProgramProcess(LM_PROGRAM, {"-a=127.0.0.1"}, environment(dir, listing))
    {
    }
};

TEST(Program, ShowsItsWindowAndACloseRequestEndsIt)
{
    TempDir dir;
    Program program(dir, "Some Other Software\r\n");
    std::string window = waitForWindow(program.pid(), "livemonitor");
    ASSERT_FALSE(window.empty());
    // Centred on the screen, give or take its title bar.
    const guitest::ScreenRect screen = guitest::screenRect();
    EXPECT_TRUE(guitest::settleUntil([&] { return guitest::windowRect(window).offCentre(screen) <= 20; }))
        << guitest::windowRect(window).x << "," << guitest::windowRect(window).y;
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
