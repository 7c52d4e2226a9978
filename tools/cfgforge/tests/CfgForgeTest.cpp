// cfgforge run as the configuration generator runs it, with the real outside
// tools: this build's inifile and tcping, 7za, hg and svnversion.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "AppRunner.h"
#include "CfgForge.h"
#include "ChildProcess.h"
#include "ForgeFiles.h"
#include "ForgeShell.h"
#include "TemplateSet.h"
#include "TextFile.h"

namespace {

using forgetest::archiveListing;
using forgetest::TemplateSet;
using testsupport::runProgram;

const std::string kHeader = "\nBUILDING CONFIGURATION\n\n";

// Runs a tool that a test sets its fixture up with; fails the test when it fails.
void tool(const std::vector<std::string>& argv, const std::string& dir)
{
    const auto run = runProgram(argv, dir);
    ASSERT_EQ(run.exitCode, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << "\n" << run.out << run.err;
}

// The names of a directory's entries, sorted.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file system of its own for one run, on a directory of the set: a small one that
// shell lines may fill, or make read-only, before cfgforge runs ("$d" is the
// directory). The directory's files are put on it first; what it holds after the run
// is copied to the directory's name + ".after" for the test to look at.
struct OwnFileSystem {
    std::string dir;  // relative to the root
    std::string prepare;
};

const std::string kFill = "cat /dev/zero > \"$d/fill\" 2>/dev/null;";
const std::string kReadOnly = "mount -o remount,ro \"$d\" || exit 91;";

testsupport::ProgramRun forgeOn(const OwnFileSystem& own, const TemplateSet& set,
                                const std::vector<std::string>& args, const std::string& in = "kvxtemplates",
                                const std::vector<testsupport::EnvChange>& env = {})
{
    const std::string d = set.path(own.dir);
    std::filesystem::copy(d, d + ".before", std::filesystem::copy_options::recursive);
    const std::string script = "d=$1; shift; cp -a \"$d.before/.\" \"$d/\" || exit 90; " + own.prepare +
                               "\n\"$@\"; rc=$?; rm -f \"$d/fill\";"
                               " mkdir \"$d.after\" && cp -a \"$d/.\" \"$d.after/\"; exit $rc";
    return set.forge(args, in, env, {SMALL_FS, "256k", d, "/bin/sh", "-c", script, "sh", d});
}

TEST(CfgForge, CommandLinesAndTheirErrors)
{
    const std::string x127(127, 'x');
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string console;
        std::vector<testsupport::EnvChange> env = {};
    };
    const std::string missing = kHeader + "Directory [";
    const Case cases[] = {
        {{"-?"}, 1, cfgforge::usageText()},
        {{"-s=BUILD", "-?", "-zz"}, 1, cfgforge::usageText()},
        {{"-s=BUILD", "-zz", "-?"}, 1, "Unknown option '-zz'\n"},
        {{"-c"}, 1, "Unknown option '-c'\n"},
        {{"-i="}, 1, "Unknown option '-i='\n"},
        {{"-h="}, 1, "Unknown option '-h='\n"},
        {{"-G"}, 1, "Unknown option '-G'\n"},
        {{"-s=x" + x127}, 1, "Option value too long '-s=x" + x127 + "'\n"},
        {{"-s=" + x127}, 1, missing + x127 + "] does not exist! \n"},
        {{"-s=nope", "-f=gone"}, 1, missing + "nope] does not exist! \n"},
        {{"-s=BUILD", "-f=gone", "-i=gone2"}, 1, missing + "gone] does not exist! \n"},
        {{"-s=BUILD", "-f=LINUX", "-i=gone2", "-o=gone3"}, 1, missing + "gone2] does not exist! \n"},
        {{"-s=BUILD", "-f=LINUX", "-o=gone3"}, 1, missing + "gone3] does not exist! \n"},
        {{"-s=BUILD", "-f=LINUX", "-d=gone4", "-a=gone5"}, 1, missing + "gone4] does not exist! \n"},
        {{"-s=BUILD", "-f=LINUX", "-a=gone5"}, 1, missing + "gone5] does not exist! \n"},
        // Without a home directory the home-relative directories are empty.
        {{"-s=BUILD", "-f=LINUX", "-h"}, 1, missing + "] does not exist! \n", {{"HOME", std::nullopt}}},
    };
    for (const Case& c : cases) {
        TemplateSet set;
        const auto run = set.forge(c.args, "kvxtemplates", c.env);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(run.out, c.console) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(run.err, "");
        if (run.out.rfind(kHeader, 0) != 0) {
            // Refused before anything was done.
            EXPECT_FALSE(set.exists("zk.log"));
            EXPECT_FALSE(set.exists("tmp/FLASH0"));
        }
    }
}

TEST(CfgForge, WithoutRevisionFileNoAppIniIsWritten)
{
    TemplateSet set;
    std::filesystem::remove(set.path("kvxtemplates/BUILD/rev.txt"));
    const auto run = set.forge(set.generatorArgs());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, kHeader + "  Creating ini file ... \nCannot open file [" +
                           set.path("kvxtemplates/BUILD/rev.txt") + "]: No such file or directory\n");
    EXPECT_FALSE(set.exists("config/OUTPUT/app.ini"));
}

TEST(CfgForge, BuildsAppIniAndTheConfigurationArchive)
{
    TemplateSet set;
    set.write("tmp/FLASH0/stale.txt", "from the last run\n");
    // A failed run's archive is left in the output directory; none of its files
    // may reach the new configuration.
    set.write("config/OUTPUT/old.ini", "[OLD]\r\n");
    tool({"7za", "a", "config.7z", "old.ini"}, set.path("config/OUTPUT"));
    const auto run = set.forge(set.generatorArgs());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, kHeader +
                           "  Creating ini file ... \n"
                           "  Rev=1.2.34\n"
                           "  Compressing archive ... \n"
                           "  Encrypting archive ... \n"
                           "\nBUILD COMPLETE\n");
    EXPECT_EQ(set.read("config/OUTPUT/app.ini"), "[CONFIG]\r\nREVISION=1.2.34\r\n" + forgetest::kExpanded);

    // The flash directory's files (not its sub-directory), app.ini and the
    // additional files; nothing named .git*, nothing enciphered.
    EXPECT_FALSE(set.exists("config/OUTPUT/config.7z"));
    EXPECT_EQ(archiveListing(set.path("config/OUTPUT/config.bin")),
              (std::vector<std::string>{"MBMAP1.csv", "app.ini", "dbsave.txt", "kvxconfig.prj", "master.ini",
                                        "startup"}));
    EXPECT_EQ(set.read("tmp/FLASH0/app.ini"), set.read("config/OUTPUT/app.ini"));

    // Every command in the order run, as the command interpreter's line.
    const std::string temp = set.path("tmp/FLASH0");
    const std::string out = set.path("config/OUTPUT");
    EXPECT_EQ(set.log(), (std::vector<std::string>{
                             "zkExecute: (RMDIR /S /Q \"" + temp + "\") > NUL 2>&1",
                             "zkExecute: (MKDIR \"" + temp + "\") > NUL 2>&1",
                             // app.ini is made whole under a temporary name.
                             "zkExecute: inifile -p=\"" + set.path("config/INCLUDE") + "\" >> \"" + out +
                                 "/.app.ini~kv3tmp.XXXXXX\"",
                             "zkExecute: (COPY \"" + set.path("kvxtemplates/LINUX") + "/*\" \"" + temp +
                                 "\") > NUL 2>&1",
                             "zkExecute: (COPY \"" + out + "/app.ini\" \"" + temp + "\") > NUL 2>&1",
                             "zkExecute: (COPY \"" + set.path("config/ADDITIONAL") + "/*\" \"" + temp +
                                 "\") > NUL 2>&1",
                             "zkExecute: (7za a \"config\" \"" + temp + "/*\" -xr!.git*) > NUL 2>&1",
                             "zkExecute: (COPY /Y \"config.7z\" \"config.bin\") > NUL 2>&1",
                             "zkExecute: (DEL \"config.7z\") > NUL 2>&1",
                         }));
    EXPECT_FALSE(set.exists("tmp/FLASH0/stale.txt"));
    // The staged configuration is this user's alone, as in a per-user TEMP.
    EXPECT_EQ(std::filesystem::status(temp).permissions(), std::filesystem::perms::owner_all);
}

// app.ini and the configuration archive replace the files their names lead to as
// every file of the PC programs is replaced: a link stays a link, the file it names
// keeps its owner, group and mode.
TEST(CfgForge, TheFilesABuildReplacesKeepWhatTheyWere)
{
    if (geteuid() != 0)
        KV3_SKIP("only the superuser gives a file to another owner");
    TemplateSet set;
    for (const std::string name : {"app.ini", "config.bin"}) {
        set.write("kept/" + name, "earlier");
        ASSERT_EQ(chown(set.path("kept/" + name).c_str(), 1234, 1234), 0);
        ASSERT_EQ(chmod(set.path("kept/" + name).c_str(), 0640), 0);
        ASSERT_EQ(symlink(("../../kept/" + name).c_str(), set.path("config/OUTPUT/" + name).c_str()), 0);
    }
    const auto run = set.forge(set.generatorArgs());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(set.read("kept/app.ini"), "[CONFIG]\r\nREVISION=1.2.34\r\n" + forgetest::kExpanded);
    EXPECT_NE(set.read("kept/config.bin"), "earlier");
    for (const std::string name : {"app.ini", "config.bin"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(lstat(set.path("config/OUTPUT/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(stat(set.path("kept/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 1234u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

TEST(CfgForge, RevisionSuffixAndArchiveDirectory)
{
    TemplateSet set;
    std::filesystem::create_directories(set.path("archive"));
    auto args = set.generatorArgs();
    args.insert(args.end(), {"-r", "-d=../archive"});
    const auto run = set.forge(args);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The dotted revision makes the name's extension: 7za is given the .7z itself.
    EXPECT_EQ(archiveListing(set.path("archive/config-1.2.34.bin")).size(), 6u);
    EXPECT_FALSE(set.exists("config/OUTPUT/config-1.2.34.bin"));
    EXPECT_FALSE(set.exists("config/OUTPUT/config-1.2.34.7z"));
    const auto log = set.log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "zkExecute: (7za a \"config-1.2.34.7z\" \"" + set.path("tmp/FLASH0") + "/*\" -xr!.git*) > "
                        "NUL 2>&1"),
              log.end());
    EXPECT_EQ(log.back(), "zkExecute: (MOVE /Y \"config-1.2.34.bin\" \"" + set.path("archive") + "\") > NUL 2>&1");

    // A revision that would lead the archive into another directory is no name.
    set.write("kvxtemplates/BUILD/rev.txt", "release/../../escaped\n");
    const auto refused = set.forge(args);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find("Revision [release/../../escaped] cannot be part of a file name\n"), std::string::npos)
        << refused.out;
    EXPECT_FALSE(set.exists("escaped.bin"));
    EXPECT_FALSE(set.exists("escaped.7z"));
}

TEST(CfgForge, ArchiveFailuresEndTheBuild)
{
    // 7za cannot write the archive: a directory stands in its place, as 7za says.
    {
        TemplateSet set;
        std::filesystem::create_directories(set.path("config/OUTPUT/config.7z"));
        const auto run = set.forge(set.generatorArgs());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out.rfind(kHeader + "  Creating ini file ... \n  Rev=1.2.34\n  Compressing archive ... \n"
                                          "Cannot create archive file [config] from source files [" +
                                    set.path("tmp/FLASH0") + "/*]: ",
                                0),
                  0u)
            << run.out;
        EXPECT_TRUE(run.out.ends_with(" Is a directory\n")) << run.out;
        EXPECT_FALSE(set.exists("config/OUTPUT/config.bin"));
    }
    // An archiver that reports success without making the archive.
    {
        TemplateSet set;
        set.write("fake/7za", "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(set.path("fake/7za"), std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
        const char* pathEnv = std::getenv("PATH");
        const auto run = set.forge(set.generatorArgs(), "kvxtemplates",
                                   {{"PATH", std::string(TOOLS_PATH) + ":" + set.path("fake") + ":" + pathEnv}});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out.substr(run.out.find("  Encrypting")),
                  "  Encrypting archive ... \nCannot encrypt archive file [config]: The system cannot find the file " +
                      set.path("config/OUTPUT/config.7z") + "\n");
        EXPECT_FALSE(set.exists("config/OUTPUT/config.bin"));
    }
}

// A step whose failure would leave the configuration incomplete, wrong or not where
// it was asked for ends the build with exit 1, and no archive that looks complete
// stays behind: not this run's, nor one an earlier run left in the output directory.
TEST(CfgForge, AFailedStepLeavesNoArchive)
{
    const char* pathEnv = std::getenv("PATH");
    struct Case {
        std::string name;
        std::function<void(TemplateSet&)> setUp;
        std::vector<std::string> moreArgs;
        std::vector<testsupport::EnvChange> env;
        std::string message;  // the console's last line
        std::string error;    // what standard error holds
    };
    const Case cases[] = {
        {"an include that inifile cannot open",
         [](TemplateSet& set) {
             set.write("config/INCLUDE/ct.ini", forgetest::kCtIni + "#include nonexistent_file.ini\r\n");
         },
         {}, {}, "Cannot create ini file [@OUT/app.ini]",
         "inifile: cannot open file nonexistent_file.ini: No such file or directory\n"},
        {"no inifile on the search path", [](TemplateSet&) {}, {}, {{"PATH", pathEnv}},
         "Cannot create ini file [@OUT/app.ini]", "'inifile' cannot be run"},
        {"no 7za on the search path", [](TemplateSet&) {}, {}, {{"PATH", TOOLS_PATH}},
         "Cannot create archive file [config] from source files [@ROOTtmp/FLASH0/*]: '7za' cannot be run: No such "
         "file or directory",
         ""},
        {"a rev.txt that cannot be read",
         [](TemplateSet& set) {
             std::filesystem::remove(set.path("kvxtemplates/BUILD/rev.txt"));
             std::filesystem::create_symlink("rev.txt", set.path("kvxtemplates/BUILD/rev.txt"));
         },
         {}, {}, "Cannot open file [@ROOTkvxtemplates/BUILD/rev.txt]: Too many levels of symbolic links", ""},
        {"an empty revision", [](TemplateSet& set) { set.write("kvxtemplates/BUILD/rev.txt", "\r\nsecond line\r\n"); },
         {}, {}, "No revision in file [@ROOTkvxtemplates/BUILD/rev.txt]", ""},
        {"an archive directory whose config.bin is a directory that is not empty",
         [](TemplateSet& set) { set.write("archive/config.bin/kept.txt", "kept\n"); }, {"-d=../archive"}, {},
         "Cannot move archive file [config.bin] to [@ROOTarchive]: Cannot move @OUT/config.bin: Is a directory", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateSet set;
        c.setUp(set);
        set.write("config/OUTPUT/config.bin", "the archive of an earlier run");
        const std::string earlierIni = "[CONFIG]\r\nREVISION=1.0\r\n" + forgetest::kExpanded;
        set.write("config/OUTPUT/app.ini", earlierIni);
        auto args = set.generatorArgs();
        args.insert(args.end(), c.moreArgs.begin(), c.moreArgs.end());
        const auto run = set.forge(args, "kvxtemplates", c.env);
        EXPECT_EQ(run.exitCode, 1);
        std::string message = c.message;
        for (const auto& [mark, path] : {std::pair<std::string, std::string>{"@OUT", set.path("config/OUTPUT")},
                                         {"@ROOT", set.path()}})
            for (size_t at; (at = message.find(mark)) != std::string::npos;)
                message.replace(at, mark.size(), path);
        EXPECT_TRUE(run.out.ends_with("\n" + message + "\n")) << run.out;
        EXPECT_EQ(run.out.find("BUILD COMPLETE"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        for (const char* archive : {"config/OUTPUT/config.bin", "config/OUTPUT/config.7z"})
            EXPECT_FALSE(set.exists(archive)) << archive;
        // Neither an app.ini that misses what inifile did not write: the earlier
        // one stays whole, and no temporary of it.
        if (c.message.starts_with("Cannot create ini") || c.message.starts_with("No revision") ||
            c.message.starts_with("Cannot open file")) {
            EXPECT_EQ(set.read("config/OUTPUT/app.ini"), earlierIni);
            EXPECT_EQ(entries(set.path("config/OUTPUT")), std::vector<std::string>{"app.ini"});
        }
        if (set.exists("archive")) {
            EXPECT_EQ(set.read("archive/config.bin/kept.txt"), "kept\n");
        }
    }
}

TEST(CfgForge, RevisionsFromMercurialSubversionAndGit)
{
    // Mercurial: the latest tag, the distance to it and the revision number.
    {
        TemplateSet set;
        const std::string build = set.path("kvxtemplates/BUILD");
        std::filesystem::remove(build + "/rev.txt");
        tool({"hg", "init"}, build);
        tool({"hg", "--config", "ui.username=test", "commit", "-A", "-m", "templates", "-q"}, build);
        tool({"hg", "--config", "ui.username=test", "tag", "v6.5"}, build);
        set.write("kvxtemplates/BUILD/more.ini", "[MORE]\r\n");
        tool({"hg", "--config", "ui.username=test", "commit", "-A", "-m", "more", "-q"}, build);
        auto args = set.generatorArgs();
        args.push_back("-g");
        const auto run = set.forge(args);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(set.read("kvxtemplates/BUILD/rev.txt"), "v6.5.2.2");
        EXPECT_EQ(set.read("config/OUTPUT/app.ini").substr(0, 30), "[CONFIG]\r\nREVISION=v6.5.2.2\r\n[");
        EXPECT_EQ(set.log()[1],
                  "zkExecute: hg log -r . --template {latesttag}.{latesttagdistance}.{rev} > rev.txt.new");
    }
    // Subversion: the version name, "-" and svnversion's output, without a line end.
    // -g before -gs: the later one counts.
    {
        TemplateSet set;
        const std::string repo = set.path("repo");
        // rev.txt is made by the build, never kept under version control.
        std::filesystem::remove(set.path("kvxtemplates/BUILD/rev.txt"));
        tool({"svnadmin", "create", repo}, set.path());
        tool({"svn", "import", "-q", "-m", "templates", set.path("kvxtemplates/BUILD"), "file://" + repo + "/BUILD"},
             set.path());
        std::filesystem::remove_all(set.path("kvxtemplates/BUILD"));
        tool({"svn", "checkout", "-q", "file://" + repo + "/BUILD", set.path("kvxtemplates/BUILD")}, set.path());
        auto args = set.generatorArgs();
        args.insert(args.end(), {"-g", "-gs", "-v=V6.2"});
        const auto run = set.forge(args);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(set.read("kvxtemplates/BUILD/rev.txt"), "V6.2-1");
        EXPECT_EQ(set.read("config/OUTPUT/app.ini").substr(0, 28), "[CONFIG]\r\nREVISION=V6.2-1\r\n[");
        EXPECT_EQ(set.log()[1], "zkExecute: svnversion -n > rev.txt.new");
    }
    // Git: nothing is run; rev.txt is taken as it stands.
    {
        TemplateSet set;
        auto args = set.generatorArgs();
        args.push_back("-gt");
        const auto run = set.forge(args);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(set.log()[1].rfind("zkExecute: inifile ", 0), 0u);
        EXPECT_EQ(set.read("kvxtemplates/BUILD/rev.txt"), "1.2.34\r\n");
    }
}

// A revision tool that is missing, fails or gives no revision ends the run before
// app.ini, and rev.txt keeps the revision it had.
TEST(CfgForge, ARevisionToolWithoutARevisionEndsTheRun)
{
    struct Case {
        std::string option;
        std::string name;
        std::function<void(TemplateSet&)> setUp;
        bool onPath;
        std::string why;  // @SRC: the source directory
        bool readOnly = false;
    };
    const Case cases[] = {
        {"-gs", "svnversion missing", [](TemplateSet&) {}, false, "svnversion ended with 127"},
        {"-gs", "a broken working copy",
         [](TemplateSet& set) {
             set.write("kvxtemplates/BUILD/.svn/entries", "12\n");
             set.write("kvxtemplates/BUILD/.svn/wc.db", "not a database\n");
         },
         true, "svnversion ended with 1"},
        {"-gs", "a directory not under version control", [](TemplateSet&) {}, true,
         "no revision from svnversion [Unversioned directory]"},
        {"-g", "hg missing", [](TemplateSet&) {}, false, "hg ended with 127"},
        {"-g", "a directory not under version control", [](TemplateSet&) {}, true, "hg ended with 255"},
        // svnversion never runs: the file it would write cannot be made.
        {"-gs", "a read-only source directory", [](TemplateSet&) {}, true,
         "cannot write [@SRC/rev.txt.new]: Read-only file system", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + ", " + c.name);
        TemplateSet set;
        c.setUp(set);
        auto args = set.generatorArgs();
        args.push_back(c.option);
        std::vector<testsupport::EnvChange> env;
        if (!c.onPath)
            env.push_back({"PATH", std::string(TOOLS_PATH)});
        const std::string source = "kvxtemplates/BUILD";
        const auto run = c.readOnly ? forgeOn({source, kReadOnly}, set, args, "kvxtemplates", env)
                                    : set.forge(args, "kvxtemplates", env);
        if (run.exitCode == 77)
            KV3_SKIP("no mount namespace here");
        EXPECT_EQ(run.exitCode, 1);
        std::string why = c.why;
        if (const size_t at = why.find("@SRC"); at != std::string::npos)
            why.replace(at, 4, set.path(source));
        EXPECT_EQ(run.out, kHeader + "Cannot generate revision file [" + set.path(source + "/rev.txt") + "]: " + why +
                               "\n");
        const std::string after = c.readOnly ? source + ".after" : source;
        EXPECT_EQ(set.read(after + "/rev.txt"), "1.2.34\r\n");
        EXPECT_FALSE(set.exists(after + "/rev.txt.new"));
        EXPECT_FALSE(set.exists("config/OUTPUT/app.ini"));
    }
}

// A file put in place of another (COPY /Y of the archive to .bin, its move onto
// another file system) replaces the earlier one only once it is whole: a copy that
// stops half-way, here at the file-size limit as on a full file system, leaves the
// earlier archive as it was, the source in place and nothing else behind.
TEST(CfgForge, AnArchiveReplacesTheEarlierOneOnlyWhenWhole)
{
    const auto shell = makeHostShell();
    struct Case {
        std::string name;
        std::function<int(const std::string&, const std::string&)> put;
        bool sourceStays;
    };
    const Case cases[] = {
        {"COPY /Y",
         [&shell](const std::string& from, const std::string& to) {
             std::string reason;
             return shell->execute(Command::file(Command::COPY_OVER, {from, to}), true, reason);
         },
         true},
        {"a move onto another file system",
         [](const std::string& from, const std::string& to) {
             std::string error;
             return forgefiles::moveAcross(from, to, error) ? 0 : 1;
         },
         false},
    };
    const std::string earlier = "the whole archive of an earlier run";
    const std::string archive(200 * 1024, 'a');
    const auto content = [&](const std::string& text) {
        return text == earlier ? "the earlier archive"
                               : text == archive ? "the new archive" : std::to_string(text.size()) + " bytes";
    };
    for (const Case& c : cases) {
        for (const bool fits : {false, true}) {
            SCOPED_TRACE(c.name + (fits ? ", fits" : ", stops half-way"));
            testsupport::TempDir dir;
            dir.write("OUTPUT/config.bin", archive);
            dir.write("archive/config.bin", earlier);
            rlimit saved{};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
            rlimit small = saved;
            small.rlim_cur = 64 * 1024;
            struct sigaction ignore {}, previous {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGXFSZ, &ignore, &previous);
            if (!fits) {
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            }
            const int rc = c.put(dir.file("OUTPUT/config.bin"), dir.file("archive/config.bin"));
            setrlimit(RLIMIT_FSIZE, &saved);
            sigaction(SIGXFSZ, &previous, nullptr);

            EXPECT_EQ(rc != 0, !fits);
            EXPECT_EQ(content(dir.read("archive/config.bin")), fits ? "the new archive" : "the earlier archive");
            EXPECT_EQ(dir.exists("OUTPUT/config.bin"), !fits || c.sourceStays);
            if (dir.exists("OUTPUT/config.bin")) {
                EXPECT_EQ(content(dir.read("OUTPUT/config.bin")), "the new archive");
            }
            size_t files = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dir.file("archive"))) {
                EXPECT_EQ(entry.path().filename(), "config.bin");
                ++files;
            }
            EXPECT_EQ(files, 1u);
        }
    }
}

// On a full disk a file the build replaces stays as it was, no temporary of it is
// left, and the message tells the system's reason.
TEST(CfgForge, AFullDiskKeepsTheEarlierFilesAndSaysWhy)
{
    const std::string earlierIni = "[CONFIG]\r\nREVISION=1.0\r\n" + forgetest::kExpanded;
    struct Case {
        std::string name;
        std::string full;  // the directory on a full file system
        std::string file;  // its file that stays as it was; empty: none
        std::string content;
        std::string message;  // @ROOT: the root
        bool release = false;  // -x, run in the templates' BUILD directory
        std::string prepare = kFill;
        size_t flashFile = 0;  // a file of this many bytes among the flash directory's
    };
    const Case cases[] = {
        {"the move onto another file system", "archive", "config.bin", "the archive of an earlier run",
         "Cannot move archive file [config.bin] to [@ROOTarchive]: Cannot write file @ROOTarchive/config.bin (No "
         "space left on device)"},
        {"app.ini", "config/OUTPUT", "app.ini", earlierIni,
         "Cannot write file [@ROOTconfig/OUTPUT/app.ini]: No space left on device"},
        {"the copies into the staging directory", "tmp", "", "",
         "Cannot copy [@ROOTkvxtemplates/LINUX/*] to [@ROOTtmp/FLASH0]: Cannot copy @ROOTkvxtemplates/LINUX/"},
        {"the release archive", "kvxtemplates/RELEASES", "config-1.2.34.7z", "the release of an earlier run",
         "Cannot create release archive [@ROOTkvxtemplates/RELEASES/config-1.2.34.7z] from directories [BUILD "
         "FLASH0 LINUX] of [@ROOTkvxtemplates]: ",
         true},
        // Room for part of a file: the copy stops half-way.
        {"a copy that fills the staging directory", "tmp", "", "",
         "Cannot copy [@ROOTkvxtemplates/LINUX/*] to [@ROOTtmp/FLASH0]: Cannot copy @ROOTkvxtemplates/LINUX/", false,
         kFill + "truncate -s -32K \"$d/fill\";", 128 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateSet set;
        std::filesystem::create_directories(set.path(c.full));
        if (!c.file.empty())
            set.write(c.full + "/" + c.file, c.content);
        if (c.flashFile > 0)
            set.write("kvxtemplates/LINUX/flash.img", std::string(c.flashFile, '\0'));
        auto args = set.generatorArgs();
        args.push_back("-d=../archive");
        if (c.release)
            args = {"-s=.", "-f=../LINUX", "-i=../../config/INCLUDE", "-o=../../config/OUTPUT", "-c=config", "-x"};
        std::filesystem::create_directories(set.path("archive"));
        const auto run = forgeOn({c.full, c.prepare}, set, args, c.release ? "kvxtemplates/BUILD" : "kvxtemplates");
        if (run.exitCode == 77)
            KV3_SKIP("no mount namespace here");
        EXPECT_EQ(run.exitCode, 1);
        std::string message = c.message;
        for (size_t at; (at = message.find("@ROOT")) != std::string::npos;)
            message.replace(at, 5, set.path());
        const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
        EXPECT_EQ(last.rfind(message, 0), 0u) << run.out;
        EXPECT_NE(last.find("No space left on device"), std::string::npos) << run.out;
        if (!c.file.empty()) {
            EXPECT_EQ(set.read(c.full + ".after/" + c.file), c.content);
            EXPECT_EQ(entries(set.path(c.full + ".after")), std::vector<std::string>{c.file});
        }
    }
}

// -x that fails leaves the earlier release archive and the -d= directory as they
// were: the move into that directory comes after it.
TEST(CfgForge, AFailingReleaseArchiveChangesNoEarlierFile)
{
    TemplateSet set;
    set.write("kvxtemplates/RELEASES/old.ini", "[OLD]\r\n");
    tool({"7za", "a", "config-1.2.34.7z", "old.ini"}, set.path("kvxtemplates/RELEASES"));
    std::filesystem::remove(set.path("kvxtemplates/RELEASES/old.ini"));
    const std::string earlierRelease = set.read("kvxtemplates/RELEASES/config-1.2.34.7z");
    set.write("archive/config.bin", "the archive of an earlier run");
    std::filesystem::remove_all(set.path("kvxtemplates/FLASH0"));  // 7za cannot pack it whole

    const auto run = set.forge({"-s=.", "-f=../LINUX", "-i=../../config/INCLUDE", "-o=../../config/OUTPUT",
                                "-c=config", "-x", "-d=../../archive"},
                               "kvxtemplates/BUILD");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("\nCannot create release archive ["), std::string::npos) << run.out;
    EXPECT_EQ(set.read("kvxtemplates/RELEASES/config-1.2.34.7z"), earlierRelease);
    EXPECT_EQ(entries(set.path("kvxtemplates/RELEASES")), std::vector<std::string>{"config-1.2.34.7z"});
    EXPECT_EQ(set.read("archive/config.bin"), "the archive of an earlier run");
    EXPECT_EQ(entries(set.path("archive")), std::vector<std::string>{"config.bin"});
    EXPECT_EQ(set.log().back().find("MOVE"), std::string::npos) << set.log().back();
}

// A run killed half-way (here while inifile writes app.ini) leaves the earlier
// app.ini whole, and holds no lock: the next run into its output and staging
// directories goes on at once (the lock file left is no one's). That run deletes
// the temporaries that killed runs left in a directory of the files it replaces
// there, and nothing else.
TEST(CfgForge, AKilledRunLeavesTheEarlierFilesAndTheNextRunItsTemporaries)
{
    TemplateSet set;
    const std::string earlierIni = "[CONFIG]\r\nREVISION=1.0\r\n" + forgetest::kExpanded;
    set.write("config/OUTPUT/app.ini", earlierIni);
    set.write("fake/inifile", "#!/bin/sh\nprintf '[DATABASES]\\r\\n'\nkill -9 $PPID\n");
    std::filesystem::permissions(set.path("fake/inifile"), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    const char* pathEnv = std::getenv("PATH");
    const auto killed = set.forge(set.generatorArgs(), "kvxtemplates",
                                  {{"PATH", set.path("fake") + ":" + TOOLS_PATH + ":" + pathEnv}});
    EXPECT_EQ(killed.exitCode, -1) << killed.out << killed.err;
    EXPECT_EQ(set.read("config/OUTPUT/app.ini"), earlierIni);
    const auto left = entries(set.path("config/OUTPUT"));
    EXPECT_EQ(left.size(), 2u);
    EXPECT_EQ(left.front().rfind(".app.ini~kv3tmp.", 0), 0u) << left.front();

    // What killed copies, moves and release archives leave, and names of users'
    // files that are not exactly of a temporary's shape.
    for (const char* name : {"config/OUTPUT/.config.bin~kv3tmp.Ab12Cd", "archive/.config.bin~kv3tmp.Zy98Xw",
                             "kvxtemplates/RELEASES/.config-1.2.34.7z~kv3tmp.Qq11Ww"})
        set.write(name, "half a file");
    const std::vector<std::string> others = {".config.bin.Ab12Cd", ".config.bin.abcdef", ".config.bin.keep",
                                             ".config.bin~kv3tmp.Ab12Cd7", "config.bin~kv3tmp.Ab12Cd"};
    for (const std::string& name : others)
        set.write("archive/" + name, "not a temporary");
    for (const char* name : {".app.ini.backup", ".other.ini~kv3tmp.Ab12Cd"})
        set.write(std::string("config/OUTPUT/") + name, "not a temporary");

    const auto run = set.forge({"-s=.", "-f=../LINUX", "-i=../../config/INCLUDE", "-o=../../config/OUTPUT",
                                "-a=" + set.configPath("ADDITIONAL"), "-c=config", "-x", "-d=../../archive"},
                               "kvxtemplates/BUILD");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Waiting"), std::string::npos) << run.out;
    EXPECT_TRUE(set.exists("tmp/FLASH0.lock"));
    EXPECT_EQ(set.read("config/OUTPUT/app.ini"), "[CONFIG]\r\nREVISION=1.2.34\r\n" + forgetest::kExpanded);
    EXPECT_EQ(entries(set.path("config/OUTPUT")),
              (std::vector<std::string>{".app.ini.backup", ".other.ini~kv3tmp.Ab12Cd", "app.ini"}));
    std::vector<std::string> archive = others;
    archive.push_back("config.bin");
    std::sort(archive.begin(), archive.end());
    EXPECT_EQ(entries(set.path("archive")), archive);
    EXPECT_EQ(archiveListing(set.path("archive/config.bin")).size(), 6u);
    EXPECT_EQ(entries(set.path("kvxtemplates/RELEASES")), std::vector<std::string>{"config-1.2.34.7z"});
}

// A stand-in tool in the set's fake/ that can hold up the run: its shell function
// "hold" marks the set's "held" and waits (up to 5 minutes) for the set's "go".
void writeHoldingTool(const TemplateSet& set, const std::string& name, const std::string& body)
{
    set.write("fake/" + name, "#!/bin/sh\n"
                              "hold() {\n"
                              "    : > \"$FORGE_HELD\"\n"
                              "    i=0; while [ ! -e \"$FORGE_GO\" ] && [ $i -lt 6000 ]; do\n"
                              "        sleep 0.05; i=$((i + 1))\n"
                              "    done\n"
                              "}\n" +
                                  body);
    std::filesystem::permissions(set.path("fake/" + name), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
}

// The environment of a run whose tools are the set's fake/ first, then path.
testsupport::Environment holdingEnvironment(const TemplateSet& set, const std::string& path)
{
    return {{"PATH", set.path("fake") + ":" + path}, {"FORGE_HELD", set.path("held")}, {"FORGE_GO", set.path("go")}};
}

// Starts cfgforge in the set's templates directory, with the set's own temporary
// directory and log unless env says otherwise, its output read as it comes; with a
// wrapper, as its last arguments.
bool startForge(testsupport::ChildProcess& process, const TemplateSet& set, const std::vector<std::string>& args,
                const testsupport::Environment& env, const std::string& in = "kvxtemplates",
                const std::vector<std::string>& wrapper = {})
{
    testsupport::Environment all = {{"PATH", std::string(TOOLS_PATH) + ":" + std::getenv("PATH")},
                                    {"TMPDIR", set.path("tmp")},
                                    {"ZK_LOG", set.path("zk.log")},
                                    {"HOME", set.path("home")}};
    all.insert(all.end(), env.begin(), env.end());
    std::vector<std::string> argv = {"-c", "cd \"$0\" && exec \"$@\"", set.path(in)};
    argv.insert(argv.end(), wrapper.begin(), wrapper.end());
    argv.push_back(CFGFORGE_PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    return process.start("/bin/sh", argv, all);
}

// A build that would write where another run writes (the same output directory, or
// the staging directory of a temporary directory they share) says that it waits,
// and waits until that run has ended, touching nothing there meanwhile. The
// earlier run, held up here in its inifile, keeps its app.ini temporary locked: a
// clean-up of the output directory does not take it for one that a killed run left.
TEST(CfgForge, ABuildWaitsForTheRunThatWritesWhereItWrites)
{
    for (const bool sharedOutput : {true, false}) {
        SCOPED_TRACE(sharedOutput ? "one output directory" : "one temporary directory");
        TemplateSet first;
        TemplateSet second;
        second.write("kvxtemplates/BUILD/rev.txt", "2.0.0\r\n");
        writeHoldingTool(first, "inifile", "hold\nPATH=" TOOLS_PATH ":$PATH exec inifile \"$@\"\n");
        testsupport::ChildProcess held;
        ASSERT_TRUE(startForge(held, first, first.generatorArgs(),
                               holdingEnvironment(first, std::string(TOOLS_PATH) + ":" + std::getenv("PATH"))));
        ASSERT_TRUE(testsupport::waitUntil([&first] { return first.exists("held"); }, 60000)) << held.output();

        const std::string out = first.path("config/OUTPUT");
        textfile::removeLeftTemporaries(out, "app.ini");
        const auto temporary = entries(out);
        EXPECT_TRUE(temporary.size() == 1 && temporary[0].starts_with(".app.ini~kv3tmp."))
            << testing::PrintToString(temporary);
        first.write("tmp/FLASH0/marker.txt", "staged while the first run builds\n");

        auto args = second.generatorArgs();
        testsupport::Environment env;
        std::string place;
        if (sharedOutput) {
            args[4] = "-o=" + out;
            place = out;
        } else {
            env.emplace_back("TMPDIR", first.path("tmp"));
            place = first.path("tmp/FLASH0");
        }
        testsupport::ChildProcess waiting;
        ASSERT_TRUE(startForge(waiting, second, args, env));
        const std::string told = "  Waiting for another build into [" + place + "] ... \n";
        EXPECT_TRUE(waiting.waitFor(told, 60000)) << waiting.output();
        EXPECT_EQ(entries(out), temporary);
        EXPECT_TRUE(first.exists("tmp/FLASH0/marker.txt"));

        first.write("go", "");
        EXPECT_EQ(held.wait(60000), 0) << held.output();
        EXPECT_EQ(waiting.wait(60000), 0) << waiting.output();
        EXPECT_EQ(waiting.output(), kHeader + told +
                                        "  Creating ini file ... \n"
                                        "  Rev=2.0.0\n"
                                        "  Compressing archive ... \n"
                                        "  Encrypting archive ... \n"
                                        "\nBUILD COMPLETE\n");
        const std::vector<std::string> built = {"MBMAP1.csv", "app.ini",    "dbsave.txt",
                                                "kvxconfig.prj", "master.ini", "startup"};
        if (sharedOutput) {
            // What the output directory holds is the later build, whole.
            EXPECT_EQ(entries(out), (std::vector<std::string>{"app.ini", "config.bin"}));
            EXPECT_EQ(first.read("config/OUTPUT/app.ini"), "[CONFIG]\r\nREVISION=2.0.0\r\n" + forgetest::kExpanded);
            EXPECT_EQ(archiveListing(out + "/config.bin"), built);
        } else {
            // The first run packed the staging directory it made; the second made its own after it.
            auto marked = built;
            marked.push_back("marker.txt");
            std::sort(marked.begin(), marked.end());
            EXPECT_EQ(archiveListing(out + "/config.bin"), marked);
            EXPECT_EQ(archiveListing(second.path("config/OUTPUT/config.bin")), built);
        }
    }
}

// A drop directory (d-wx-wx-wx, root's): other users may make, replace and delete
// files there, but not list it.
std::string makeDropDirectory(const TemplateSet& set)
{
    const std::string drop = set.path("drop");
    std::filesystem::create_directory(drop);
    std::filesystem::permissions(drop, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec |
                                           std::filesystem::perms::group_write | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_write | std::filesystem::perms::others_exec);
    return drop;
}

// What runs cfgforge as user, in the group of the same number and no other (for
// root, the test's own user: nothing), once the set is given to that user; nullopt
// where that user cannot run this build's cfgforge from the set. The build's
// cfgforge runs from a copy in the set's bin/, and its tools are found there last
// on the search path: the build tree may lie where only root reaches it.
std::optional<std::vector<std::string>> runAs(uid_t user, const TemplateSet& set)
{
    // Others reach the set's directories, such as its drop directory.
    std::filesystem::permissions(set.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    if (user == 0)
        return std::vector<std::string>{};
    const std::string bin = set.path("bin");
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(CFGFORGE_PROGRAM, bin + "/cfgforge", std::filesystem::copy_options::overwrite_existing);
    std::istringstream tools(TOOLS_PATH);
    for (std::string dir; std::getline(tools, dir, ':');)
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file() && access(entry.path().c_str(), X_OK) == 0)
                std::filesystem::copy_file(entry.path(), bin + "/" + entry.path().filename().string(),
                                           std::filesystem::copy_options::overwrite_existing);
    // Its first argument, the build's own cfgforge, gives way to the copy.
    set.write("bin/as-user",
              "#!/bin/sh\nhere=$(dirname \"$0\")\nshift\nPATH=\"$PATH:$here\" exec \"$here/cfgforge\" \"$@\"\n");
    std::filesystem::permissions(bin + "/as-user", std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
    const std::string id = std::to_string(user);
    tool({"chown", "-R", id + ":" + id, set.path()}, set.path());
    const std::vector<std::string> wrapper = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                              bin + "/as-user"};
    const auto probe = set.forge({"-?"}, "kvxtemplates", {}, wrapper);
    if (probe.out != cfgforge::usageText())
        return std::nullopt;
    return wrapper;
}

// A user who may write into the archive directory but not list it (a drop
// directory) gets the archive there, as one that may list it; one who may do
// neither is refused before anything is built.
TEST(CfgForge, AnArchiveDirectoryThatMayBeWrittenButNotListedTakesTheArchive)
{
    if (geteuid() != 0)
        KV3_SKIP("only the superuser runs a build as another user");
    struct Case {
        std::string name;
        bool searchOnly;  // d--x--x--x: no user but root may write there
        bool rootsLock;   // a lock file that root made is there
    };
    const Case cases[] = {
        {"a drop directory", false, false},
        {"a drop directory with root's lock file", false, true},
        {"a directory that may only be searched", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateSet set;
        const auto asNobody = runAs(65534, set);
        if (!asNobody)
            KV3_SKIP("user 65534 cannot run this build's cfgforge here");
        const std::string drop = makeDropDirectory(set);
        const std::string lockFile = drop + "/" + directoryLockName;
        if (c.rootsLock) {
            set.write("drop/" + std::string(directoryLockName), "");
            std::filesystem::permissions(lockFile, std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
        }
        if (c.searchOnly)
            std::filesystem::permissions(drop, std::filesystem::perms::owner_exec |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
        auto args = set.generatorArgs();
        args.push_back("-d=../drop");
        const auto run = set.forge(args, "kvxtemplates", {}, *asNobody);
        if (c.searchOnly) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.out, kHeader + "Cannot lock directory [" + drop + "]: Permission denied\n");
            EXPECT_FALSE(set.exists("config/OUTPUT/app.ini"));
            EXPECT_TRUE(entries(drop).empty());
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(run.out.ends_with("\nBUILD COMPLETE\n")) << run.out;
        EXPECT_EQ(entries(drop), (std::vector<std::string>{directoryLockName, "config.bin"}));
        EXPECT_EQ(archiveListing(drop + "/config.bin").size(), 6u);
        // Every user who may write there can take the lock file.
        struct stat st {};
        ASSERT_EQ(stat(lockFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.rootsLock ? 0u : 65534u);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
}

// Runs into one directory that some may write into but not list (a drop
// directory, their archive directory) take turns, whoever runs them: one that may
// list it and one that may not, either first, and two users who may not. The
// first, held up in its inifile, holds the directory from its start; the second
// says that it waits, and its archive is the one the directory keeps.
TEST(CfgForge, RunsIntoADirectoryThatSomeMayWriteButNotListTakeTurns)
{
    if (geteuid() != 0)
        KV3_SKIP("only the superuser runs a build as another user");
    const std::pair<uid_t, uid_t> cases[] = {{65534, 0}, {0, 65534}, {65534, 65533}};
    for (const auto& [firstUser, secondUser] : cases) {
        SCOPED_TRACE("user " + std::to_string(firstUser) + ", then user " + std::to_string(secondUser));
        const TemplateSet sets[2];
        sets[1].write("kvxtemplates/BUILD/rev.txt", "2.0.0\r\n");
        // The tools as runAs gives them to another user, last.
        const std::string realPath = std::string(TOOLS_PATH) + ":" + std::getenv("PATH") + ":" + sets[0].path("bin");
        writeHoldingTool(sets[0], "inifile", "hold\nPATH='" + realPath + "' exec inifile \"$@\"\n");
        const auto first = runAs(firstUser, sets[0]);
        const auto second = runAs(secondUser, sets[1]);
        if (!first || !second)
            KV3_SKIP("another user cannot run this build's cfgforge here");
        const std::string drop = makeDropDirectory(sets[0]);

        auto args = sets[0].generatorArgs();
        args.push_back("-d=" + drop);
        testsupport::ChildProcess held;
        ASSERT_TRUE(startForge(held, sets[0], args, holdingEnvironment(sets[0], realPath), "kvxtemplates", *first));
        ASSERT_TRUE(testsupport::waitUntil([&sets] { return sets[0].exists("held"); }, 60000)) << held.output();

        args = sets[1].generatorArgs();
        args.push_back("-d=" + drop);
        testsupport::ChildProcess waiting;
        ASSERT_TRUE(startForge(waiting, sets[1], args, {}, "kvxtemplates", *second));
        const std::string told = "  Waiting for another build into [" + drop + "] ... \n";
        EXPECT_TRUE(waiting.waitFor(told, 60000)) << waiting.output();
        EXPECT_FALSE(std::filesystem::exists(drop + "/config.bin"));

        sets[0].write("go", "");
        EXPECT_EQ(held.wait(60000), 0) << held.output();
        EXPECT_EQ(waiting.wait(60000), 0) << waiting.output();
        EXPECT_TRUE(waiting.output().ends_with("\nBUILD COMPLETE\n")) << waiting.output();
        EXPECT_EQ(runProgram({"7za", "e", "-so", drop + "/config.bin", "app.ini"}).out,
                  "[CONFIG]\r\nREVISION=2.0.0\r\n" + forgetest::kExpanded);
        EXPECT_EQ(entries(drop), (std::vector<std::string>{directoryLockName, "config.bin"}));
    }
}

// A build from the templates of tree that writes into them: a revision file with
// -g (run in the templates directory) or a release archive with -x (run in BUILD);
// its configuration, output included, is own's.
std::vector<std::string> treeBuildArgs(bool mercurial, const TemplateSet& own)
{
    const std::string include = "-i=" + own.configPath("INCLUDE");
    const std::string output = "-o=" + own.configPath("OUTPUT");
    if (mercurial)
        return {"-s=BUILD", "-f=LINUX", include, output, "-c=config", "-g"};
    return {"-s=.", "-f=../LINUX", include, output, "-c=config", "-x"};
}

const char* treeBuildDir(bool mercurial)
{
    return mercurial ? "kvxtemplates" : "kvxtemplates/BUILD";
}

// The templates' BUILD as a Mercurial working directory of one revision, null.1.0,
// without rev.txt.
void makeMercurialSource(const TemplateSet& set)
{
    const std::string build = set.path("kvxtemplates/BUILD");
    std::filesystem::remove(build + "/rev.txt");
    tool({"hg", "init"}, build);
    tool({"hg", "--config", "ui.username=test", "commit", "-A", "-m", "templates", "-q"}, build);
}

// A build that would write into a tree where another run writes (the release
// archive of one template tree, -x; the revision file of one source tree, -g) says
// that it waits, and waits until that run has ended, touching nothing there
// meanwhile: the earlier run, held up here once its tool has written, finds what
// the tool wrote where it was.
TEST(CfgForge, ABuildWaitsForTheRunThatWritesInItsTree)
{
    struct Case {
        std::string name;
        bool mercurial;  // -g in the templates directory; else -x in BUILD
        std::string tree;  // the directory that both write into
        std::string toolDir;  // where the first run's tool writes, before the hold
        std::string written;  // the start of the name it writes
    };
    const Case cases[] = {
        {"-x from one template tree", false, "kvxtemplates", "kvxtemplates/RELEASES", ".config-1.2.34.7z~kv3tmp."},
        {"-g from one source tree", true, "kvxtemplates/BUILD", "kvxtemplates/BUILD", "rev.txt.new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemplateSet sets[2];
        const TemplateSet& tree = sets[0];
        if (c.mercurial)
            makeMercurialSource(tree);
        // The first run's revision tool, or 7za making its release archive, holds
        // up the run once it has done its work.
        const std::string realPath = std::string(TOOLS_PATH) + ":" + std::getenv("PATH");
        const std::string held = c.mercurial ? "hg" : "7za";
        writeHoldingTool(tree, held,
                         "PATH='" + realPath + "'\n" + held + " \"$@\"; rc=$?\n" +
                             (c.mercurial ? "" : "case \"$*\" in *-t7z*) ;; *) exit $rc ;; esac\n") +
                             "hold\nexit $rc\n");
        const std::string in = treeBuildDir(c.mercurial);
        testsupport::ChildProcess first;
        ASSERT_TRUE(startForge(first, tree, treeBuildArgs(c.mercurial, tree), holdingEnvironment(tree, realPath), in));
        ASSERT_TRUE(testsupport::waitUntil([&tree] { return tree.exists("held"); }, 60000)) << first.output();
        const auto written = [&] {
            std::vector<std::string> names;
            for (const std::string& name : entries(tree.path(c.toolDir)))
                if (name.starts_with(c.written))
                    names.push_back(name);
            return names;
        };
        const auto before = written();
        ASSERT_EQ(before.size(), 1u);

        testsupport::ChildProcess second;
        ASSERT_TRUE(
            startForge(second, tree, treeBuildArgs(c.mercurial, sets[1]), {{"TMPDIR", sets[1].path("tmp")}}, in));
        // A release waits at the first directory of the tree it finds locked.
        const std::string told = "  Waiting for another build into [" + tree.path(c.tree) +
                                 (c.mercurial ? "] ... \n" : "");
        EXPECT_TRUE(second.waitFor(told, 60000)) << second.output();
        EXPECT_EQ(written(), before);

        tree.write("go", "");
        EXPECT_EQ(first.wait(60000), 0) << first.output();
        EXPECT_EQ(second.wait(60000), 0) << second.output();
        EXPECT_TRUE(written().empty());
        const std::string revision = c.mercurial ? "null.1.0" : "1.2.34";
        for (const TemplateSet& set : sets)
            EXPECT_EQ(set.read("config/OUTPUT/app.ini"),
                      "[CONFIG]\r\nREVISION=" + revision + "\r\n" + forgetest::kExpanded);
        if (c.mercurial)
            EXPECT_EQ(tree.read("kvxtemplates/BUILD/rev.txt"), revision);
        else
            EXPECT_EQ(entries(tree.path(c.toolDir)), std::vector<std::string>{"config-1.2.34.7z"});
    }
}

// Two builds started at once into one output directory, each from templates of its
// own, with a temporary directory each or one they share: both complete, and the
// output directory holds one build whole (app.ini, and config.bin of that app.ini
// and that build's files) and nothing else.
TEST(CfgForge, TwoBuildsAtOnceIntoOneOutputDirectoryLeaveOneWholeBuild)
{
    for (const bool sharedTemp : {false, true}) {
        SCOPED_TRACE(sharedTemp ? "one temporary directory" : "a temporary directory each");
        const TemplateSet sets[2];
        sets[1].write("kvxtemplates/BUILD/rev.txt", "2.0.0\r\n");
        const char* const own[2] = {"first.txt", "second.txt"};
        for (int i = 0; i < 2; ++i)
            sets[i].write(std::string("kvxtemplates/LINUX/") + own[i], "this build's\n");
        const std::string out = sets[0].path("config/OUTPUT");
        for (int pair = 0; pair < 12; ++pair) {
            SCOPED_TRACE("pair " + std::to_string(pair));
            testsupport::ProgramRun runs[2];
            std::vector<std::thread> builds;
            for (int i = 0; i < 2; ++i) {
                builds.emplace_back([&, i] {
                    auto args = sets[i].generatorArgs();
                    args[4] = "-o=" + out;
                    runs[i] = sets[i].forge(args, "kvxtemplates",
                                            {{"TMPDIR", sets[sharedTemp ? 0 : i].path("tmp")}});
                });
            }
            for (std::thread& build : builds)
                build.join();
            for (const auto& run : runs) {
                EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
                EXPECT_TRUE(run.out.ends_with("\nBUILD COMPLETE\n")) << run.out;
            }
            ASSERT_EQ(entries(out), (std::vector<std::string>{"app.ini", "config.bin"}));
            const std::string ini = sets[0].read("config/OUTPUT/app.ini");
            const int last = ini.find("REVISION=2.0.0\r\n") != std::string::npos ? 1 : 0;
            EXPECT_EQ(ini, "[CONFIG]\r\nREVISION=" + std::string(last ? "2.0.0" : "1.2.34") + "\r\n" +
                               forgetest::kExpanded);
            EXPECT_EQ(runProgram({"7za", "e", "-so", out + "/config.bin", "app.ini"}).out, ini);
            std::vector<std::string> built = {"MBMAP1.csv", "app.ini",    "dbsave.txt",
                                              "kvxconfig.prj", "master.ini", "startup", own[last]};
            std::sort(built.begin(), built.end());
            EXPECT_EQ(archiveListing(out + "/config.bin"), built);
        }
    }
}

// Two builds started at once from one tree that both write into, each into an
// output directory and with a temporary directory of its own: the release archive
// of one template tree (-x), the revision file of one source tree (-g). Both
// complete, each with its whole configuration, and the tree holds the one file
// both made whole and nothing of either's half-way.
TEST(CfgForge, TwoBuildsAtOnceFromOneTreeBothComplete)
{
    struct Case {
        std::string name;
        bool mercurial;  // -g in the templates directory; else -x in BUILD
        std::string shared;  // the directory of the tree that both write into
    };
    const Case cases[] = {
        {"-x from one template tree", false, "kvxtemplates/RELEASES"},
        {"-g from one source tree", true, "kvxtemplates/BUILD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemplateSet sets[2];
        const TemplateSet& tree = sets[0];
        std::vector<std::string> shared = {"config-1.2.34.7z"};
        const std::string revision = c.mercurial ? "null.1.0" : "1.2.34";
        if (c.mercurial) {
            makeMercurialSource(tree);
            shared = entries(tree.path(c.shared));
            shared.push_back("rev.txt");
            std::sort(shared.begin(), shared.end());
        }
        // The builds of a pair take turns: three pairs (each failed before the
        // turns) take a third of the time eight did, which on a loaded machine ran
        // past the two minutes a case is given.
        for (int pair = 0; pair < 3; ++pair) {
            SCOPED_TRACE("pair " + std::to_string(pair));
            testsupport::ProgramRun runs[2];
            std::vector<std::thread> builds;
            for (int i = 0; i < 2; ++i)
                builds.emplace_back([&, i] {
                    runs[i] = tree.forge(treeBuildArgs(c.mercurial, sets[i]), treeBuildDir(c.mercurial),
                                         {{"TMPDIR", sets[i].path("tmp")}});
                });
            for (std::thread& build : builds)
                build.join();
            const std::string ini = "[CONFIG]\r\nREVISION=" + revision + "\r\n" + forgetest::kExpanded;
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(runs[i].exitCode, 0) << runs[i].out << runs[i].err;
                EXPECT_TRUE(runs[i].out.ends_with("\nBUILD COMPLETE\n")) << runs[i].out;
                EXPECT_EQ(sets[i].read("config/OUTPUT/app.ini"), ini);
                EXPECT_EQ(runProgram({"7za", "e", "-so", sets[i].configPath("OUTPUT/config.bin"), "app.ini"}).out, ini);
            }
            EXPECT_EQ(entries(tree.path(c.shared)), shared);
            if (c.mercurial)
                EXPECT_EQ(tree.read("kvxtemplates/BUILD/rev.txt"), revision);
            else
                EXPECT_EQ(runProgram({"7za", "t", tree.path(c.shared + "/" + shared[0])}).exitCode, 0);
        }
    }
}

// A release (-x in BUILD) and a revision build (-g of BUILD) from one tree: the
// revision build waits while the release packs BUILD, and the release's name is the
// revision of the rev.txt it packs. Held up before its packing, the release would
// otherwise pack the revision build's new rev.txt under its old name.
TEST(CfgForge, AReleaseAndARevisionBuildFromOneTreeTakeTurns)
{
    const TemplateSet sets[2];
    const TemplateSet& tree = sets[0];
    makeMercurialSource(tree);
    tree.write("kvxtemplates/BUILD/rev.txt", "1.2.34\r\n");
    const std::string realPath = std::string(TOOLS_PATH) + ":" + std::getenv("PATH");
    writeHoldingTool(tree, "7za", "case \"$*\" in *-t7z*) hold ;; esac\nPATH='" + realPath + "' exec 7za \"$@\"\n");
    testsupport::ChildProcess release;
    ASSERT_TRUE(
        startForge(release, tree, treeBuildArgs(false, tree), holdingEnvironment(tree, realPath), treeBuildDir(false)));
    ASSERT_TRUE(testsupport::waitUntil([&tree] { return tree.exists("held"); }, 60000)) << release.output();

    testsupport::ChildProcess revision;
    ASSERT_TRUE(startForge(revision, tree, treeBuildArgs(true, sets[1]), {{"TMPDIR", sets[1].path("tmp")}},
                           treeBuildDir(true)));
    const std::string told = "  Waiting for another build into [" + tree.path("kvxtemplates/BUILD") + "] ... \n";
    revision.waitUntil([&told](const std::string& out) {
        return out.find(told) != std::string::npos || out.find("BUILD COMPLETE") != std::string::npos;
    }, 60000);
    EXPECT_NE(revision.output().find(told), std::string::npos) << revision.output();
    EXPECT_EQ(tree.read("kvxtemplates/BUILD/rev.txt"), "1.2.34\r\n");

    tree.write("go", "");
    EXPECT_EQ(release.wait(60000), 0) << release.output();
    EXPECT_EQ(revision.wait(60000), 0) << revision.output();
    EXPECT_EQ(entries(tree.path("kvxtemplates/RELEASES")), std::vector<std::string>{"config-1.2.34.7z"});
    const std::string archive = tree.path("kvxtemplates/RELEASES/config-1.2.34.7z");
    EXPECT_EQ(runProgram({"7za", "e", "-so", archive, "BUILD/rev.txt"}).out, "1.2.34\r\n");
    EXPECT_EQ(runProgram({"7za", "l", "-ba", archive, "BUILD/rev.txt.new"}).out, "");
    EXPECT_EQ(tree.read("kvxtemplates/BUILD/rev.txt"), "null.1.0");
}

// A release and a revision build started together from one tree, round after round
// with a new revision of the source each time: each release archive holds the
// rev.txt whose revision names it, and nothing of the revision build's half-way.
TEST(CfgForge, AReleaseAndARevisionBuildStartedTogetherAgree)
{
    const TemplateSet sets[2];
    const TemplateSet& tree = sets[0];
    makeMercurialSource(tree);
    tree.write("kvxtemplates/BUILD/rev.txt", "1.2.34\r\n");
    const std::string build = tree.path("kvxtemplates/BUILD");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        tree.write("kvxtemplates/BUILD/round.txt", std::to_string(round) + "\n");
        tool({"hg", "--config", "ui.username=test", "commit", "-A", "-m", "round", "-q"}, build);
        testsupport::ProgramRun runs[2];
        std::vector<std::thread> builds;
        for (int i = 0; i < 2; ++i)
            builds.emplace_back([&, i] {
                const bool mercurial = i == 1;
                runs[i] = tree.forge(treeBuildArgs(mercurial, sets[i]), treeBuildDir(mercurial),
                                     {{"TMPDIR", sets[i].path("tmp")}});
            });
        for (std::thread& b : builds)
            b.join();
        for (const auto& run : runs)
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    }
    for (const std::string& name : entries(tree.path("kvxtemplates/RELEASES"))) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(name.starts_with("config-") && name.ends_with(".7z"));
        const std::string archive = tree.path("kvxtemplates/RELEASES/" + name);
        const std::string revision = name.substr(7, name.size() - 10);
        const std::string packed = runProgram({"7za", "e", "-so", archive, "BUILD/rev.txt"}).out;
        EXPECT_TRUE(packed == revision || packed == revision + "\r\n") << packed;
        EXPECT_EQ(runProgram({"7za", "l", "-ba", archive, "BUILD/rev.txt.new"}).out, "");
    }
}

// One directory named by two paths (a bind mount in a mount namespace of the run's
// own): a revision build whose output directory is its source directory by a
// second path locks it once, and completes, where it would wait for itself.
TEST(CfgForge, ADirectoryNamedByTwoPathsIsLockedOnce)
{
    const TemplateSet set;
    makeMercurialSource(set);
    std::filesystem::create_directories(set.path("bound"));
    const std::string build = set.path("kvxtemplates/BUILD");
    const std::string bind = "if [ \"$(id -u)\" -ne 0 ]; then exit 77; fi;"
                             " mount --bind \"$1\" \"$2\" || exit 91; shift 2; exec \"$@\"";
    // The run is ended after a minute: without the mend it waits for ever.
    const auto run = set.forge({"-s=BUILD", "-f=LINUX", "-i=../config/INCLUDE", "-o=" + set.path("bound"),
                                "-c=config", "-g"},
                               "kvxtemplates", {},
                               {"timeout", "60", "unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                bind, "sh", build, set.path("bound")});
    ASSERT_NE(run.exitCode, 77) << "this test needs root, as CI runs it";
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with("\nBUILD COMPLETE\n")) << run.out;
    EXPECT_EQ(run.out.find("Waiting"), std::string::npos) << run.out;
    EXPECT_EQ(set.read("kvxtemplates/BUILD/app.ini"), "[CONFIG]\r\nREVISION=null.1.0\r\n" + forgetest::kExpanded);
}

// A loopback port that accepts connections, or one that nobody listens on.
class Port {
public:
    explicit Port(bool listening)
    {
        if (!listening) {
            port_ = testsupport::freeLoopbackPort(SOCK_STREAM);
            return;
        }
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(listen(fd_, 16), 0);
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~Port()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    std::string text() const { return std::to_string(port_); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST(CfgForge, HostTestOnTheSshPort)
{
    // A host that answers: the archive comes from LINUX, whatever -f= said.
    {
        TemplateSet set;
        Port port(true);
        std::filesystem::create_directories(set.path("kvxtemplates/OTHER"));
        auto args = set.generatorArgs();
        args[1] = "-f=OTHER";
        args.insert(args.begin(), "-h=127.0.0.1");
        const auto run = set.forge(args, "kvxtemplates", {{"ZK_SSH_PORT", port.text()}});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(run.out.rfind(kHeader + "  Testing host ... OK\n  Host type ... L\n  Creating ini file ... \n", 0),
                  0u)
            << run.out;
        EXPECT_EQ(set.log()[0], "zkExecute: (tcping -s -n 4 -w 1 127.0.0.1 " + port.text() + ") > NUL 2>&1");
        const auto files = archiveListing(set.path("config/OUTPUT/config.bin"));
        EXPECT_NE(std::find(files.begin(), files.end(), "master.ini"), files.end());
    }
    // A host that does not: exit 3 before any file is touched.
    {
        TemplateSet set;
        Port port(false);
        auto args = set.generatorArgs();
        args.push_back("-h=127.0.0.1");
        const auto run = set.forge(args, "kvxtemplates", {{"ZK_SSH_PORT", port.text()}});
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.out, kHeader + "  Testing host ... FAILED!\n");
        EXPECT_FALSE(set.exists("tmp/FLASH0"));
        EXPECT_FALSE(set.exists("config/OUTPUT/app.ini"));
    }
}

TEST(CfgForge, TheStagingDirectoryIsAbsoluteAndThisUsersOwn)
{
    // A relative TMPDIR is taken from the starting directory, as every other
    // directory is, and not from the output directory where 7za runs.
    {
        TemplateSet set;
        const auto run = set.forge(set.generatorArgs(), "kvxtemplates", {{"TMPDIR", "../tmp"}});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(archiveListing(set.path("config/OUTPUT/config.bin")).size(), 6u);
        EXPECT_EQ(set.log()[0], "zkExecute: (MKDIR \"" + set.path("tmp/FLASH0") + "\") > NUL 2>&1");
    }
    // Where the temporary directory is shared (/tmp), only a directory that no
    // other user can change may gather the configuration.
    {
        namespace fs = std::filesystem;
        testsupport::TempDir dir;
        const auto shell = makeHostShell();
        const auto made = [&dir](const std::string& name, fs::perms perms) {
            fs::create_directories(dir.path() + name);
            fs::permissions(dir.path() + name, perms);
            return dir.path() + name;
        };
        std::string foreign = "/";  // another user's (root's) for anyone else
        if (geteuid() == 0) {
            foreign = made("foreign", fs::perms::owner_all);
            ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        }
        fs::create_directory_symlink(made("target", fs::perms::owner_all), dir.path() + "link");
        dir.write("file", "");
        const std::pair<std::string, bool> cases[] = {
            {made("private", fs::perms::owner_all), true},
            {made("readable", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                  fs::perms::group_exec | fs::perms::others_exec),
             true},
            {made("group", fs::perms::owner_all | fs::perms::group_all), false},
            {made("everyone", fs::perms::all), false},
            {dir.path() + "link", false},
            {dir.path() + "file", false},
            {dir.path() + "missing", false},
            {foreign, false},
        };
        for (const auto& [path, expected] : cases)
            EXPECT_EQ(shell->isPrivateDirectory(path), expected) << path;

        // The staging lock file, likewise: one that another user could hold for ever
        // is refused, not waited for.
        const auto file = [&dir](const std::string& name, fs::perms perms) {
            dir.write(name, "");
            fs::permissions(dir.path() + name, perms);
            return dir.path() + name;
        };
        std::string foreignFile = "/etc/passwd";
        if (geteuid() == 0) {
            foreignFile = file("foreign.lock", fs::perms::owner_read | fs::perms::owner_write);
            ASSERT_EQ(chown(foreignFile.c_str(), 65534, 65534), 0);
        }
        fs::create_symlink(file("target.lock", fs::perms::owner_read | fs::perms::owner_write),
                           dir.path() + "link.lock");
        const std::pair<std::string, LockResult> locks[] = {
            {dir.path() + "new.lock", LockResult::TAKEN},
            {file("own.lock", fs::perms::owner_read | fs::perms::owner_write), LockResult::TAKEN},
            {file("group.lock", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write),
             LockResult::REFUSED},
            {dir.path() + "link.lock", LockResult::REFUSED},
            {made("private", fs::perms::owner_all), LockResult::REFUSED},
            {foreignFile, LockResult::REFUSED},
        };
        for (const auto& [path, expected] : locks) {
            std::unique_ptr<ForgeLock> lock;
            std::string reason;
            EXPECT_EQ(shell->lockFile(path, false, lock, reason), expected) << path << ": " << reason;
            EXPECT_EQ(lock != nullptr, expected == LockResult::TAKEN) << path;
        }
        EXPECT_EQ(fs::status(dir.path() + "new.lock").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST(CfgForge, HomeRelativeDirectories)
{
    TemplateSet set("home/config");
    const auto run = set.forge({"-h", "-s=BUILD", "-f=LINUX", "-i=config/INCLUDE", "-o=config/OUTPUT",
                                "-a=config/ADDITIONAL", "-c=config"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(archiveListing(set.path("home/config/OUTPUT/config.bin")).size(), 6u);
}

TEST(CfgForge, PathsWithBlanksQuotesAndSemicolonsAreOnlyPaths)
{
    TemplateSet set("con fig \"q\" ;touch hacked; $(touch hacked2) 'x'");
    std::filesystem::create_directories(set.path("arch ive;"));
    auto args = set.generatorArgs();
    args.push_back("-d=../arch ive;");
    const auto run = set.forge(args);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(set.read(set.config + "/OUTPUT/app.ini"), "[CONFIG]\r\nREVISION=1.2.34\r\n" + forgetest::kExpanded);
    EXPECT_EQ(archiveListing(set.path("arch ive;/config.bin")).size(), 6u);
    for (const char* name : {"hacked", "hacked2", "kvxtemplates/hacked", "kvxtemplates/hacked2"})
        EXPECT_FALSE(set.exists(name)) << name;
}

TEST(CfgForge, ReleaseArchiveOfTheTemplateDirectories)
{
    TemplateSet set;
    set.write("kvxtemplates/LINUX/ct.ini", "; left from a test build\r\n");
    set.write("kvxtemplates/FLASH0/.gitignore", "*\n");
    set.write("kvxtemplates/RELEASES/old.ini", "[OLD]\r\n");
    tool({"7za", "a", "./-1.2.34.7z", "old.ini"}, set.path("kvxtemplates/RELEASES"));
    const auto run = set.forge({"-s=.", "-f=../LINUX", "-i=../../config/INCLUDE", "-o=../../config/OUTPUT", "-x"},
                               "kvxtemplates/BUILD");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // 7za writes a temporary that takes the earlier archive's place once whole.
    EXPECT_EQ(set.log().back(),
              "zkExecute: (7za a -t7z -xr!ct.ini -xr!.gitignore \"RELEASES/.-1.2.34.7z~kv3tmp.XXXXXX\" BUILD FLASH0 "
              "LINUX) > NUL 2>&1");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(set.path("kvxtemplates/RELEASES")), {}), 2);
    const auto files = archiveListing(set.path("kvxtemplates/RELEASES/-1.2.34.7z"));
    for (const char* name : {"BUILD/defstmpl.ini", "BUILD/rev.txt", "FLASH0/boot.cfg", "LINUX/master.ini",
                             "LINUX/sub/nested.txt"})
        EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
    EXPECT_EQ(std::find(files.begin(), files.end(), "old.ini"), files.end());
    for (const std::string& file : files)
        EXPECT_TRUE(file.find("ct.ini") == std::string::npos && file.find(".gitignore") == std::string::npos) << file;
}

// A release archive that cannot be made whole ends the run, saying why: none is
// left, and neither is the configuration archive of the run.
TEST(CfgForge, AReleaseArchiveThatCannotBeMadeWholeEndsTheRun)
{
    struct Case {
        std::string name;
        std::string in;  // where cfgforge runs, under the root
        std::function<void(TemplateSet&)> setUp;
        std::string reason;
        bool readOnlyTree = false;  // the template tree mounted read-only
    };
    const Case cases[] = {
        // The first release of a tree that cannot be written: the system's reason.
        {"a read-only template tree", "kvxtemplates/BUILD", [](TemplateSet&) {}, "Read-only file system", true},
        // In the templates directory, whose parent has no template directories.
        {"run in the templates directory", "kvxtemplates", [](TemplateSet&) {},
         "missing directories BUILD FLASH0 LINUX"},
        {"a file named RELEASES", "kvxtemplates/BUILD",
         [](TemplateSet& set) { set.write("kvxtemplates/RELEASES", "not a directory\n"); },
         "Not a directory"},  // the end of what 7za says
        {"no FLASH0", "kvxtemplates/BUILD",
         [](TemplateSet& set) { std::filesystem::remove_all(set.path("kvxtemplates/FLASH0")); },
         "missing directory FLASH0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateSet set;
        c.setUp(set);
        const std::string config = c.in == "kvxtemplates" ? "../config/" : "../../config/";
        std::vector<std::string> wrapper;
        if (c.readOnlyTree)
            wrapper = {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                       "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" || exit 91; shift; exec \"$@\"",
                       "sh", set.path("kvxtemplates")};
        const auto run = set.forge({c.in == "kvxtemplates" ? "-s=BUILD" : "-s=.", "-f=" + set.path("kvxtemplates/LINUX"),
                                    "-i=" + config + "INCLUDE", "-o=" + config + "OUTPUT", "-c=config", "-x"},
                                   c.in, {}, wrapper);
        ASSERT_NE(run.exitCode, 91) << "this case needs root, as CI runs it: " << run.err;
        EXPECT_EQ(run.exitCode, 1);
        const std::string parent = std::filesystem::canonical(set.path(c.in) + "/..").string();
        const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
        EXPECT_EQ(last.rfind("Cannot create release archive [" + parent +
                                 "/RELEASES/config-1.2.34.7z] from directories [BUILD FLASH0 LINUX] of [" + parent +
                                 "]: ",
                             0),
                  0u)
            << run.out;
        EXPECT_TRUE(last.ends_with(c.reason + "\n")) << run.out;
        EXPECT_EQ(run.out.find("BUILD COMPLETE"), std::string::npos) << run.out;
        EXPECT_FALSE(std::filesystem::exists(parent + "/RELEASES/config-1.2.34.7z"));
        EXPECT_FALSE(set.exists("config/OUTPUT/config.bin"));
    }
    // Where 7za made RELEASES for the archive it could not finish, it goes with it,
    // and what 7za said is the reason.
    TemplateSet set;
    set.write("fake/7za", "#!/bin/sh\nmkdir -p \"$(dirname \"$5\")\" && echo half > \"$5\"\n"
                          "echo 'ERROR: no archive' >&2\nexit 2\n");
    std::filesystem::permissions(set.path("fake/7za"), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    const char* pathEnv = std::getenv("PATH");
    const auto run = set.forge({"-s=.", "-f=../LINUX", "-i=../../config/INCLUDE", "-o=../../config/OUTPUT", "-x"},
                               "kvxtemplates/BUILD", {{"PATH", set.path("fake") + ":" + TOOLS_PATH + ":" + pathEnv}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.ends_with("]: ERROR: no archive\n")) << run.out;
    EXPECT_FALSE(set.exists("kvxtemplates/RELEASES"));
}

}  // namespace
