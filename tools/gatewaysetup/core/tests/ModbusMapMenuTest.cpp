// The Modbus menu against a recording tool runner and scripted dialogs: the export
// layouts, the import fall-backs (from the gateway: MBMAP1.csv, then the map
// builder's print, then none; from a project: ".mbd", then ".mb", then none), the
// check items, Delete, and Edit's tool runs with their argument vectors.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CommandLine.h"
#include "Fakes.h"
#include "ModbusMapMenu.h"
#include "ProjectEditing.h"
#include "ProjectFile.h"
#include "TestSupport.h"
#include "TestUtil.h"
#include "TextFile.h"

namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

const std::vector<std::string> projectMap = {"HOLDING,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1"};

// A saved project with a map of its own, on an installation in a temporary directory.
struct Fixture {
    TempDir dir;
    ProjectModel projects;
    ProjectRecord& project = projects.currentProject;
    InstallInfo info;
    FakeTools tools;
    FakeDialogs dialogs;
    FakeView view;
    ProjectSession session{project, info, tools, dialogs, view};
    TargetState target{"192.168.1.250", "192.168.1.250"};
    TargetOperations gateway{projects, info, tools, dialogs, view, session, target, [](int) {}};
    ModbusMapMenu menu{project, info, tools, dialogs, view, session, target, gateway, dir.path() + "Documents"};
    ScopedEnvironment environment;
    std::string output;

    Fixture()
    {
        environment.set("TMPDIR", dir.path());
        info.installPath = dir.path();
        info.projectsDirectory = dir.path() + "PROJECTS";
        info.templatesDirectory = dir.path() + "kvxtemplates";
        info.configurationDirectory = dir.path() + "gatewaysetup";
        for (const char* sub : {"PROJECTS", "Documents", "kvxtemplates/BUILD", "gatewaysetup/INCLUDE",
                                "gatewaysetup/ADDITIONAL", "gatewaysetup/OUTPUT"})
            fs::create_directories(dir.path() + sub);
        info.deviceTypes.parse({"DEV_TYPE Generic gendev.ini gensys1.ini gensys2.ini gensys3.ini gendevmb.ini"});
        output = dir.path() + "gatewaysetup/OUTPUT";
        dir.write("gatewaysetup/OUTPUT/app.ini", "[CONFIG]\r\n");
        SetProjectDefaults(project);
        project.automaticMap = 0;
        project.mapLines = projectMap;
        project.fileName = projects_("plant.prj");
        EXPECT_TRUE(session.WriteProjectFile(project.fileName));
        dialogs.shown.clear();
        tools.runs.clear();
    }
    std::string projects_(const std::string& name) const { return dir.path() + "PROJECTS/" + name; }
    std::vector<std::string> savedMap() const
    {
        std::vector<std::string> lines;
        textfile::readLines(projects_("plant.mbd"), lines);
        return lines;
    }
    std::vector<std::string> outputFiles() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(output))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(MapExport, CsvAndTextLayouts)
{
    const std::vector<std::string> map = {
        "HOLDING,0000,WORDS,FLOAT,L0D0:PV,Primary variable,2",
        " INPUT , 0010 ,NONE, INT16 ,SYS:OPERMODE,, 1 ,LOCK,OK",  // blanks, an empty field, lock and status
        "COIL,0001",                                              // fewer than seven fields
    };
    const std::vector<std::string> csv = {"SECTION,ADDRESS,BYTE_ORDER,TYPE,TAGNANE,DESCRIPTION,REG_COUNT", map[0],
                                          map[1], map[2]};
    const std::vector<std::string> text = {
        "Modbus Register Map",
        "-------------------",
        "",
        "SECTION  ADDRESS  TYPE    REG_COUNT  ORDER  TAGNAME               DESCRIPTION",
        "~~~~~~~  ~~~~~~~  ~~~~    ~~~~~~~~~  ~~~~~  ~~~~~~~~~~~~~~~~~~~~  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~",
        "HOLDING  0000     FLOAT   2          WORDS  L0D0:PV               Primary variable",
        "INPUT    0010     INT16   1          NONE   SYS:OPERMODE          ",
        "COIL     0001                                                     ",
    };
    const struct {
        const char* name;
        bool csv;
    } cases[] = {{"map.csv", true}, {"MAP.CSV", true}, {"map.Csv", true}, {"map.txt", false}, {"map", false},
                 {"csv", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.project.mapLines = map;
        f.dialogs.paths = {f.dir.path() + "Documents/" + c.name};
        f.menu.ExportProjectMap();
        ASSERT_EQ(f.dialogs.shown.size(), 1u);
        const UserDialogs::FileRequest& asked = f.dialogs.shown[0].request;
        EXPECT_EQ(asked.message, "Export map as CSV or Text file");
        EXPECT_EQ(asked.directory, f.dir.path() + "Documents");
        EXPECT_EQ(asked.defaultName, "data.csv");
        EXPECT_EQ(asked.wildcard, "CSV files (*.csv)|*.csv|Text files (*.txt)|*.txt");
        EXPECT_TRUE(asked.confirmOverwrite);
        EXPECT_EQ(f.dir.read(std::string("Documents/") + c.name), textfile::encodeLines(c.csv ? csv : text));
    }
    Fixture f;  // no project open: said, nothing asked
    f.project.open = 0;
    f.menu.ExportProjectMap();
    EXPECT_EQ(f.dialogs.trail(), std::vector<std::string>{"message: No Project open"});
}

// The recording runner plays zkgetfile and zkmbprint with the results of a row.
TEST(ImportMapFromGateway, FallsBackFromTheFileToThePrintToNone)
{
    const std::vector<std::string> fileMap = {"HOLDING,0000,WORDS,FLOAT,L0D0:PV,Primary variable,2"};
    const std::vector<std::string> printed = {"HOLDING,0000,WORDS,FLOAT,L0D0:PV,Primary variable,2",
                                              "HOLDING,0002,NONE,INT16,L0D0:PVUC,Units,1"};
    const struct {
        int getfile, mbprint;
        std::vector<std::string> programs;
        std::vector<std::string> map;
        bool failureSaid;
    } cases[] = {
        {0, 0, {"zkgetfile"}, fileMap, false},
        {1, 0, {"zkgetfile", "zkmbprint"}, printed, false},
        {-1, 0, {"zkgetfile", "zkmbprint"}, printed, false},
        {1, 1, {"zkgetfile", "zkmbprint"}, projectMap, true},
        {2, -1, {"zkgetfile", "zkmbprint"}, projectMap, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.getfile << " " << c.mbprint);
        Fixture f;
        f.tools.respond = [&](const ToolCommand& command) {
            ToolResult r;
            if (command.program == "zkgetfile") {
                r.exitCode = c.getfile;
                if (c.getfile == 0) {
                    std::string error;
                    EXPECT_TRUE(textfile::writeLines(command.args.at(2), fileMap, error));
                }
            } else {
                r.exitCode = c.mbprint;
                if (c.mbprint == 0)
                    r.lines = printed;
            }
            return r;
        };
        f.dialogs.texts = {"gw1:2222"};
        f.menu.ImportMapFromGateway();
        ASSERT_EQ(f.tools.programs(), c.programs);
        EXPECT_EQ(f.tools.runs[0].args[0], "gw1");
        EXPECT_EQ(f.tools.runs[0].args[1], "KV3/MBMAP1.csv");
        EXPECT_EQ(platform::directoryPart(f.tools.runs[0].args[2]), f.gateway.scratchDirectory());
        if (c.programs.size() > 1) {
            EXPECT_EQ(f.tools.runs[1].args, (std::vector<std::string>{"gw1", "-f=2"}));
        }
        EXPECT_EQ(f.project.mapLines, c.map);
        EXPECT_EQ(f.savedMap(), c.map);  // saved with the project either way
        std::vector<std::string> trail = {"text: Enter device IP address or domain name",
                                          "progress Load Modbus map from KV3\n: Downloading modbus map",
                                          "progress closed: "};
        if (c.failureSaid)
            trail.push_back("message: Failed to obtain the Modbus map from KV3 (zkgetfile and zkmbprint failed).\n"
                            "The Modbus map of the project is unchanged.");
        EXPECT_EQ(f.dialogs.trail(), trail);
        EXPECT_FALSE(fs::exists(f.gateway.scratchDirectory() + "/MBMAP1.csv"));
    }
    Fixture f;  // the prompt cancelled: nothing runs
    f.menu.ImportMapFromGateway();
    EXPECT_TRUE(f.tools.runs.empty());
    EXPECT_EQ(f.project.mapLines, projectMap);
}

TEST(ImportMapFromProject, FallsBackFromMbdToMbToNone)
{
    const std::vector<std::string> mbdMap = {"HOLDING,0100,NONE,INT16,L0:MAXDEV,Devices,1"};
    const std::vector<std::string> mbMap = {"COIL,0000,NONE,BIT,L0:ONLINE,Online,1"};
    const struct {
        bool mbd, mb;
        std::vector<std::string> map;
        bool noMapSaid;
    } cases[] = {
        {true, true, mbdMap, false},
        {false, true, mbMap, false},
        {false, false, projectMap, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mbd << c.mb);
        Fixture f;
        std::string error;
        if (c.mbd) {
            ASSERT_TRUE(textfile::writeLines(f.projects_("other.mbd"), mbdMap, error));
        }
        if (c.mb) {
            ASSERT_TRUE(textfile::writeLines(f.projects_("other.mb"), mbMap, error));
        }
        f.project.saved = 0;
        f.dialogs.paths = {f.projects_("other.prj")};
        f.menu.ImportMapFromProject();
        ASSERT_FALSE(f.dialogs.shown.empty());
        const UserDialogs::FileRequest& asked = f.dialogs.shown[0].request;
        EXPECT_EQ(asked.message, "Load Modbus Map From Project");
        EXPECT_EQ(asked.directory, f.info.projectsDirectory);
        EXPECT_EQ(asked.defaultName, "*.prj");
        EXPECT_EQ(asked.wildcard, "*.prj");
        EXPECT_TRUE(asked.mustExist);
        EXPECT_EQ(f.project.mapLines, c.map);
        EXPECT_EQ(f.savedMap(), c.map);
        EXPECT_EQ(f.project.saved, 1);  // saved also when no map was found
        EXPECT_EQ(f.dialogs.messages(),
                  c.noMapSaid ? std::vector<std::string>{"This project does not have a modbus map associated with it."}
                              : std::vector<std::string>{});
        EXPECT_EQ(fs::exists(f.projects_("other.mb")), c.mb);  // an older map file stays in place
    }
}

TEST(ModbusMapMenu, CommonChecks)
{
    Fixture f;
    f.project.fileName = "unsaved.prj";
    f.menu.ImportMapFromProject();
    f.menu.EditModbusMap();
    f.menu.EnableAutomaticMap(true);
    f.menu.ImportMapFromGateway();
    const std::string unnamed = "message: The current project has no name as it has not yet been saved.\n"
                                "You must save this project first";
    EXPECT_EQ(f.dialogs.trail(), std::vector<std::string>(4, unnamed));
    f.dialogs.shown.clear();
    f.project.open = 0;
    f.menu.DeleteMap();
    f.menu.EnableUserMap(true);
    EXPECT_EQ(f.dialogs.trail(), std::vector<std::string>(2, "message: No Project open"));
    EXPECT_TRUE(f.tools.runs.empty());
}

TEST(ModbusMapMenu, CheckItemsChangeOnlyOnConfirmation)
{
    const std::string toAutomatic = "Enable Automatic Modbus Map Generation\n\nThe user defined modbus map will be "
                                    "lost !! Do you wish to continue ?";
    const std::string toUser = "Enable User Defined Map\n\nAutomatic modbus map generation will be disabled !! Do "
                               "you wish to continue ?";
    const struct {
        int before;
        bool automaticItem;  // else the user map's item
        bool setsMark;
        bool yes;
        int after;
        std::string question;  // empty: none asked
    } cases[] = {
        {0, true, true, true, 1, toAutomatic},  {0, true, true, false, 0, toAutomatic},
        {1, true, false, true, 1, ""},          {1, false, true, true, 0, toUser},
        {1, false, true, false, 1, toUser},     {0, false, false, true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << c.automaticItem << c.setsMark << c.yes);
        Fixture f;
        f.project.automaticMap = c.before;
        f.dialogs.answers = {c.yes};
        f.tools.respond = [](const ToolCommand& command) {
            ToolResult r;
            r.exitCode = 0;
            if (command.program == "inifile") {
                std::ofstream out(command.workingDirectory + "/" + command.outputFile, std::ios::binary);
                out << "HOLDING,0000,WORDS,FLOAT,L0D0:PV,Primary variable,2\r\n";
            }
            return r;
        };
        if (c.automaticItem)
            f.menu.EnableAutomaticMap(c.setsMark);
        else
            f.menu.EnableUserMap(c.setsMark);
        EXPECT_EQ(f.project.automaticMap, c.after);
        if (c.question.empty()) {
            EXPECT_TRUE(f.dialogs.shown.empty());
        } else {
            ASSERT_EQ(f.dialogs.shown.size(), 1u);
            EXPECT_EQ(f.dialogs.shown[0].text, c.question);
            EXPECT_EQ(f.dialogs.shown[0].caption, "Warning");
        }
        const bool changed = c.after != c.before;
        EXPECT_EQ(f.view.refreshes, changed ? 1 : 0);
        // A change is saved: to the automatic map, the map of the built configuration.
        EXPECT_EQ(f.tools.programs(), c.after == 1 && changed
                                          ? (std::vector<std::string>{"cfgforge", "inifile", "cfgforge"})
                                          : std::vector<std::string>{});
        EXPECT_EQ(f.savedMap(), c.after == 1 && changed
                                    ? std::vector<std::string>{"HOLDING,0000,WORDS,FLOAT,L0D0:PV,Primary variable,2"}
                                    : projectMap);
    }
}

TEST(ModbusMapMenu, DeleteEmptiesTheMapWithoutSaving)
{
    Fixture f;
    f.menu.DeleteMap();  // No
    EXPECT_EQ(f.project.mapLines, projectMap);
    f.dialogs.answers = {true};
    f.menu.DeleteMap();
    EXPECT_TRUE(f.project.mapLines.empty());
    EXPECT_EQ(f.dialogs.trail(),
              (std::vector<std::string>{"question: Are you sure you wish to delete the existing Modbus Map ?",
                                        "question: Are you sure you wish to delete the existing Modbus Map ?",
                                        "message: Map Deleted"}));
    EXPECT_EQ(f.project.saved, 1);  // Close asks nothing; the map file changes with the next save
    EXPECT_EQ(f.savedMap(), projectMap);
}

// The tools of an edit: inifile prints the database dump, recexport makes the
// JSON, and the editor writes the edited map into the file it was given.
struct EditTools {
    int inifile = 0, recexport = 0;
    std::vector<std::string> edited = {"HOLDING,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1",
                                       "HOLDING,0001,NONE,INT16,L0:MAXDEV,Devices,1"};
    std::vector<std::string> filesSeenByEditor;
    void install(Fixture& f)
    {
        f.tools.respond = [this, &f](const ToolCommand& c) {
            ToolResult r;
            r.exitCode = 0;
            if (c.program == "inifile") {
                std::ofstream(c.workingDirectory + "/" + c.outputFile) << "SYS:OPERMODE 0\n";
                r.exitCode = inifile;
            } else if (c.program == "recexport") {
                std::ofstream(c.workingDirectory + "/" + c.args.at(1)) << "{}\n";
                r.exitCode = recexport;
            } else if (c.program == "regmapper") {
                filesSeenByEditor = f.outputFiles();
                std::string error;
                EXPECT_TRUE(textfile::writeLines(c.workingDirectory + "/" + c.args.at(3), edited, error));
                r.exitCode = 3;  // not looked at
            }
            return r;
        };
    }
};

TEST(EditModbusMap, RunsTheEditorOnTheDatabaseAndTheMapAndSavesItsMap)
{
    Fixture f;
    ToggleSwapBox(f.project, SwapBox::Bytes, true);  // swap code 2 + 4
    EditTools tools;
    tools.install(f);
    f.menu.EditModbusMap();
    EXPECT_TRUE(f.dialogs.shown.empty()) << f.dialogs.trail()[0];
    ASSERT_EQ(f.tools.programs(), (std::vector<std::string>{"cfgforge", "inifile", "recexport", "regmapper"}));
    const ToolCommand& inifile = f.tools.runs[1];
    const std::string base = inifile.args.at(0);
    EXPECT_EQ(base.rfind("_temp", 0), 0u);
    EXPECT_EQ(inifile.args, (std::vector<std::string>{base, "-p=../ADDITIONAL", "-db"}));
    EXPECT_EQ(inifile.output, ToolCommand::Output::ToFile);
    EXPECT_EQ(inifile.outputFile, base + ".dat");
    EXPECT_EQ(f.tools.runs[2].args, (std::vector<std::string>{base + ".dat", base + ".json"}));
    EXPECT_EQ(f.tools.runs[3].args,
              (std::vector<std::string>{"/d", base + ".json", "/m", base + ".mbd", "/s", "6"}));
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(f.tools.runs[i].workingDirectory, f.output);
    // The map editor's own reading of the command line.
    const regmapper::CommandLineResult editor = regmapper::parseCommandLine(f.tools.runs[3].args);
    ASSERT_TRUE(editor.parsed) << editor.usage;
    EXPECT_EQ(editor.values.jsonPath, base + ".json");
    EXPECT_EQ(editor.values.modbusPath, base + ".mbd");
    EXPECT_EQ(editor.values.swap, 6);
    // The editor saw the JSON and the project's map, the dump and the ini gone.
    EXPECT_EQ(tools.filesSeenByEditor, (std::vector<std::string>{base + ".json", base + ".mbd", "app.ini"}));
    EXPECT_EQ(f.project.mapLines, tools.edited);
    EXPECT_EQ(f.savedMap(), tools.edited);
    EXPECT_EQ(f.outputFiles(), std::vector<std::string>{"app.ini"});
}

TEST(EditModbusMap, FailuresKeepTheMapAndLeaveNoScratchFiles)
{
    const struct {
        const char* what;
        int inifile, recexport;
        bool appIni;
        std::string message;
        std::vector<std::string> programs;
    } cases[] = {
        {"no app.ini", 0, 0, false, "Unable to locate or open file app.ini", {"cfgforge"}},
        {"inifile", 3, 0, true, "Unable to generate _temp.dat file from _temp.ini 3", {"cfgforge", "inifile"}},
        {"recexport", 0, 1, true, "Unable to generate _temp.json file from _temp.dat",
         {"cfgforge", "inifile", "recexport"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        if (!c.appIni)
            fs::remove(f.output + "/app.ini");
        EditTools tools;
        tools.inifile = c.inifile;
        tools.recexport = c.recexport;
        tools.install(f);
        f.menu.EditModbusMap();
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(f.tools.programs(), c.programs);
        EXPECT_EQ(f.project.mapLines, projectMap);
        EXPECT_EQ(f.outputFiles(), c.appIni ? std::vector<std::string>{"app.ini"} : std::vector<std::string>{});
    }
    {
        Fixture f;  // the project's map file cannot be copied
        fs::remove(f.projects_("plant.mbd"));
        fs::create_directory(f.projects_("plant.mbd"));
        EditTools tools;
        tools.install(f);
        f.menu.EditModbusMap();
        ASSERT_FALSE(f.dialogs.messages().empty());
        EXPECT_EQ(f.dialogs.messages().back(), f.dialogs.messages().front());
        EXPECT_EQ(f.project.mapLines, projectMap);
        EXPECT_EQ(f.outputFiles(), std::vector<std::string>{"app.ini"});
    }
    {
        Fixture f;  // the build fails: said, no editor
        f.tools.respond = [](const ToolCommand&) {
            ToolResult r;
            r.exitCode = 1;
            return r;
        };
        f.menu.EditModbusMap();
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"Failed to build configuration files for KV3 - "
                                                                 "(cfgforge returned 1).\nCheck QOV software is "
                                                                 "properly installed"});
        EXPECT_EQ(f.tools.programs(), std::vector<std::string>{"cfgforge"});
    }
}

// A save with the automatic map whose build or inifile fails, or whose inifile
// prints no map line while it says it is done, writes the map the project had,
// not an empty one; a project without a map keeps no map file.
TEST(ModbusMapMenu, SaveWithAFailingAutomaticMapKeepsTheMapFile)
{
    const std::string inifileFailed = "Failed to generate Modbus map - inifile error code 1\n"
                                      "The Modbus map of the project is unchanged.";
    const std::string buildFailed = "Failed to build configuration files for KV3 - (cfgforge returned 1).\n"
                                    "Check QOV software is properly installed";
    const std::string noLines = "Failed to generate Modbus map - inifile printed no map lines\n"
                                "The Modbus map of the project is unchanged.";
    struct Case {
        std::string failing;
        int exitCode;  // of the failing program, which prints nothing
        std::vector<std::string> map;
        std::string message;
    };
    const Case cases[] = {
        {"inifile", 1, projectMap, inifileFailed},
        {"cfgforge", 1, projectMap, buildFailed},
        {"inifile", 1, {}, inifileFailed},
        {"cfgforge", 1, {}, buildFailed},
        {"inifile", 0, projectMap, noLines},
        {"inifile", 0, {}, noLines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing + " " + std::to_string(c.exitCode) + (c.map.empty() ? ", no map" : ", a map"));
        Fixture f;
        f.project.automaticMap = 1;
        f.project.mapLines = c.map;
        f.tools.respond = [&c](const ToolCommand& command) {
            ToolResult r;
            r.exitCode = command.program == c.failing ? c.exitCode : 0;
            return r;
        };
        EXPECT_TRUE(f.session.WriteProjectFile(f.project.fileName));
        EXPECT_EQ(fs::exists(f.projects_("plant.mbd")), !c.map.empty());
        EXPECT_EQ(f.savedMap(), c.map);
        EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(f.outputFiles(), std::vector<std::string>{"app.ini"});  // no scratch file stays
    }
}

}  // namespace
