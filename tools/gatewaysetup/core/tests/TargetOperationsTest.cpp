// The Target menu and Load From KV3 against a recording tool runner: the target
// prompt's checks, the zkdevtype line parser, and for each operation the tools it
// runs (argument vectors and working directories), its progress messages, the
// message of each failing step, and the files it leaves.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "Fakes.h"
#include "ProjectFile.h"
#include "RunProgram.h"
#include "TargetOperations.h"
#include "TestSupport.h"
#include "TestUtil.h"
#include "TextFile.h"

namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

TEST(TargetPrompt, SplitsAndChecksTheEntry)
{
    struct Case {
        std::string entry;
        bool valid;
        std::string host;
        std::optional<std::string> port;
    } cases[] = {
        {"192.168.1.250", true, "192.168.1.250", std::nullopt},
        {"gw-3.plant.example", true, "gw-3.plant.example", std::nullopt},
        {"10.0.0.5:2222", true, "10.0.0.5", "2222"},
        {"a:b:22", false, "", std::nullopt},          // two colons
        {"fe80::1", false, "", std::nullopt},         // IPv6, which no tool takes
        {"[fe80::1]:22", false, "", std::nullopt},
        {"[::1]", false, "", std::nullopt},
        {"10.0.0.5:0", false, "", std::nullopt},      // port out of range
        {"10.0.0.5:65536", false, "", std::nullopt},
        {"10.0.0.5:22x", false, "", std::nullopt},
        {"10.0.0.5:", false, "", std::nullopt},
        {"host\"x", false, "", std::nullopt},         // a quote
        {"my host", false, "", std::nullopt},         // a blank
        {"host;reboot", false, "", std::nullopt},
        {"-rf", false, "", std::nullopt},             // would read as an option
        {"", false, "", std::nullopt},
        {"[::1]x", false, "", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<TargetEntry> split = splitTarget(c.entry);
        ASSERT_EQ(split.has_value(), c.valid) << c.entry;
        if (split) {
            EXPECT_EQ(split->host, c.host) << c.entry;
            EXPECT_EQ(split->port, c.port) << c.entry;
        }
    }

    // Every host the prompt takes, the tools take: the stand-ins answer for it from a
    // host table that has it, and zkvsp takes it as the Remote dialog's address.
    TempDir table;
    for (const Case& c : cases) {
        if (!c.valid)
            continue;
        table.write("hosts/" + c.host + "/host.ini", "DEVICE_DIR=" + table.path() + "\nROOT=" + table.path() + "\n");
        auto devtype = testsupport::runProgram({std::string(STANDINS_DIR) + "/zkdevtype", c.host}, "",
                                               {{"KV3_HOSTS", table.path() + "hosts"}, {"ZK_SSH_PORT", std::nullopt}});
        EXPECT_EQ(devtype.exitCode, 0) << c.entry << ": " << devtype.err;
        auto vsp = testsupport::runProgram({std::string(STANDINS_DIR) + "/zkvsp", "COM1", c.host, "-p=1"}, "",
                                           {{"KV3_COM_DIR", std::nullopt}});
        EXPECT_EQ(vsp.err.find("Bad address"), std::string::npos) << c.entry << ": " << vsp.err;
    }
}

TEST(TargetPrompt, AsksAgainAfterABadEntryAndKeepsThePort)
{
    unsetenv("ZK_SSH_PORT");
    setenv("ZK_SSH_PORT", "22", 1);
    FakeDialogs dialogs;
    TargetState target{"192.168.1.250", "192.168.1.250"};
    dialogs.texts = {"a:b:2222", "10.0.0.5:2222"};
    ASSERT_TRUE(PromptTarget(dialogs, target));
    EXPECT_EQ(target.host, "10.0.0.5");
    EXPECT_EQ(target.text, "10.0.0.5:2222");
    EXPECT_STREQ(std::getenv("ZK_SSH_PORT"), "2222");
    ASSERT_EQ(dialogs.textRequests.size(), 2u);
    EXPECT_EQ(dialogs.textRequests[0].message, "Enter device IP address or domain name");
    EXPECT_EQ(dialogs.textRequests[0].caption, "User entry required");
    EXPECT_EQ(dialogs.textRequests[0].defaultValue, "192.168.1.250");
    EXPECT_EQ(dialogs.textRequests[1].defaultValue, "a:b:2222");  // the entry to mend
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{badTargetMessage});

    dialogs.texts = {"10.0.0.6"};  // no port: ZK_SSH_PORT stays
    ASSERT_TRUE(PromptTarget(dialogs, target));
    EXPECT_EQ(target.text, "10.0.0.6");
    EXPECT_STREQ(std::getenv("ZK_SSH_PORT"), "2222");
    EXPECT_EQ(dialogs.textRequests.back().defaultValue, "10.0.0.5:2222");

    EXPECT_FALSE(PromptTarget(dialogs, target));  // cancelled: nothing changes
    EXPECT_EQ(target.host, "10.0.0.6");
    setenv("ZK_SSH_PORT", "22", 1);
}

TEST(TargetOperations, DeviceTypeVersions)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Firmware  : KV3main-v3.0.1-linux", "3.0.1"},
        {"3.0.1-linux", "3.0.1"},                       // no "v": the line up to its first "-"
        {"Templates : kvxtemplates-v1.0.0", "1.0.0"},    // no "-" after the version
        {"Driver v2 firmware v3.0.1-x-y", "3.0.1"},      // the last "v" counts
        {"Templates : kvxtemplates-v-linux", ""},
        {"ends with v", ""},
        {"", ""},
    };
    for (const auto& [line, version] : cases)
        EXPECT_EQ(deviceTypeVersion(line), version) << line;
}

// An installation, a saved project and the operations over them; the fake tools
// answer per program from a table, zkgetfile by writing the gateway's files.
struct Fixture {
    ScopedEnvironment environment;  // TMPDIR and the working directory come back
    TempDir dir;
    ProjectModel projects;
    InstallInfo info;
    FakeTools tools;
    FakeDialogs dialogs;
    FakeView view;
    ProjectSession session{projects.currentProject, info, tools, dialogs, view};
    TargetState target{"192.168.1.250", "192.168.1.250"};
    int paused = 0;
    TargetOperations ops{projects, info, tools, dialogs, view, session, target, [this](int ms) { paused += ms; }};
    std::map<std::string, int> exitCodes;              // per program; 0 when not named
    std::map<std::string, std::string> gatewayFiles;   // what zkgetfile finds
    std::vector<std::string> devtypeLines = {"Product   : KV3+", "Firmware  : KV3main-v3.0.1-linux",
                                             "Templates : kvxtemplates-v1.0.0-linux"};
    std::vector<std::string> printedMap = {"HOLDING,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1"};

    Fixture()
    {
        environment.set("TMPDIR", dir.path());
        info.installPath = dir.path() + "inst/";
        info.firmwareVersion = "3.0.1";
        info.projectsDirectory = dir.path() + "PROJECTS";
        info.templatesDirectory = dir.path() + "inst/kvxtemplates";
        info.configurationDirectory = dir.path() + "inst/gatewaysetup";
        info.firmwareDirectory = dir.path() + "inst/kvxfirmware";
        info.documentationDirectory = dir.path() + "inst/gatewaysetup/DOCUMENTATION";
        info.installerDirectory = dir.path() + "inst/installer";
        info.connectInstallerDirectory = dir.path() + "connect/installer";
        for (const char* sub : {"PROJECTS", "inst/kvxtemplates", "inst/gatewaysetup/INCLUDE",
                                "inst/gatewaysetup/ADDITIONAL", "inst/gatewaysetup/OUTPUT", "inst/kvxfirmware",
                                "inst/installer", "connect/installer"})
            fs::create_directories(dir.path() + sub);
        // The user's project, saved, with a map of its own.
        SetProjectDefaults(projects.currentProject);
        projects.currentProject.tagName = "Mine";
        projects.currentProject.automaticMap = 0;
        projects.currentProject.mapLines = {"HOLDING,0000,NONE,INT16,L0D0:ONLINE,Online,1"};
        projects.currentProject.fileName = dir.path() + "PROJECTS/plant.prj";
        session.WriteProjectFile(projects.currentProject.fileName);
        gatewayFiles["KV3/kvxconfig.prj"] = "KVX TAGNAME:Gw\r\nAUTOMATIC MODBUS MAP:0\r\nDEVICE COUNT:3\r\n";
        gatewayFiles["KV3/MBMAP1.csv"] = "HOLDING,0100,NONE,INT16,L0D0:DEVSTAT,Status,1\r\n";
        tools.respond = [this](const ToolCommand& c) {
            ToolResult r;
            r.exitCode = exitCodes.count(c.program) ? exitCodes[c.program] : 0;
            if (c.program == "zkgetfile" && c.args.size() == 3) {
                auto found = gatewayFiles.find(c.args[1]);
                if (found == gatewayFiles.end())
                    r.exitCode = 1;
                else if (r.exitCode == 0)
                    std::ofstream(c.args[2], std::ios::binary) << found->second;
            }
            if (c.program == "zkdevtype")
                r.lines = devtypeLines;
            if (c.program == "zkmbprint" && r.exitCode == 0)
                r.lines = printedMap;
            return r;
        };
        tools.runs.clear();
        dialogs.shown.clear();
    }

    // Each run as "program arg|arg|..." with its working directory when it has one.
    std::vector<std::string> runs() const
    {
        std::vector<std::string> out;
        for (const ToolCommand& c : tools.runs) {
            std::string line = c.program;
            for (size_t i = 0; i < c.args.size(); ++i)
                line += (i == 0 ? " " : "|") + c.args[i];
            if (!c.workingDirectory.empty())
                line += " @" + c.workingDirectory.substr(dir.path().size());
            out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> projectFiles() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(info.projectsDirectory))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(TargetOperations, ConfigureRunsTheToolsInOrder)
{
    Fixture f;
    f.dialogs.texts = {"10.1.1.9", "ABCDEFGHIJ"};
    f.ops.ConfigureDevice();
    EXPECT_EQ(f.projects.currentProject.tagName.str(), "ABCDEFGH");
    ASSERT_EQ(f.dialogs.textRequests.size(), 2u);
    EXPECT_EQ(f.dialogs.textRequests[1].message, "Enter a Tagname for this KV3");
    EXPECT_EQ(f.dialogs.textRequests[1].defaultValue, "Mine");
    EXPECT_EQ(f.dialogs.textRequests[1].allowedCharacters, tagPromptCharacters);
    // The project was saved with the new tag name before the build.
    EXPECT_NE(f.dir.read("PROJECTS/plant.prj").find("KVX TAGNAME:ABCDEFGH\r\n"), std::string::npos);
    EXPECT_EQ(f.runs(), (std::vector<std::string>{
                            "zkdevtype 10.1.1.9",
                            "cfgforge -s=BUILD|-f=LINUX|-i=" + f.info.configurationDirectory + "/INCLUDE|-a=" +
                                f.info.configurationDirectory + "/ADDITIONAL|-o=" + f.info.configurationDirectory +
                                "/OUTPUT|-c=config @inst/kvxtemplates",
                            "zkrestore 10.1.1.9|config @inst/gatewaysetup/OUTPUT",
                            "zkreboot 10.1.1.9|-s=60|-w|-a=1",
                        }));
    EXPECT_EQ(f.dialogs.trail(), (std::vector<std::string>{
                                     "text: Enter device IP address or domain name",
                                     "text: Enter a Tagname for this KV3",
                                     "progress Device configuration: Configuring device .. Please wait",
                                     "progress message: Checking firmware and templates versions",
                                     "progress message: Building Configuration",
                                     "progress message: Uploading Configuration",
                                     "progress message: Restarting the HART Gateway",
                                     "progress message: Done",
                                     "progress closed: ",
                                     "message: Configuration Complete",
                                 }));
    EXPECT_EQ(f.paused, 1000);
}

TEST(TargetOperations, ConfigureStopsAtTheFailingStep)
{
    struct Case {
        std::string what;
        std::function<void(Fixture&)> arrange;
        std::string message;
        size_t runs;
    } cases[] = {
        {"zkdevtype cannot start", [](Fixture& f) { f.exitCodes["zkdevtype"] = -1; },
         "zkdevtyp Could not connect to KV3, check IP address and network connection", 1},
        {"two lines", [](Fixture& f) { f.devtypeLines.resize(2); }, "Could not determine KV3 type, unable to proceed", 1},
        {"no firmware version", [](Fixture& f) { f.devtypeLines[1] = "Firmware : KV3main-v-x"; },
         "Could not determine KV3 Firmware version (zkdevtype format error), unable to proceed", 1},
        {"no templates version", [](Fixture& f) { f.devtypeLines[2] = "v"; },
         "Could not determine KV3 Templates (zkdevtype format error), unable to proceed", 1},
        {"other firmware", [](Fixture& f) { f.devtypeLines[1] = "Firmware : KV3main-v3.0.2-linux"; },
         "The firmware installed on the KV3 is not compatible with this version of KVX Software Suite. Before you "
         "can configure your device you must update the firmware using the 'Update Firmware' option under the "
         "'Target' menu",
         1},
        {"build", [](Fixture& f) { f.exitCodes["cfgforge"] = 3; },
         "Failed to build configuration files for KV3 - (cfgforge returned 3).\nCheck QOV software is properly "
         "installed",
         2},
        {"upload", [](Fixture& f) { f.exitCodes["zkrestore"] = 4; },
         "Failed to upload configuration files to KV3 - (zkrestore returned 4).\nCheck IP address, Power and "
         "Network connection",
         3},
        {"reboot", [](Fixture& f) { f.exitCodes["zkreboot"] = 1; }, "ERROR : Failed to reboot KV3", 4},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.arrange(f);
        f.dialogs.texts = {"10.1.1.9", "Plant"};
        f.ops.ConfigureDevice();
        EXPECT_EQ(f.tools.runs.size(), c.runs) << c.what;
        std::vector<std::string> trail = f.dialogs.trail();
        ASSERT_GE(trail.size(), 2u) << c.what;
        EXPECT_EQ(trail[trail.size() - 2], "progress closed: ") << c.what;  // closed before the message
        EXPECT_EQ(trail.back(), "message: " + c.message) << c.what;
    }
    {
        Fixture f;  // never saved
        f.projects.currentProject.fileName.clear();
        f.ops.ConfigureDevice();
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"The current project has no name as it has not yet "
                                                                 "been saved.\nYou must save this project first"});
        EXPECT_TRUE(f.tools.runs.empty());
    }
    {
        Fixture f;  // no map, and the user does not go on
        f.projects.currentProject.mapLines.clear();
        f.ops.ConfigureDevice();
        ASSERT_EQ(f.dialogs.shown.size(), 1u);
        EXPECT_EQ(f.dialogs.shown[0].caption, "Warning");
        EXPECT_EQ(f.dialogs.shown[0].icon, UserDialogs::Icon::Exclamation);
        EXPECT_TRUE(f.tools.runs.empty());
    }
}

TEST(TargetOperations, RebootAndInstallers)
{
    {
        Fixture f;
        f.dialogs.texts = {"gw1"};
        f.ops.RebootTarget();
        EXPECT_EQ(f.runs(), std::vector<std::string>{"zkreboot gw1|-s=60|-w|-a=1"});
        EXPECT_EQ(f.dialogs.trail().back(), "progress closed: ");
        EXPECT_EQ(f.paused, 1000);
    }
    {
        Fixture f;
        f.exitCodes["zkreboot"] = 2;
        f.dialogs.texts = {"gw1"};
        f.ops.RebootTarget();
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"ERROR : Failed to reboot KV3"});
    }
    {
        Fixture f;  // the suite's installer only: no Connect package is no failure
        f.dir.write("inst/installer/KVXSoftwareSuite.msi", "msi");
        f.dialogs.answers = {true};
        f.dialogs.texts = {"gw1"};
        f.ops.UploadInstallers();
        EXPECT_EQ(f.runs(), std::vector<std::string>{"zkputfile gw1|" + f.dir.path() +
                                                     "inst/installer/KVXSoftwareSuite.msi|/var/www/html/downloads/"
                                                     "KVXSoftwareSuite.msi|-c"});
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"Installer upload complete"});
    }
    {
        Fixture f;
        f.dir.write("connect/installer/KVXConnect.msi", "msi");
        f.exitCodes["zkputfile"] = 1;
        f.dialogs.answers = {true};
        f.dialogs.texts = {"gw1"};
        f.ops.UploadInstallers();
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"Failed to upload KvxConnect Installer"});
    }
}

TEST(TargetOperations, UpdateFirmwareMigratesTheGatewaysProject)
{
    Fixture f;
    f.exitCodes["zkgetfile"] = 0;
    f.gatewayFiles.erase("KV3/MBMAP1.csv");  // the map comes from the map builder
    f.dialogs.answers = {true};
    f.dialogs.texts = {"gw1"};
    const ProjectRecord before = f.projects.currentProject;
    f.ops.UpdateFirmware();
    const std::string scratch = f.ops.scratchDirectory();
    ASSERT_FALSE(scratch.empty());
    EXPECT_NE(scratch.find(f.dir.path()), std::string::npos);  // under TMPDIR
    auto in = [&](const std::string& name) { return scratch + "/" + name; };
    const std::string fw = "@inst/kvxfirmware", docs = "@inst/gatewaysetup/DOCUMENTATION";
    EXPECT_EQ(f.runs(), (std::vector<std::string>{
                            "zkgetfile gw1|KV3/kvxconfig.prj|" + in("kvxconfig.prj"),
                            "zkgetfile gw1|KV3/MBMAP1.csv|" + in("MBMAP1.csv"),
                            "zkmbprint gw1|-f=2",
                            "zkfirmware gw1|KV3main-v3.0.1 " + fw,
                            "zkputfile gw1|KV3+ User Guide.pdf|/var/www/html/downloads/KV3UserGuide.pdf " + docs,
                            "zkputfile gw1|regmapper User Guide.pdf|/var/www/html/downloads/regmapperUserGuide.pdf " +
                                docs,
                            "zkputfile gw1|index.html|/var/www/html/index.html " + fw,
                            f.runs()[7],  // cfgforge
                            "zkrestore gw1|config @inst/gatewaysetup/OUTPUT",
                            "zkreboot gw1|-s=60|-w|-a=3",  // the gateway project's device count
                        }));
    EXPECT_EQ(f.tools.runs[7].program, "cfgforge");
    // The configuration was built from the gateway's project, with the printed map.
    std::vector<std::string> built;
    ASSERT_TRUE(textfile::readLines(f.info.configurationDirectory + "/ADDITIONAL/kvxconfig.prj", built));
    EXPECT_NE(std::find(built.begin(), built.end(), "KVX TAGNAME:Gw"), built.end());
    EXPECT_EQ(f.dir.read("inst/gatewaysetup/ADDITIONAL/MBMAP1.csv"), f.printedMap[0] + "\r\n");
    // The user's project is back, nothing is left behind.
    EXPECT_EQ(f.projects.currentProject.tagName.str(), "Mine");
    EXPECT_EQ(f.projects.currentProject.mapLines, before.mapLines);
    EXPECT_EQ(f.projects.currentProject.fileName, before.fileName);
    EXPECT_EQ(f.projectFiles(), (std::vector<std::string>{"plant.mbd", "plant.prj"}));
    EXPECT_TRUE(fs::is_empty(scratch));
    EXPECT_EQ(f.dialogs.messages().back().rfind("Firmware update complete\n\n", 0), 0u);
}

TEST(TargetOperations, FailedFirmwareUpdateGivesTheProjectBack)
{
    Fixture f;
    f.dir.write("PROJECTS/migrateTemp.prj", "the user's own\r\n");
    f.exitCodes["zkfirmware"] = 1;
    f.dialogs.answers = {true};
    f.dialogs.texts = {"gw1"};
    f.ops.UpdateFirmware();
    EXPECT_EQ(f.tools.runs.back().program, "zkfirmware");
    EXPECT_EQ(f.projects.currentProject.tagName.str(), "Mine");
    EXPECT_EQ(f.projects.currentProject.fileName, f.dir.path() + "PROJECTS/plant.prj");
    // The migrated copy is kept under a name of its own; the user's file stays.
    EXPECT_EQ(f.dir.read("PROJECTS/migrateTemp.prj"), "the user's own\r\n");
    EXPECT_NE(f.dir.read("PROJECTS/migrateTemp1.prj").find("KVX TAGNAME:Gw\r\n"), std::string::npos);
    EXPECT_EQ(f.dir.read("PROJECTS/migrateTemp1.mbd"), "HOLDING,0100,NONE,INT16,L0D0:DEVSTAT,Status,1\r\n");
    EXPECT_EQ(f.dialogs.messages().back(), "ERROR : Failed to upload firmware\n\nYour project was restored; the "
                                           "project read from the KV3 was kept as\n" +
                                               f.dir.path() + "PROJECTS/migrateTemp1.prj");
    std::vector<std::string> trail = f.dialogs.trail();
    EXPECT_EQ(trail[trail.size() - 2], "progress closed: ");
}

// The gateway's project with an automatic map that could not be made has no map
// file: its kept copy has none either.
TEST(TargetOperations, FailedFirmwareUpdateKeepsAProjectWithoutAMap)
{
    Fixture f;
    f.gatewayFiles["KV3/kvxconfig.prj"] = "KVX TAGNAME:Gw\r\nAUTOMATIC MODBUS MAP:1\r\n";
    f.gatewayFiles.erase("KV3/MBMAP1.csv");
    f.printedMap.clear();
    f.exitCodes["cfgforge"] = 9;
    f.dialogs.answers = {true};
    f.dialogs.texts = {"gw1"};
    f.ops.UpdateFirmware();
    EXPECT_EQ(f.dialogs.messages().back().substr(f.dialogs.messages().back().find("\n\nYour project")),
              "\n\nYour project was restored; the project read from the KV3 was kept as\n" + f.dir.path() +
                  "PROJECTS/migrateTemp.prj");
    EXPECT_EQ(f.projectFiles(), (std::vector<std::string>{"migrateTemp.prj", "plant.mbd", "plant.prj"}));
}

TEST(TargetOperations, EveryFailingFirmwareStepIsReported)
{
    struct Case {
        std::string tool;
        int failingRun;  // which run of the tool fails (1: the first)
        std::string message;
    } cases[] = {
        {"zkputfile", 1, "ERROR : Failed to upload documentation"},
        {"zkputfile", 2, "ERROR : Failed to upload documentation"},
        {"zkputfile", 3, "ERROR : Failed to upload website"},
        {"cfgforge", 1,
         "ERROR : Failed to build configuration files for KV3 - (cfgforge returned 9).\nCheck QOV software is "
         "properly installed"},
        {"zkrestore", 1,
         "ERROR : Failed to upload configuration files to KV3 - (zkrestore returned 9).\nCheck IP address, Power "
         "and Network connection"},
        {"zkreboot", 1, "ERROR : Failed to reboot KV3"},
    };
    for (const Case& c : cases) {
        Fixture f;
        auto respond = f.tools.respond;
        int runs = 0;
        f.tools.respond = [&](const ToolCommand& command) {
            ToolResult r = respond(command);
            if (command.program == c.tool && ++runs == c.failingRun)
                r.exitCode = 9;
            return r;
        };
        f.dialogs.answers = {true};
        f.dialogs.texts = {"gw1"};
        f.ops.UpdateFirmware();
        EXPECT_EQ(f.tools.runs.back().program, c.tool) << c.message;
        ASSERT_FALSE(f.dialogs.messages().empty());
        const std::string shown = f.dialogs.messages().back();
        EXPECT_EQ(shown.substr(0, c.message.size()), c.message);
        EXPECT_NE(shown.find("kept as\n" + f.dir.path() + "PROJECTS/migrateTemp.prj"), std::string::npos) << shown;
        EXPECT_EQ(f.projects.currentProject.tagName.str(), "Mine") << c.message;
    }
}

TEST(TargetOperations, LoadFromGatewayUsesAPrivateDirectory)
{
    Fixture f;
    // The user's own files under the names of the downloads.
    f.dir.write("PROJECTS/kvxconfig.prj", "mine\r\n");
    f.dir.write("PROJECTS/MBMAP1.csv", "mine too\r\n");
    f.projects.currentProject.saved = 1;
    f.gatewayFiles["KV3/kvxconfig.prj"] = "KVX TAGNAME:Gw\r\nDEVICE COUNT:1\r\nFOR DEVICE:0\r\nTYPE:Generic\r\n";
    f.dialogs.texts = {"gw1:2200"};
    f.ops.LoadFromGateway();
    const ProjectRecord& p = f.projects.currentProject;
    EXPECT_EQ(p.tagName.str(), "Gw");
    EXPECT_EQ(p.deviceCount, 1);
    EXPECT_EQ(p.selectedDevice, 0);
    EXPECT_EQ(p.open, 1);
    EXPECT_EQ(p.saved, 0);
    EXPECT_TRUE(p.fileName.empty());
    EXPECT_EQ(p.mapLines, std::vector<std::string>{"HOLDING,0100,NONE,INT16,L0D0:DEVSTAT,Status,1"});
    EXPECT_EQ(f.dir.read("PROJECTS/kvxconfig.prj"), "mine\r\n");
    EXPECT_EQ(f.dir.read("PROJECTS/MBMAP1.csv"), "mine too\r\n");
    ASSERT_EQ(f.tools.runs.size(), 2u);
    EXPECT_EQ(f.tools.runs[0].args[2], f.ops.scratchDirectory() + "/kvxconfig.prj");
    EXPECT_TRUE(fs::is_empty(f.ops.scratchDirectory()));
    EXPECT_EQ(f.dialogs.trail(), (std::vector<std::string>{"text: Enter device IP address or domain name",
                                                           "progress Load config from KV3\n: Downloading project file",
                                                           "progress message: Downloading modbus map",
                                                           "progress closed: "}));
    EXPECT_EQ(f.view.panelShown, 1);
    setenv("ZK_SSH_PORT", "22", 1);
}

TEST(TargetOperations, LoadFromGatewayFailures)
{
    {
        Fixture f;  // no project on the gateway: the project stays
        f.gatewayFiles.clear();
        f.dialogs.texts = {"gw1"};
        f.ops.LoadFromGateway();
        EXPECT_EQ(f.projects.currentProject.tagName.str(), "Mine");
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"Failed to obtain configuration from KV3."});
    }
    {
        Fixture f;  // no map: neither as a file nor from the map builder, and that is said
        f.gatewayFiles.erase("KV3/MBMAP1.csv");
        f.exitCodes["zkmbprint"] = 1;
        f.dialogs.texts = {"gw1"};
        f.ops.LoadFromGateway();
        EXPECT_EQ(f.projects.currentProject.tagName.str(), "Gw");
        EXPECT_TRUE(f.projects.currentProject.mapLines.empty());
        ASSERT_EQ(f.dialogs.messages().size(), 1u);
        EXPECT_EQ(f.dialogs.messages()[0].rfind("Failed to obtain the Modbus map from KV3", 0), 0u);
    }
    {
        Fixture f;  // an unsaved project the user keeps
        f.projects.currentProject.saved = 0;
        f.ops.LoadFromGateway();
        EXPECT_TRUE(f.tools.runs.empty());
        EXPECT_EQ(f.dialogs.trail(), std::vector<std::string>{"question: " + std::string(unsavedProjectQuestion)});
    }
}

}  // namespace
