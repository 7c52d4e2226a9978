// The real gatewaysetup program on the test's display: its window comes up on an
// installation, Alt+X ends it, and the conflict check and a missing installation
// end it with exit code 0 after their message. Also its command line.

#include <gtest/gtest.h>

#include <wx/cmdline.h>

#include <string>
#include <utility>
#include <vector>

#include "GuiTest.h"
#include "MainApp.h"
#include "Platform.h"
#include "TestSupport.h"

namespace {

using guitest::pressUntilEnd;
using guitest::ProgramProcess;
using guitest::waitForWindow;
using testsupport::TempDir;

// The program in a process of its own, with the environment of the case.
std::vector<std::pair<std::string, std::string>> installation(const TempDir& dir, bool withRegistry,
                                                              const std::string& listing)
{
    dir.write("inst/kvxtemplates/BUILD/ct.cfg", "DEV_TYPE Generic gendev.ini a.ini b.ini c.ini d.ini\r\n");
    if (withRegistry)
        dir.write("registry.ini", "[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]\r\n"
                                  "Path=" + dir.path() + "inst/\r\nVersion=6.2.2\r\n");
    dir.write("software/Wow6432Node-Uninstall.txt", listing);
    return {{"KV3_REGISTRY", dir.path() + "registry.ini"},
            {"KV3_INSTALLED_SOFTWARE", dir.path() + "software"},
            {"HOME", dir.path()}};
}

class Program : public ProgramProcess {
public:
    /// Its error output in dir's "stderr.txt".
    Program(const TempDir& dir, bool withRegistry, const std::string& listing)
        : ProgramProcess(GS_PROGRAM, {}, installation(dir, withRegistry, listing), dir.file("stderr.txt"))
    {
    }
};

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
    // The toolkit had nothing to say about the window's layout.
    EXPECT_EQ(dir.read("stderr.txt").find("Gtk-"), std::string::npos) << dir.read("stderr.txt");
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
