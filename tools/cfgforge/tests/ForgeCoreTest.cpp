// The build's steps over a shell of the test's own: what no shell of this system
// gives (a machine without a temporary directory), and the settings the options
// leave.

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
    int execute(const Command& command, bool quiet) override
    {
        lines.push_back(commandText(command, quiet));
        return 0;
    }

    std::string temp;
    std::vector<std::string> lines;
};

TEST(ForgeCore, WithoutATemporaryDirectoryTheArchiveIsRefused)
{
    testsupport::TempDir dir;
    dir.write("rev.txt", "7\n");
    RecordingShell shell;
    std::ostringstream console;
    cfgforge::CfgForge forge(shell, console);
    EXPECT_EQ(forge.run({"cfgforge", "-s=" + dir.path(), "-f=" + dir.path(), "-i=" + dir.path(),
                         "-o=" + dir.path(), "-c=config"}),
              1);
    EXPECT_EQ(console.str(), "\nBUILDING CONFIGURATION\n\n  Creating ini file ... \n  Rev=7\n"
                             "Cannot create archive file [config] without a temporary directory\n");
    // Only inifile ran: no copy into, and no archive of, an empty path.
    ASSERT_EQ(shell.lines.size(), 1u);
    EXPECT_EQ(shell.lines[0].rfind("inifile ", 0), 0u);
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
