// The Project menu: New, Load from Disk, Save, Save As, Close and the question
// before unsaved changes are lost, with the dialogs answered from a script.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "Fakes.h"
#include "ProjectFile.h"
#include "ProjectSession.h"
#include "TestSupport.h"
#include "TestUtil.h"
#include "TextFile.h"

namespace {

using testsupport::TempDir;

struct Fixture {
    TempDir dir;
    ProjectRecord project;
    InstallInfo info;
    FakeTools tools;
    FakeDialogs dialogs;
    FakeView view;
    ProjectSession session{project, info, tools, dialogs, view};
    std::string cwd;

    Fixture()
    {
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        info.projectsDirectory = dir.path() + "PROJECTS";
        info.templatesDirectory = dir.path() + "kvxtemplates";
        info.configurationDirectory = dir.path() + "gatewaysetup";
        for (const char* sub : {"PROJECTS", "kvxtemplates", "gatewaysetup/INCLUDE", "gatewaysetup/ADDITIONAL",
                                "gatewaysetup/OUTPUT"})
            std::filesystem::create_directories(dir.path() + sub);
        // The program's start state: a defaulted project, neither open nor unsaved.
        SetProjectDefaults(project);
        project.saved = 1;
        project.open = 0;
    }
    ~Fixture() { (void)!chdir(cwd.c_str()); }
    std::string projects(const std::string& name) const { return dir.path() + "PROJECTS/" + name; }
};

TEST(ProjectSession, NewAsksBeforeLosingChangesAndWritesTheProject)
{
    Fixture f;
    f.project.saved = 0;
    f.project.tagName = "Changed";
    f.session.NewProject();  // No: nothing happens
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    EXPECT_EQ(f.dialogs.shown[0].text, unsavedProjectQuestion);
    EXPECT_EQ(f.dialogs.shown[0].caption, "Warning");
    EXPECT_EQ(f.project.tagName.str(), "Changed");

    f.dialogs.answers = {true};
    f.dialogs.paths = {f.projects("new.prj")};
    f.tools.respond = [&f](const ToolCommand& command) {
        if (command.program == "inifile")
            f.dir.write("gatewaysetup/OUTPUT/" + command.outputFile, "INPUT,0000,NONE,INT16,A:B,ab,1\r\n");
        ToolResult r;
        r.exitCode = 0;
        return r;
    };
    f.session.NewProject();
    ASSERT_EQ(f.dialogs.shown.size(), 3u);
    const UserDialogs::FileRequest& request = f.dialogs.shown[2].request;
    EXPECT_EQ(request.message, "Create New Project");
    EXPECT_EQ(request.directory, f.info.projectsDirectory);
    EXPECT_EQ(request.defaultName, "*.prj");
    EXPECT_EQ(request.wildcard, "*.prj");
    EXPECT_TRUE(request.confirmOverwrite);
    EXPECT_EQ(f.project.tagName.str(), "Unnamed");
    EXPECT_EQ(f.project.open, 1);
    EXPECT_EQ(f.project.saved, 1);
    EXPECT_EQ(f.project.fileName, f.projects("new.prj"));
    EXPECT_TRUE(f.dir.exists("PROJECTS/new.prj"));
    EXPECT_EQ(f.dir.read("PROJECTS/new.mbd"), "INPUT,0000,NONE,INT16,A:B,ab,1\r\n");
    // The automatic map, and the build once more with the map just made.
    EXPECT_EQ(f.tools.programs(), (std::vector<std::string>{"cfgforge", "inifile", "cfgforge"}));
    EXPECT_EQ(f.view.panelShown, 1);

    // Saved: no question; the dialog cancelled: nothing changes.
    f.session.NewProject();
    EXPECT_EQ(f.dialogs.shown.back().kind, "save");
    EXPECT_EQ(f.project.fileName, f.projects("new.prj"));
}

TEST(ProjectSession, LoadReadsTheProjectAndRewritesIt)
{
    Fixture f;
    f.dir.write("PROJECTS/old.prj", "KVX TAGNAME:Tank 1\r\nAUTOMATIC MODBUS MAP:0\r\nDEVICE COUNT:1\r\n"
                                    "FOR DEVICE:0\r\nTYPE:Generic\r\nHARTCMD:3 1 1\r\n");
    f.dir.write("PROJECTS/old.mb", "HOLDING,0,NONE,INT16,SYS:OPERMODE,Mode,1\r\n");  // the older map file
    f.dialogs.paths = {f.projects("old.prj")};
    f.session.LoadProject();
    EXPECT_EQ(f.dialogs.shown[0].request.message, "Load Project");
    EXPECT_TRUE(f.dialogs.shown[0].request.mustExist);
    EXPECT_EQ(f.project.open, 1);
    EXPECT_EQ(f.project.saved, 1);
    EXPECT_EQ(f.project.selectedDevice, 0);
    EXPECT_EQ(f.project.tagName.str(), "Tank_1");
    EXPECT_EQ(f.project.fileName, f.projects("old.prj"));
    EXPECT_EQ(f.project.mapLines, std::vector<std::string>{"HOLDING,0,NONE,INT16,SYS:OPERMODE,Mode,1"});
    // Rewritten at once in the writer's form; the map moved to ".mbd".
    EXPECT_EQ(f.dir.read("PROJECTS/old.prj"), textfile::encodeLines(projectFileLines(f.project)));
    EXPECT_EQ(f.dir.read("PROJECTS/old.mbd"), "HOLDING,0,NONE,INT16,SYS:OPERMODE,Mode,1\r\n");
    EXPECT_FALSE(f.dir.exists("PROJECTS/old.mb"));
    EXPECT_TRUE(f.tools.runs.empty());  // a user map: no generation
    EXPECT_EQ(f.view.panelShown, 1);
}

TEST(ProjectSession, OlderMapFileStaysWhenTheNewOneCannotBeWritten)
{
    Fixture f;
    f.dir.write("PROJECTS/old.prj", "AUTOMATIC MODBUS MAP:0\r\n");
    f.dir.write("PROJECTS/old.mb", "INPUT,1,NONE,INT16,SYS:OPERMODE,Mode,1\r\n");
    std::filesystem::create_directories(f.projects("old.mbd"));  // in the way of the map file
    f.dialogs.paths = {f.projects("old.prj")};
    f.session.LoadProject();
    EXPECT_EQ(f.project.saved, 0);
    EXPECT_EQ(f.dir.read("PROJECTS/old.mb"), "INPUT,1,NONE,INT16,SYS:OPERMODE,Mode,1\r\n");
    ASSERT_EQ(f.dialogs.messages().size(), 1u);
    EXPECT_EQ(f.dialogs.messages()[0].rfind("Failed to save the Modbus map of the project - ", 0), 0u);
}

// A project file named like a map file is never taken for its own map: loading
// "plant.mb" keeps it, and a project saved as "x.mbd" is refused before its map
// could overwrite it.
TEST(ProjectSession, ProjectFileNamedLikeItsMapFileIsKept)
{
    const std::string project = "KVX TAGNAME:Plant\r\nAUTOMATIC MODBUS MAP:0\r\nDEVICE COUNT:0\r\n";
    Fixture f;
    f.dir.write("PROJECTS/plant.mb", project);
    f.dialogs.paths = {f.projects("plant.mb")};
    f.session.LoadProject();
    EXPECT_EQ(f.project.tagName.str(), "Plant");
    EXPECT_TRUE(f.project.mapLines.empty());
    EXPECT_EQ(f.project.saved, 1);
    ASSERT_TRUE(f.dir.exists("PROJECTS/plant.mb"));
    std::vector<std::string> lines;
    ASSERT_TRUE(textfile::readLines(f.projects("plant.mb"), lines));
    EXPECT_EQ(lines, projectFileLines(f.project));
    EXPECT_EQ(f.dir.read("PROJECTS/plant.mbd"), "");

    for (const char* name : {"plant.mbd", "other.mbd"}) {
        SCOPED_TRACE(name);
        f.dialogs.shown.clear();
        f.project.mapLines = {"HOLDING,0,NONE,INT16,SYS:OPERMODE,Mode,1"};
        f.project.saved = 0;
        f.dialogs.paths = {f.projects(name)};
        f.session.SaveProjectAs();
        EXPECT_EQ(f.project.fileName, f.projects("plant.mb"));
        EXPECT_EQ(f.project.saved, 0);
        ASSERT_EQ(f.dialogs.messages().size(), 1u);
        EXPECT_NE(f.dialogs.messages()[0].find(f.projects(name)), std::string::npos);
    }
    EXPECT_EQ(f.dir.read("PROJECTS/plant.mbd"), "");
    EXPECT_FALSE(f.dir.exists("PROJECTS/other.mbd"));

    // Loaded from "old.mbd": its lines are the project, not its map, and the file stays.
    f.dialogs.shown.clear();
    f.dir.write("PROJECTS/old.mbd", project);
    f.dialogs.answers = {true};  // the unsaved project of the refused saves goes
    f.dialogs.paths = {f.projects("old.mbd")};
    f.session.LoadProject();
    EXPECT_EQ(f.project.fileName, f.projects("old.mbd"));
    EXPECT_TRUE(f.project.mapLines.empty());
    EXPECT_EQ(f.project.saved, 0);
    EXPECT_EQ(f.dialogs.messages().size(), 1u);
    EXPECT_EQ(f.dir.read("PROJECTS/old.mbd"), project);
}

TEST(ProjectSession, LoadOfAnEmptyOrUnreadableFile)
{
    Fixture f;
    f.project.tagName = "Before";
    f.dir.write("PROJECTS/empty.prj", "");
    f.dialogs.paths = {f.projects("empty.prj"), f.projects("missing.prj")};
    f.session.LoadProject();
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{"Invalid project file (no content)"});
    f.session.LoadProject();  // cannot be opened: silent
    EXPECT_EQ(f.dialogs.messages().size(), 1u);
    EXPECT_EQ(f.project.tagName.str(), "Before");
    EXPECT_EQ(f.project.open, 0);
}

// Loading rewrites the project at once: a file with no line of a project (notes
// under a project's name) is refused and nothing on disk changes, while a project
// with lines of its own besides is read as ever.
TEST(ProjectSession, LoadRefusesAFileThatIsNoProject)
{
    Fixture f;
    f.project.tagName = "Before";
    const std::string notes = "Plant notes\r\n\r\nmode: check the pumps\r\nTagname Boiler\r\n";
    f.dir.write("PROJECTS/notes.prj", notes);
    f.dialogs.paths = {f.projects("notes.prj")};
    f.session.LoadProject();
    const std::string refused = "Invalid project file (no project settings in " + f.projects("notes.prj") + ")";
    EXPECT_EQ(f.dialogs.messages(), std::vector<std::string>{refused});
    EXPECT_EQ(f.dir.read("PROJECTS/notes.prj"), notes);
    EXPECT_FALSE(f.dir.exists("PROJECTS/notes.mbd"));
    EXPECT_EQ(f.project.tagName.str(), "Before");
    EXPECT_EQ(f.project.open, 0);
    EXPECT_TRUE(f.tools.runs.empty());

    f.dir.write("PROJECTS/plant.prj", "Plant notes\r\nKVX TAGNAME:Plant\r\nAUTOMATIC MODBUS MAP:0\r\n");
    f.dialogs.paths = {f.projects("plant.prj")};
    f.session.LoadProject();
    EXPECT_EQ(f.dialogs.messages().size(), 1u);
    EXPECT_EQ(f.project.tagName.str(), "Plant");
    EXPECT_EQ(f.project.open, 1);
    EXPECT_EQ(f.dir.read("PROJECTS/plant.prj"), textfile::encodeLines(projectFileLines(f.project)));
}

TEST(ProjectSession, SaveWithoutNameAsksForOneAndSaveAsKeepsTheOldNameOnFailure)
{
    Fixture f;
    f.project.open = 1;
    f.project.saved = 0;
    f.project.automaticMap = 0;
    f.session.SaveProject();  // no file name yet: Save As, cancelled
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    EXPECT_EQ(f.dialogs.shown[0].request.message, "Save Project As ...");
    EXPECT_TRUE(f.dialogs.shown[0].request.confirmOverwrite);
    EXPECT_EQ(f.project.saved, 0);

    f.dialogs.paths = {f.projects("a.prj"), f.projects("nowhere/b.prj")};
    f.session.SaveProject();
    EXPECT_EQ(f.project.fileName, f.projects("a.prj"));
    EXPECT_EQ(f.project.saved, 1);
    f.project.saved = 0;
    f.session.SaveProjectAs();
    EXPECT_EQ(f.project.fileName, f.projects("a.prj"));
    EXPECT_EQ(f.project.saved, 0);
    EXPECT_EQ(f.dialogs.messages().size(), 1u);

    f.session.SaveProject();  // a name: no dialog
    EXPECT_EQ(f.dialogs.shown.size(), 4u);
    EXPECT_EQ(f.project.saved, 1);
}

TEST(ProjectSession, CloseAndExitAskOnlyForUnsavedProjects)
{
    Fixture f;
    f.session.CloseProject();  // nothing open: nothing at all
    EXPECT_TRUE(f.dialogs.shown.empty());
    EXPECT_EQ(f.view.refreshes, 0);

    f.project.open = 1;
    f.project.saved = 0;
    f.project.fileName = f.projects("x.prj");
    EXPECT_FALSE(f.session.ConfirmExit());
    f.session.CloseProject();
    EXPECT_EQ(f.project.open, 1);
    EXPECT_EQ(f.dialogs.shown.size(), 2u);

    f.dialogs.answers = {true};
    f.session.CloseProject();
    EXPECT_EQ(f.project.open, 0);
    EXPECT_EQ(f.project.saved, 1);
    EXPECT_TRUE(f.project.fileName.empty());
    EXPECT_EQ(f.view.refreshes, 1);
    EXPECT_TRUE(f.session.ConfirmExit());  // saved: no question
    EXPECT_EQ(f.dialogs.shown.size(), 3u);
}

}  // namespace
