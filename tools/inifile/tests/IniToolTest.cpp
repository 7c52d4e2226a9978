// The inifile program in its three forms, run as the configuration tools run it.

#include <gtest/gtest.h>

#include <filesystem>

#include "RunProgram.h"
#include "TestSupport.h"

namespace {

using testsupport::runProgram;

// A configuration directory as the configuration utility lays it out, with a built
// app.ini in OUTPUT and the scratch file that makes inifile read it with the
// gateway's definitions.
class IniTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir.path() + "OUTPUT");
        std::filesystem::create_directories(dir.path() + "ADDITIONAL");
        dir.write("OUTPUT/_temp.ini", "#include defs.ini\r\n#include app.ini\r\n");
        dir.write("OUTPUT/app.ini",
                  "[CONFIG]\r\nREVISION=1.2.3\r\n"
                  "[DATABASES]\r\nSYS\r\n[SYS]\r\nNAME=SYS\r\nDATA=SYSDATA\r\nATTR=$(DB:BACKUP)\r\n"
                  "[SYSDATA]\r\nOPERMODE,TYPE=$(DB:INT),DESC=Operating mode,2\r\n"
                  "LEVEL,TYPE=$(DB:NUM),DESC=Tank level,1.5\r\n"
                  "[MODBUS]\r\nMBMAP1\r\n[MBMAP1]\r\nHREGS=MB1HREGS\r\nIREGS=MB1IREGS\r\n"
                  "[MB1HREGS]\r\nMAX=100\r\nBLK0=MB1FLOATS\r\n[MB1IREGS]\r\nMAX=10\r\nMB1INTS\r\n"
                  "[MB1FLOATS]\r\nTYPE=$(MODBUS:FLOAT)\r\nSWAP=$(MODBUS:SB)+$(MODBUS:SW)\r\nADDR=10\r\n"
                  "MAP=MB1F\r\nDB=SYS\r\n[MB1F]\r\nLEVEL\r\nNOSUCHTAG\r\n"
                  "[MB1INTS]\r\nTYPE=$(MODBUS:INT16)\r\nMAP=MB1I\r\n[MB1I]\r\nSYS:OPERMODE\r\n");
        // A map-line file does not make the configuration's own map.
        dir.write("ADDITIONAL/MBMAP1.csv", "COIL,0000,NONE,INT16,SYS:OPERMODE,user map,1\r\n");
    }

    testsupport::ProgramRun inifile(const std::vector<std::string>& args, const std::string& in = "OUTPUT")
    {
        std::vector<std::string> argv{INIFILE_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, dir.path() + in);
    }

    testsupport::TempDir dir;
};

TEST_F(IniTool, PrintsTheConfigurationsModbusMapAsMapLines)
{
    const auto run = inifile({"_temp", "-p=../ADDITIONAL", "-mb"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "INPUT,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1\r\n"
              "HOLDING,0010,BYTES+WORDS,FLOAT,SYS:LEVEL,Tank level,2\r\n");
}

TEST_F(IniTool, PrintsTheConfigurationsDatabaseAsTheGatewayListsIt)
{
    const auto run = inifile({"_temp", "-p=../ADDITIONAL", "-db"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Tags in name order, each a labelled block with its values.
    const size_t level = run.out.find("Name................: SYS:LEVEL\r\n");
    const size_t opermode = run.out.find("Name................: SYS:OPERMODE\r\n");
    ASSERT_NE(level, std::string::npos) << run.out;
    ASSERT_NE(opermode, std::string::npos) << run.out;
    EXPECT_LT(level, opermode);
    EXPECT_NE(run.out.find("Description.........: Tank level\r\n"), std::string::npos);
    EXPECT_NE(run.out.find("Type................: NUM\r\n"), std::string::npos);
    EXPECT_NE(run.out.find("Attributes..........: 0x4\r\n"), std::string::npos);
    EXPECT_NE(run.out.find("Values..............: 1.5 \r\n"), std::string::npos);
    EXPECT_NE(run.out.find("Values..............: 2 \r\n"), std::string::npos);
}

TEST_F(IniTool, ExpandsTheGeneratedConfigurationFromTheIncludeDirectoryFirst)
{
    std::filesystem::create_directories(dir.path() + "BUILD");
    std::filesystem::create_directories(dir.path() + "INCLUDE");
    dir.write("INCLUDE/ct.ini", "#include tmpl.ini(7)\r\n");
    dir.write("BUILD/ct.ini", "[STALE]\r\nx=1\r\n");
    dir.write("BUILD/tmpl.ini", "[T]\r\nV={$P0}\r\n");
    const auto run = inifile({"-p=" + dir.path() + "INCLUDE"}, "BUILD");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "[T]\r\nV=7\r\n");
}

TEST_F(IniTool, RefusesBadCommandLinesAndMissingFiles)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-x"}, "inifile: unknown option '-x'\n"},
        {{"-p="}, "inifile: unknown option '-p='\n"},
        {{"_temp", "-mb", "-db"}, "inifile: -mb and -db cannot be used together\n"},
        {{"nope"}, "inifile: cannot open file nope.ini: No such file or directory\n"},
        {{"nope", "-db"}, "inifile: cannot open file nope.ini: No such file or directory\n"},
        // There but unreadable (a link to itself, which root cannot read either): its
        // reason, not that it is missing from the other place tried.
        {{"loop", "-p=" + dir.path() + "OUTPUT"},
         "inifile: cannot open file loop.ini: Too many levels of symbolic links\n"},
    };
    std::filesystem::create_symlink("loop.ini", dir.path() + "OUTPUT/loop.ini");
    for (const Case& c : cases) {
        const auto run = inifile(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.args[0];
        EXPECT_EQ(run.err, c.err) << c.args[0];
    }
    const auto usage = inifile({"-?"});
    EXPECT_EQ(usage.exitCode, 1);
    EXPECT_EQ(usage.out.rfind("\nSyntax:    inifile [{opts}] [<name>]\n", 0), 0u) << usage.out;
}

// Whatever inifile prints is its product: an output that does not reach its file
// (a full disk, a device that takes nothing) fails the run, in every form, with
// the system's reason: also where a write failed long before the end (_big's
// output passes the stream's buffer, or goes past it at once).
TEST_F(IniTool, AnOutputThatCannotBeWrittenFailsTheRun)
{
    std::string big = "#include defs.ini\r\n[CONFIG]\r\nREVISION=1\r\n[DATABASES]\r\nBIG\r\n"
                      "[BIG]\r\nNAME=BIG\r\nDATA=BIGDATA\r\n[BIGDATA]\r\n";
    for (int i = 0; i < 100; ++i)
        big += "T" + std::to_string(i) + ",TYPE=$(DB:NUM),DESC=Level of tank " + std::to_string(i) + ",1.5\r\n";
    dir.write("OUTPUT/_big.ini", big);
    // The shell's redirection, as the configuration tools run inifile.
    const std::string toFull = "exec \"$0\" \"$@\" > /dev/full";
    const std::string toFullFs = "cat /dev/zero > full/fill 2>/dev/null; exec \"$0\" \"$@\" > full/out";
    struct Case {
        std::vector<std::string> command;  // before the program and its arguments
        std::string name;
        std::string mode;
    };
    std::filesystem::create_directories(dir.path() + "OUTPUT/full");
    const std::vector<std::string> onFullFs = {"sh", KV3_SMALL_FS, "64k", "full", "sh", "-c", toFullFs};
    const Case cases[] = {
        {{"sh", "-c", toFull}, "_temp", ""},
        {{"sh", "-c", toFull}, "_temp", "-mb"},
        {{"sh", "-c", toFull}, "_temp", "-db"},
        {onFullFs, "_temp", "-mb"},
        {onFullFs, "_big", ""},
        {onFullFs, "_big", "-db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.front() + " " + c.name + " " + c.mode);
        std::vector<std::string> argv = c.command;
        argv.insert(argv.end(), {INIFILE_PROGRAM, c.name, "-p=../ADDITIONAL"});
        if (!c.mode.empty())
            argv.push_back(c.mode);
        const auto run = runProgram(argv, dir.path() + "OUTPUT");
        if (run.exitCode == 77)
            KV3_SKIP("no mount namespace for a small file system here");
        EXPECT_EQ(run.exitCode, 1);
        const std::string message = "inifile: cannot write the output (No space left on device)\n";
        EXPECT_TRUE(run.err.ends_with(message)) << run.err;
    }
}

}  // namespace
