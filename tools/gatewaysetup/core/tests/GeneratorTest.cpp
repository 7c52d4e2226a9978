// The configuration generator: ct.ini, dbsave.txt, the project copy and the map
// as golden files, the run of cfgforge, refused texts, failed writes, and the
// automatic map made by the inifile tool.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ConfigGenerator.h"
#include "Fakes.h"
#include "ProjectFile.h"
#include "TestSupport.h"
#include "TestUtil.h"
#include "TextFile.h"

namespace {

using testsupport::TempDir;

// An installation in a temporary directory, with the working directory put back
// at the end (the generator moves it, as the program does).
struct Fixture {
    TempDir dir;
    InstallInfo info;
    FakeTools tools;
    FakeDialogs dialogs;
    ProjectRecord project;
    std::string cwd;

    Fixture()
    {
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        info.installPath = dir.path();
        info.templatesDirectory = dir.path() + "kvxtemplates";
        info.configurationDirectory = dir.path() + "gatewaysetup";
        for (const char* sub : {"kvxtemplates/BUILD", "gatewaysetup/INCLUDE", "gatewaysetup/ADDITIONAL",
                                "gatewaysetup/OUTPUT", "projects"})
            std::filesystem::create_directories(dir.path() + sub);
        info.deviceTypes.parse({
            "DEV_TYPE Generic gendev.ini gensys1.ini gensys2.ini gensys3.ini gendevmb.ini",
            "DEV_TYPE Level lvl.ini lvlsys1.ini lvlsys2.ini lvlsys3.ini lvlmb.ini",
            "DEV_TYPE KFD2 kfd2.ini kfdsys1.ini kfdsys2.ini kfdsys3.ini kfdmb.ini",
            "DEV_TYPE Level lvl2.ini lvl2sys1.ini lvl2sys2.ini lvl2sys3.ini lvl2mb.ini",
        });
        SetProjectDefaults(project);
        project.fileName = dir.file("projects/plant.prj");
        dir.write("projects/plant.prj", "KVX VERSION:6.2.2\r\nMODE:GATEWAY\r\n");
    }
    ~Fixture() { (void)!chdir(cwd.c_str()); }

    std::string generated(const std::string& name) const { return dir.read("gatewaysetup/" + name); }
};

const std::string ctIniHead = "; --- CREATED BY KVXCONFIGTOOL APPLICATION              ---\n"
                              "; --- DO NOT EDIT MANUALLY                              ---\n"
                              ";\n"
                              "; System database and settings\n"
                              "; ~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n";

TEST(Generator, ProjectWithoutDevices)
{
    Fixture f;
    f.project.deferralMode = "Sometimes";  // no SYS:DEFERMODE line
    f.project.timeServerAddress = "";       // becomes the default, in the project too
    f.project.mapLines = {};
    std::string error;
    ASSERT_EQ(GenerateConfiguration(f.project, f.info, f.tools, error), GenerateResult::Ok) << error;

    EXPECT_EQ(f.generated("INCLUDE/ct.ini"), crlf(ctIniHead + R"(#include defstmpl.ini(Unnamed,1,0,4,0,0.0.0.0,50002,20,1,pool.ntp.org)
#include hartlooptmpl.ini(0,0)
#include fimportstmpl.ini(4,MODEM,RS232,9600,8,1,NOPARITY,1)
#include inetdtmpl.ini(502,772,1100,503,50000,5094)
;
; Device database and settings
; ~~~~~~~~~~~~~~~~~~~~~~~~~~~~
;
; System modbus items
; ~~~~~~~~~~~~~~~~~~~
#include systemmb.ini
#include hartloopmbtmpl.ini(0)
;
; Device modbus items
; ~~~~~~~~~~~~~~~~~~~
;
; END
)"));
    EXPECT_EQ(linesOf(ctIniHead)[0].size(), 59u);
    EXPECT_EQ(linesOf(ctIniHead)[1].size(), 59u);
    EXPECT_EQ(f.generated("ADDITIONAL/dbsave.txt"), crlf("1,SYS:OPERMODE,0\n1,L0:NANCTRL,0\n1,L0:MADDR,1\n"));
    EXPECT_EQ(f.generated("ADDITIONAL/MBMAP1.csv"), "");
    EXPECT_EQ(f.generated("ADDITIONAL/kvxconfig.prj"), "KVX VERSION:6.2.2\r\nMODE:GATEWAY\r\n");
    EXPECT_EQ(f.project.timeServerAddress.str(), defaultTimeServer);

    ASSERT_EQ(f.tools.runs.size(), 1u);
    const ToolCommand& run = f.tools.runs[0];
    EXPECT_EQ(run.program, "cfgforge");
    const std::string cfg = f.dir.path() + "gatewaysetup/";
    EXPECT_EQ(run.args, (std::vector<std::string>{"-s=BUILD", "-f=LINUX", "-i=" + cfg + "INCLUDE",
                                                  "-a=" + cfg + "ADDITIONAL", "-o=" + cfg + "OUTPUT",
                                                  "-c=config"}));
    EXPECT_EQ(run.workingDirectory, f.info.templatesDirectory);
    char buf[4096];
    EXPECT_EQ(std::string(getcwd(buf, sizeof buf)), f.info.templatesDirectory);  // and it stays so
}

TEST(Generator, TwoDevices)
{
    Fixture f;
    ProjectRecord& r = f.project;
    r.tagName = "Boiler3";
    r.mode = "GATEWAY";
    r.swapBytes = 1;
    r.swapWords = 0;
    r.swapLongs = 1;
    r.nanControl = 1;
    r.primaryMaster = 0;
    r.deferralMode = "FULL";
    r.serialFunction = "MODBUS";
    r.serialInterface = "RS485";
    r.baudRate = 19200;
    r.stopBits = 2;
    r.parity = "EVENPARITY";
    r.rtuAddress = 17;
    r.remoteIp = "10.0.0.2";
    r.bridgeBufferTime = 30;
    r.timeServerEnable = 0;
    r.timeServerAddress = "ntp.example.net";
    r.intercomPort = 1503;
    r.deviceCount = 2;
    HartDevice& d0 = r.devices[0];
    d0.deviceType = "Generic";
    d0.pollAddress = 3;
    d0.enable = 1;
    d0.commandCount = 3;
    d0.commands[0] = {2, {}, 0, 1, 1, 0};
    d0.commands[1] = {3, {}, 0, 10, 2, 0};  // poll flag 2 is not 1: -1
    d0.commands[2] = {9, {1, 2}, 2, 10, 1, 0};
    HartDevice& d1 = r.devices[1];
    d1.deviceType = "Level";  // two rows: two lines in every section
    d1.pollAddress = 7;
    d1.enable = 3;
    d1.commandCount = 1;
    d1.commands[0] = {35, {-4, 0, 1, 2, 3, 4, 5, 6}, 8, -1, 0, 1};
    r.mapLines = {"HOLDING,0,WORDS,FLOAT,L0D0:PV,Primary variable,2", "INPUT,4,NONE,INT16,SYS:OPERMODE,Mode,1"};
    std::string error;
    ASSERT_EQ(GenerateConfiguration(r, f.info, f.tools, error), GenerateResult::Ok) << error;

    EXPECT_EQ(f.generated("INCLUDE/ct.ini"), crlf(ctIniHead + R"(#include defstmpl.ini(Boiler3,1,2,10,0,10.0.0.2,50002,30,0,ntp.example.net)
#include hartlooptmpl.ini(0,2)
#include fimportstmpl.ini(4,MODBUS,RS485,19200,8,2,EVENPARITY,17)
#include inetdtmpl.ini(502,772,1100,1503,50000,5094)
;
; Device database and settings
; ~~~~~~~~~~~~~~~~~~~~~~~~~~~~
#include gendev.ini(0,0,3)
#include lvl.ini(0,1,7)
#include lvl2.ini(0,1,7)
;
; System modbus items
; ~~~~~~~~~~~~~~~~~~~
#include systemmb.ini
#include gensys1.ini(0,0)
#include lvlsys1.ini(0,1)
#include lvl2sys1.ini(0,1)
#include gensys2.ini(0,0)
#include lvlsys2.ini(0,1)
#include lvl2sys2.ini(0,1)
#include gensys3.ini(0,0)
#include lvlsys3.ini(0,1)
#include lvl2sys3.ini(0,1)
#include hartloopmbtmpl.ini(0)
;
; Device modbus items
; ~~~~~~~~~~~~~~~~~~~
#include gendevmb.ini(0,0)
#include lvlmb.ini(0,1)
#include lvl2mb.ini(0,1)
;
; END
)"));

    // Device 0 with its three commands, device 1 with its one: every command table
    // filled to 50 entries, every argument line to eight.
    const std::string db =
        testsupport::readFile(std::string(KV3_SOURCE_DIR) + "/tools/gatewaysetup/core/tests/golden/dbsave.txt");
    EXPECT_EQ(f.generated("ADDITIONAL/dbsave.txt"), crlf(db));
    EXPECT_EQ(linesOf(db).size(), 4u + 2u * 54u);
    EXPECT_EQ(f.generated("ADDITIONAL/MBMAP1.csv"),
              crlf("HOLDING,0,WORDS,FLOAT,L0D0:PV,Primary variable,2\nINPUT,4,NONE,INT16,SYS:OPERMODE,Mode,1\n"));
}

TEST(Generator, MultiplexerWritesLongAddressesAndFullCommandTables)
{
    Fixture f;
    ProjectRecord& r = f.project;
    SetMuxBaseProject(r);
    r.fileName = f.dir.file("projects/plant.prj");
    r.deviceCount = 3;
    HartDevice& d1 = r.devices[1];
    d1.deviceType = "Generic";
    d1.longAddress = "1A2B3C4D5E";
    d1.enable = 1;
    d1.commandCount = 50;
    for (int c = 0; c < 50; ++c)
        d1.commands[c] = {c + 100, {}, 0, c + 1, 1, c % 2};
    HartDevice& d2 = r.devices[2];
    d2.deviceType = "Unknown";  // no row: no include lines
    d2.longAddress = "0000000002";
    std::string error;
    ASSERT_EQ(GenerateConfiguration(r, f.info, f.tools, error), GenerateResult::Ok) << error;
    std::vector<std::string> ct = linesOf(f.generated("INCLUDE/ct.ini"));
    EXPECT_EQ(ct[5] + "\n", crlf("#include defstmpl.ini(MUX Empty,1,3,4,3,0.0.0.0,50002,20,1,pool.ntp.org)\n"));
    EXPECT_EQ(ct[6], "#include hartlooptmpl.ini(0,3)\r");
    EXPECT_EQ(ct[7], "#include fimportstmpl.ini(4,MODEM,RS485,9600,8,1,ODDPARITY,1)\r");
    EXPECT_EQ(ct[12], "#include kfd2.ini(0,0,0000000000)\r");
    EXPECT_EQ(ct[13], "#include gendev.ini(0,1,1A2B3C4D5E)\r");
    EXPECT_EQ(ct[14], ";\r");

    std::vector<std::string> db = linesOf(f.generated("ADDITIONAL/dbsave.txt"));
    EXPECT_EQ(db[0], "1,SYS:OPERMODE,3\r");
    EXPECT_EQ(db[1], "1,SYS:DEFERMODE,2\r");
    // Device 0 (the multiplexer, no commands) takes lines 4..57; device 1 follows.
    EXPECT_EQ(db[4 + 54], "1,L0D1:ENABLE,1\r");
    std::string numbers = "1,L0D1:MSGCMDNO", writes = "1,L0D1:MSGCMDNOWR", polls = "1,L0D1:MSGPOLLTM";
    for (int c = 0; c < 50; ++c) {
        numbers += "," + std::to_string(c + 100);
        writes += "," + std::to_string(c % 2);
        polls += "," + std::to_string(c + 1);
    }
    EXPECT_EQ(db[4 + 55], numbers + "\r");
    EXPECT_EQ(db[4 + 56], writes + "\r");
    EXPECT_EQ(db[4 + 57], polls + "\r");
    EXPECT_EQ(db.size(), 4u + 3u * 54u);
}

// The message of a failed build ends with what cfgforge said: its last line, its
// own message after its progress, and what the programs it ran wrote as errors.
TEST(Generator, BuildToolFailures)
{
    struct Case {
        int code;
        std::vector<std::string> lines;
        std::vector<std::string> errorLines;
        std::string said;
    };
    const Case cases[] = {
        {2, {}, {}, ""},
        {-1, {}, {}, ""},
        {1,
         {"", "BUILDING CONFIGURATION", "", "  Creating ini file ... ", "Cannot create ini file [/c/OUTPUT/app.ini]",
          ""},
         {"inifile: cannot open file x.ini", ""},
         "\n\nCannot create ini file [/c/OUTPUT/app.ini]\ninifile: cannot open file x.ini"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.tools.respond = [&c](const ToolCommand&) {
            ToolResult r;
            r.exitCode = c.code;
            r.lines = c.lines;
            r.errorLines = c.errorLines;
            return r;
        };
        std::string error;
        EXPECT_EQ(GenerateConfiguration(f.project, f.info, f.tools, error), GenerateResult::BuildFailed);
        EXPECT_EQ(error, "Failed to build configuration files for KV3 - (cfgforge returned " +
                             std::to_string(c.code) + ").\nCheck QOV software is properly installed" + c.said);
        ASSERT_EQ(f.tools.runs.size(), 1u);
        EXPECT_EQ(f.tools.runs[0].output, ToolCommand::Output::Capture);
        EXPECT_TRUE(f.tools.runs[0].captureErrors);
    }
}

// A file that cannot be written stops the generation before cfgforge runs.
TEST(Generator, FailedWriteStopsBeforeTheBuild)
{
    struct Case {
        const char* name;
        std::function<void(Fixture&)> breakIt;
        const char* path;  // in the message
    } cases[] = {
        {"INCLUDE missing", [](Fixture& f) { std::filesystem::remove_all(f.dir.file("gatewaysetup/INCLUDE")); },
         "INCLUDE/ct.ini"},
        {"ADDITIONAL missing",
         [](Fixture& f) { std::filesystem::remove_all(f.dir.file("gatewaysetup/ADDITIONAL")); },
         "ADDITIONAL/dbsave.txt"},
        {"project file missing", [](Fixture& f) { std::filesystem::remove(f.project.fileName); }, "plant.prj"},
        {"map file in the way",
         [](Fixture& f) { std::filesystem::create_directories(f.dir.file("gatewaysetup/ADDITIONAL/MBMAP1.csv")); },
         "MBMAP1.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.breakIt(f);
        std::string error;
        EXPECT_EQ(GenerateConfiguration(f.project, f.info, f.tools, error), GenerateResult::WriteFailed);
        EXPECT_EQ(error.rfind("Failed to write configuration files for KV3 - ", 0), 0u) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_TRUE(f.tools.runs.empty());
    }
}

TEST(Generator, TextsThatWouldChangeParameterListsAreRefused)
{
    struct Case {
        std::function<void(ProjectRecord&)> set;
        const char* field;
    } cases[] = {
        {[](ProjectRecord& r) { r.tagName = "A,B"; }, "KV3 Tagname"},
        {[](ProjectRecord& r) { r.remoteIp = "1.2.3.4)"; }, "Remote IP address"},
        {[](ProjectRecord& r) { r.timeServerAddress = "ntp;evil"; }, "Time server address"},
        {[](ProjectRecord& r) { r.serialFunction = "MODEM("; }, "Serial port function"},
        {[](ProjectRecord& r) { r.serialInterface = "RS\x01" "232"; }, "Serial port type"},
        {[](ProjectRecord& r) { r.parity = "ODD\tPARITY"; }, "Serial port parity"},
        {[](ProjectRecord& r) {
             r.mode = "MULTIPLEXOR";
             r.deviceCount = 2;
             r.devices[1].longAddress = "12345,7890";
         },
         "Hart address of device #01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Fixture f;
        c.set(f.project);
        std::string error;
        EXPECT_EQ(GenerateConfiguration(f.project, f.info, f.tools, error), GenerateResult::Refused);
        EXPECT_EQ(error.rfind(std::string("The ") + c.field + " \"", 0), 0u) << error;
        EXPECT_FALSE(f.dir.exists("gatewaysetup/INCLUDE/ct.ini"));
        EXPECT_TRUE(f.tools.runs.empty());
    }
    // A comma in a long address of a project that is not a multiplexer is not written: fine.
    Fixture f;
    f.project.deviceCount = 1;
    f.project.devices[0].longAddress = "a,b";
    std::string error;
    EXPECT_EQ(GenerateConfiguration(f.project, f.info, f.tools, error), GenerateResult::Ok) << error;
}

// The fake inifile prints two map lines into the file the generator names.
void printMap(Fixture& f, int inifileResult)
{
    f.tools.respond = [inifileResult](const ToolCommand& c) {
        ToolResult r;
        r.exitCode = 0;
        if (c.program == "inifile") {
            r.exitCode = inifileResult;
            if (inifileResult >= 0) {
                std::ofstream out(c.workingDirectory + "/" + c.outputFile, std::ios::binary);
                out << "HOLDING,0000,WORDS,FLOAT,L0D0:PV,Primary variable,2\r\n"
                       "HOLDING,0002,NONE,INT16,L0D0:PVUC,Units,1\r\n";
            }
        }
        return r;
    };
}

TEST(AutomaticMap, InifilePrintsTheMapOfTheBuiltConfiguration)
{
    Fixture f;
    // Files of someone else under the names the scratch files would have had.
    f.dir.write("gatewaysetup/OUTPUT/_temp.ini", "mine\n");
    f.dir.write("gatewaysetup/OUTPUT/_temp.mbd", "mine too\n");
    f.project.mapLines = {"old"};
    printMap(f, 0);
    ASSERT_TRUE(GenerateAutomaticMap(f.project, f.info, f.tools, f.dialogs));
    EXPECT_EQ(f.project.mapLines, (std::vector<std::string>{"HOLDING,0000,WORDS,FLOAT,L0D0:PV,Primary variable,2",
                                                            "HOLDING,0002,NONE,INT16,L0D0:PVUC,Units,1"}));
    // The configuration was built with the map "old": it is built once more with
    // the new map (below), so that what is saved and what is built agree.
    ASSERT_EQ(f.tools.programs(), (std::vector<std::string>{"cfgforge", "inifile", "cfgforge"}));
    const ToolCommand& inifile = f.tools.runs[1];
    const std::string output = f.dir.path() + "gatewaysetup/OUTPUT";
    EXPECT_EQ(inifile.workingDirectory, output);
    ASSERT_EQ(inifile.args.size(), 3u);
    EXPECT_EQ(inifile.args[0].rfind("_temp", 0), 0u);
    EXPECT_EQ(inifile.args[1], "-p=../ADDITIONAL");
    EXPECT_EQ(inifile.args[2], "-mb");
    EXPECT_EQ(inifile.outputFile, inifile.args[0] + ".mbd");
    EXPECT_TRUE(f.dialogs.shown.empty());
    // Only the files that were there before remain.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(output))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"_temp.ini", "_temp.mbd"}));
    EXPECT_EQ(f.dir.read("gatewaysetup/OUTPUT/_temp.ini"), "mine\n");
}

// Each build sees the map in ADDITIONAL/MBMAP1.csv: the configuration is rebuilt
// only when the map read back differs from the one it was built with.
TEST(AutomaticMap, ConfigurationIsRebuiltWithTheNewMap)
{
    const std::vector<std::string> printed = {"HOLDING,0000,WORDS,FLOAT,L0D0:PV,Primary variable,2",
                                              "HOLDING,0002,NONE,INT16,L0D0:PVUC,Units,1"};
    struct Case {
        std::vector<std::string> before;
        std::vector<std::vector<std::string>> builtWith;
    } cases[] = {
        {{}, {{}, printed}},                        // a new project's first save
        {{"HOLDING,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1"}, {{"HOLDING,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1"}, printed}},
        {printed, {printed}},                       // the same map: one build
    };
    for (const Case& c : cases) {
        Fixture f;
        f.project.mapLines = c.before;
        printMap(f, 0);
        std::vector<std::vector<std::string>> builtWith;
        auto print = f.tools.respond;
        f.tools.respond = [&](const ToolCommand& command) {
            if (command.program == "cfgforge") {
                std::vector<std::string> map;
                textfile::readLines(f.dir.file("gatewaysetup/ADDITIONAL/MBMAP1.csv"), map);
                builtWith.push_back(map);
            }
            return print(command);
        };
        ASSERT_TRUE(GenerateAutomaticMap(f.project, f.info, f.tools, f.dialogs));
        EXPECT_EQ(f.project.mapLines, printed);
        EXPECT_EQ(builtWith, c.builtWith);
        EXPECT_TRUE(f.dialogs.shown.empty());
    }
    {
        Fixture f;  // the second build fails: the new map stays, the failure is the result
        printMap(f, 0);
        auto print = f.tools.respond;
        int builds = 0;
        f.tools.respond = [&](const ToolCommand& command) {
            ToolResult r = print(command);
            if (command.program == "cfgforge" && ++builds == 2)
                r.exitCode = 2;
            return r;
        };
        EXPECT_FALSE(GenerateAutomaticMap(f.project, f.info, f.tools, f.dialogs));
        EXPECT_EQ(f.project.mapLines, printed);
        EXPECT_EQ(builds, 2);
    }
}

TEST(AutomaticMap, Failures)
{
    // inifile cannot be started, or fails (having printed part of a map, or none):
    // the project keeps its map, and the message says so.
    const struct {
        int code;
        std::string message;
    } inifileFailures[] = {
        {-1, "Failed to generate Modbus map - inifile error code -1"},
        {1, "Failed to generate Modbus map - inifile error code 1\nThe Modbus map of the project is unchanged."},
        {2, "Failed to generate Modbus map - inifile error code 2\nThe Modbus map of the project is unchanged."},
    };
    for (const auto& c : inifileFailures) {
        SCOPED_TRACE(c.code);
        Fixture f;
        f.project.mapLines = {"kept"};
        printMap(f, c.code);
        EXPECT_FALSE(GenerateAutomaticMap(f.project, f.info, f.tools, f.dialogs));
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(f.project.mapLines, std::vector<std::string>{"kept"});
        EXPECT_TRUE(std::filesystem::is_empty(f.dir.file("gatewaysetup/OUTPUT")));
    }
    {
        Fixture f;  // the build fails: shown
        f.tools.respond = [](const ToolCommand&) {
            ToolResult r;
            r.exitCode = 1;
            return r;
        };
        EXPECT_FALSE(GenerateAutomaticMap(f.project, f.info, f.tools, f.dialogs));
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"Failed to build configuration files for KV3 - "
                                                                 "(cfgforge returned 1).\nCheck QOV software is "
                                                                 "properly installed"});
        EXPECT_EQ(f.tools.programs(), std::vector<std::string>{"cfgforge"});
    }
    {
        Fixture f;  // a file cannot be written: reported
        std::filesystem::remove_all(f.dir.file("gatewaysetup/INCLUDE"));
        EXPECT_FALSE(GenerateAutomaticMap(f.project, f.info, f.tools, f.dialogs));
        ASSERT_EQ(f.dialogs.messages().size(), 1u);
        EXPECT_EQ(f.dialogs.messages()[0].rfind("Failed to write configuration files for KV3 - ", 0), 0u);
        EXPECT_TRUE(f.tools.runs.empty());
    }
}

}  // namespace
