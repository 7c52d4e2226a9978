// The build's steps over a shell of the test's own: what no shell of this system
// gives here (a machine without a temporary directory, a staging directory that
// other users can change), and the settings the options leave.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "CfgForge.h"
#include "TestSupport.h"

namespace {

// Records the commands and reports success for each.
class RecordingShell : public ForgeShell {
public:
    char separator() const override { return '/'; }
    std::optional<std::string> getEnv(const std::string&) const override { return std::nullopt; }
    std::string tempDirectory() const override { return temp; }
    std::string homeDirectory() const override { return ""; }
    bool isPrivateDirectory(const std::string&) const override { return privateTemp; }
    int execute(const Command& command, bool quiet, std::string& reason) override
    {
        lines.push_back(commandText(command, quiet));
        reason.clear();
        return !failing.empty() && lines.back().find(failing) != std::string::npos ? 1 : 0;
    }
    bool replaceFile(const std::string& temporary, const std::string& target, std::string&) override
    {
        std::filesystem::rename(temporary, target);
        return true;
    }
    std::string directoryIdentity(const std::string& dir) const override { return dir; }
    LockResult lockDirectory(const std::string&, bool, std::unique_ptr<ForgeLock>&, std::string&) override
    {
        return LockResult::TAKEN;
    }
    LockResult lockFile(const std::string&, bool, std::unique_ptr<ForgeLock>&, std::string& reason) override
    {
        reason = fileLockRefused;
        return fileLockRefused.empty() ? LockResult::TAKEN : LockResult::REFUSED;
    }

    std::string temp;
    bool privateTemp = true;
    std::vector<std::string> lines;
    std::string failing;  ///< the first command whose line holds this fails
    std::string fileLockRefused;  ///< why a lock file is refused; empty: it is taken
};

TEST(ForgeCore, WithoutAStagingDirectoryOfItsOwnTheArchiveIsRefused)
{
    testsupport::TempDir dir;
    dir.write("rev.txt", "7\n");
    struct Case {
        std::string temp;
        bool privateTemp;
        std::string message;
        size_t commands;  // MKDIR of the staging directory when there is one, inifile
        std::string fileLockRefused = "";
    };
    const Case cases[] = {
        {"", true, "Cannot create archive file [config] without a temporary directory\n", 1},
        // A shared temporary directory where another user made FLASH0 first, or can
        // write to it: files slipped in would reach the gateway.
        {dir.path(), false,
         "Cannot create archive file [config] in [" + dir.path() + "FLASH0], which other users can change\n", 2},
        // Or the staging lock file: FLASH0 is left alone.
        {dir.path(), true,
         "Cannot create archive file [config] without a new staging directory [" + dir.path() +
             "FLASH0]: cannot lock [" + dir.path() + "FLASH0.lock]: not a file of this user's own\n",
         1, "not a file of this user's own"},
    };
    for (const Case& c : cases) {
        RecordingShell shell;
        shell.temp = c.temp;
        shell.privateTemp = c.privateTemp;
        shell.fileLockRefused = c.fileLockRefused;
        std::ostringstream console;
        cfgforge::CfgForge forge(shell, console);
        EXPECT_EQ(forge.run({"cfgforge", "-s=" + dir.path(), "-f=" + dir.path(), "-i=" + dir.path(),
                             "-o=" + dir.path(), "-c=config"}),
                  1);
        EXPECT_EQ(console.str(), "\nBUILDING CONFIGURATION\n\n  Creating ini file ... \n  Rev=7\n" + c.message);
        // Nothing copied into, and no archive made of, that directory or an empty path.
        ASSERT_EQ(shell.lines.size(), c.commands);
        EXPECT_EQ(shell.lines.back().rfind("inifile ", 0), 0u) << shell.lines.back();
    }
}

// Each command whose failure leaves the configuration incomplete or not where it
// was asked for ends the build there, and the archive of this run goes with it.
TEST(ForgeCore, EveryStepThatFailsEndsTheBuild)
{
    testsupport::TempDir dir;
    dir.write("rev.txt", "7\n");
    dir.write("archive/.keep", "");
    const std::string d = dir.path();
    struct Case {
        std::string failing;
        std::string message;
        std::string lastCommand;
    };
    const Case cases[] = {
        {"MKDIR", "Cannot create archive file [config] without a new staging directory [" + d + "FLASH0]\n",
         "inifile "},
        {"inifile", "Cannot create ini file [" + d + "app.ini]\n", "inifile "},
        {"COPY \"" + d + "*", "Cannot copy [" + d + "*] to [" + d + "FLASH0]\n", "(COPY \"" + d + "*"},
        {"COPY \"" + d + "app.ini", "Cannot copy [" + d + "app.ini] to [" + d + "FLASH0]\n", "(COPY \"" + d + "app"},
        {"COPY \"" + d + "archive/*",
         "Cannot copy [" + d + "archive/*] to [" + d + "FLASH0]\n", "(COPY \"" + d + "archive/*"},
        {"MOVE", "Cannot move archive file [config.bin] to [" + d + "archive]\n", "(MOVE /Y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        dir.write("config.bin", "the archive of an earlier run");
        RecordingShell shell;
        shell.temp = d;
        shell.failing = c.failing;
        std::ostringstream console;
        cfgforge::CfgForge forge(shell, console);
        EXPECT_EQ(forge.run({"cfgforge", "-s=" + d, "-f=" + d, "-i=" + d, "-o=" + d, "-a=" + d + "archive",
                             "-d=" + d + "archive", "-c=config"}),
                  1);
        EXPECT_TRUE(console.str().ends_with(c.message)) << console.str();
        ASSERT_FALSE(shell.lines.empty());
        EXPECT_EQ(shell.lines.back().rfind(c.lastCommand, 0), 0u) << shell.lines.back();
        EXPECT_FALSE(std::filesystem::exists(d + "config.bin"));
    }
}

TEST(ForgeCore, OptionsSetTheirSettingsAndLaterOnesWin)
{
    RecordingShell shell;
    std::ostringstream console;
    cfgforge::CfgForge forge(shell, console);
    int plain = 0;
    ASSERT_EQ(forge.ParseOptions({"cfgforge", "extra", "-h", "-h=gw1", "-g", "-gs", "-c=a", "-c=b\rjunk", "-p=pw",
                                  "-v=V6.2", "-r", "-x", "-d=arc", "-a=add"},
                                 plain),
              0);
    const cfgforge::Settings& s = forge.settings();
    EXPECT_EQ(plain, 2);  // the program's name and "extra"
    EXPECT_TRUE(s.homeRelative);
    EXPECT_EQ(s.host, "gw1");
    EXPECT_EQ(s.revisionSource, cfgforge::RevisionSource::SUBVERSION);
    EXPECT_EQ(s.archiveName, "b");  // a value runs up to a carriage return
    EXPECT_TRUE(s.archive);
    EXPECT_EQ(s.password, "pw");
    EXPECT_EQ(s.versionName, "V6.2");
    EXPECT_TRUE(s.revisionSuffix);
    EXPECT_TRUE(s.release);
    EXPECT_EQ(s.archiveDir, "arc");
    EXPECT_EQ(s.additionalDir, "add");
    EXPECT_EQ(s.sourceDir, ".");
    EXPECT_EQ(s.flashDir, ".");
    EXPECT_EQ(s.includeDir, ".");
    EXPECT_EQ(s.outputDir, ".");
    EXPECT_EQ(console.str(), "");
}

}  // namespace
