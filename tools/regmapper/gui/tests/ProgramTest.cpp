// The real regmapper program on the test's display: its window comes up on a map
// and database given with the "/" options, and without the registry key it ends
// with exit code 0 after its message. Also its command line in the forms the
// configuration utility and a user write.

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

std::vector<std::pair<std::string, std::string>> environment(const TempDir& dir, bool withRegistry)
{
    if (withRegistry)
        dir.write("registry.ini", "[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]\r\n"
                                  "Path=" + dir.path() + "\r\n");
    return {{"KV3_REGISTRY", dir.path() + "registry.ini"}, {"HOME", dir.path()}};
}

class Program : public ProgramProcess {
public:
    Program(const TempDir& dir, bool withRegistry, const std::vector<std::string>& args)
        : ProgramProcess(RM_PROGRAM, args, environment(dir, withRegistry))
    {
    }
};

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
