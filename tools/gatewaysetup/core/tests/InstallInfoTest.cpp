// The installation: the registry settings file, the device-type table ct.cfg, the
// start-up reading of both, the tool runner of this platform and the
// installed-software conflict check.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ConflictCheck.h"
#include "Fakes.h"
#include "InstallInfo.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

TEST(DeviceTypeTable, AcceptsOnlyKeywordLinesWithSixTokens)
{
    const std::string longName(64, 'x');
    DeviceTypeTable table;
    table.parse({
        "; device types of the demo templates",
        "DEV_TYPE Generic gendev.ini gensys1.ini gensys2.ini gensys3.ini gendevmb.ini",
        "DEV_TYPE\tTabbed a b c d e",                     // a tab after the keyword: not a row
        "dev_type lower a b c d e",                        // lower case: not a row
        " DEV_TYPE Indented a b c d e",                    // not at the very start
        "DEV_TYPE Five a b c d",                           // five tokens
        "DEV_TYPE Seven a b c d e f",                      // seven tokens
        "DEV_TYPE  Level\tlvl.ini  a.ini b.ini c.ini lvlmb.ini\r",  // runs of blanks and tabs separate
        "DEV_TYPE Long " + longName + " b c d e",          // a file name of 64 bytes would be cut
        "DEV_TYPE Generic second.ini s1 s2 s3 secondmb.ini",  // the same type twice: both rows
    });
    ASSERT_EQ(table.count(), 3u);
    EXPECT_EQ(table.rows()[0].typeName, "Generic");
    EXPECT_EQ(table.rows()[0].deviceMapTemplate, "gendevmb.ini");
    EXPECT_EQ(table.rows()[1].typeName, "Level");
    EXPECT_EQ(table.rows()[1].deviceTemplate, "lvl.ini");
    EXPECT_EQ(table.rows()[1].deviceMapTemplate, "lvlmb.ini");
    ASSERT_EQ(table.rowsFor("Generic").size(), 2u);
    EXPECT_EQ(table.rowsFor("Generic")[1]->deviceTemplate, "second.ini");
    EXPECT_TRUE(table.rowsFor("generic").empty());

    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i)
        many.push_back("DEV_TYPE T" + std::to_string(i) + " a b c d e");
    table.parse(many);
    ASSERT_EQ(table.count(), DeviceTypeTable::maxRows);
    EXPECT_EQ(table.rows().back().typeName, "T255");
}

TEST(RegistryFile, KeysAndValuesWithoutRegardToCase)
{
    RegistryFile reg = RegistryFile::fromLines({
        "; the suite",
        "[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]",
        "Path = /opt/kvx/ ",
        "version=6.2.2",
        "[HKEY_LOCAL_MACHINE\\Software\\Other]",
        "Path=/elsewhere/",
        "orphan line",
    });
    using Hive = SettingsStore::Hive;
    EXPECT_TRUE(reg.keyExists(Hive::CurrentUser, "software\\qov systems ltd\\kvx software suite"));
    EXPECT_FALSE(reg.keyExists(Hive::LocalMachine, suiteRegistryKey));
    EXPECT_EQ(reg.value(Hive::CurrentUser, suiteRegistryKey, "PATH"), "/opt/kvx/");
    EXPECT_EQ(reg.value(Hive::CurrentUser, suiteRegistryKey, "Version"), "6.2.2");
    EXPECT_FALSE(reg.value(Hive::CurrentUser, suiteRegistryKey, "FirmwareVersion"));
    EXPECT_EQ(reg.value(Hive::LocalMachine, "Software\\Other", "Path"), "/elsewhere/");
}

struct Installation {
    TempDir dir;
    FakeTools tools;
    FakeDialogs dialogs;
    InstallInfo info;
    std::string cwd;

    Installation()
    {
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        dir.write("kvxtemplates/BUILD/ct.cfg", "DEV_TYPE Generic a b c d e\r\n");
    }
    ~Installation() { (void)!chdir(cwd.c_str()); }

    std::vector<std::string> registry(bool connect, bool values = true)
    {
        std::vector<std::string> lines = {"[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]"};
        if (values) {
            lines.push_back("Path=" + dir.path());
            lines.push_back("Version=6.2.2");
            lines.push_back("FirmwareVersion=3.1.4");
            lines.push_back("TemplatesVersion=2.0.7");
        }
        if (connect) {
            lines.push_back("[HKEY_LOCAL_MACHINE\\Software\\QOV SYSTEMS LTD\\KVX Connect]");
            lines.push_back("Version=1.9");
            lines.push_back("Path=/opt/connect/");
        }
        return lines;
    }
};

TEST(InstallInfo, ReadsTheInstallationAndRunsTheUpdater)
{
    Installation inst;
    unsetenv("ZK_SSH_PORT");
    RegistryFile reg = RegistryFile::fromLines(inst.registry(true));
    ASSERT_EQ(LoadInstallInfo(reg, inst.tools, inst.dialogs, "/home/u/Documents", inst.info), InstallLoad::Ok);
    const InstallInfo& i = inst.info;
    const std::string& p = inst.dir.path();
    EXPECT_EQ(i.installPath, p);
    EXPECT_EQ(i.templatesDirectory, p + "kvxtemplates");
    EXPECT_EQ(i.firmwareDirectory, p + "kvxfirmware");
    EXPECT_EQ(i.configurationDirectory, p + "gatewaysetup");
    EXPECT_EQ(i.documentationDirectory, p + "gatewaysetup/DOCUMENTATION");
    EXPECT_EQ(i.installerDirectory, p + "installer");
    EXPECT_EQ(i.connectInstallerDirectory, "/opt/connect/installer");
    EXPECT_EQ(i.projectsDirectory, "/home/u/Documents/gatewaysetup/PROJECTS");
    EXPECT_EQ(i.deviceTypes.count(), 1u);
    EXPECT_EQ(versionLine(i), "KVXSoftwareSuite 6.2.2 , Firmware 3.1.4 , Templates 2.0.7 , KVXConnect 1.9");
    EXPECT_STREQ(std::getenv("ZK_SSH_PORT"), "22");
    char buf[4096];
    EXPECT_EQ(std::string(getcwd(buf, sizeof buf)) + "/", p);  // the install path is the working directory
    ASSERT_EQ(inst.tools.runs.size(), 1u);
    EXPECT_EQ(inst.tools.runs[0].program, p + "updater");
    EXPECT_EQ(inst.tools.runs[0].args, std::vector<std::string>{"/silent"});
    EXPECT_TRUE(inst.dialogs.shown.empty());
}

TEST(InstallInfo, WithoutConnectOrValues)
{
    Installation inst;
    RegistryFile reg = RegistryFile::fromLines(inst.registry(false));
    ASSERT_EQ(LoadInstallInfo(reg, inst.tools, inst.dialogs, "/d", inst.info), InstallLoad::Ok);
    EXPECT_EQ(versionLine(inst.info), "KVXSoftwareSuite 6.2.2 , Firmware 3.1.4 , Templates 2.0.7 , KVXConnect not installed");
    EXPECT_EQ(inst.info.connectInstallerDirectory, "installer");

    // The key without values: empty members, and no ct.cfg under an empty path
    // (relative to a working directory without one).
    Installation bare;
    ASSERT_EQ(chdir("/"), 0);
    RegistryFile empty = RegistryFile::fromLines(bare.registry(false, false));
    EXPECT_EQ(LoadInstallInfo(empty, bare.tools, bare.dialogs, "/d", bare.info), InstallLoad::NoDeviceTypeTable);
    EXPECT_EQ(versionLine(bare.info), "KVXSoftwareSuite  , Firmware  , Templates  , KVXConnect not installed");
    // The updater of the working directory, never a program of that name on the search path.
    ASSERT_EQ(bare.tools.runs.size(), 1u);
    EXPECT_EQ(bare.tools.runs[0].program, "./updater");
}

TEST(InstallInfo, MissingRegistryKeyOrDeviceTypeTableEndsTheProgram)
{
    Installation inst;
    RegistryFile none = RegistryFile::fromLines({"[HKEY_CURRENT_USER\\Software\\Other]"});
    EXPECT_EQ(LoadInstallInfo(none, inst.tools, inst.dialogs, "/d", inst.info), InstallLoad::NoRegistryKey);
    ASSERT_EQ(inst.dialogs.shown.size(), 1u);
    EXPECT_EQ(inst.dialogs.shown[0].text, "Cannot locate registry entries required by this program\n\n"
                                          "This program cannot continue and will now terminate");
    EXPECT_EQ(inst.dialogs.shown[0].caption, "Alert - Program cannot continue");
    EXPECT_EQ(inst.dialogs.shown[0].icon, UserDialogs::Icon::Error);
    EXPECT_TRUE(inst.tools.runs.empty());

    Installation noTable;
    std::filesystem::remove(noTable.dir.file("kvxtemplates/BUILD/ct.cfg"));
    RegistryFile reg = RegistryFile::fromLines(noTable.registry(true));
    EXPECT_EQ(LoadInstallInfo(reg, noTable.tools, noTable.dialogs, "/d", noTable.info),
              InstallLoad::NoDeviceTypeTable);
    ASSERT_EQ(noTable.dialogs.shown.size(), 1u);
    EXPECT_EQ(noTable.dialogs.shown[0].text, "FAULT : cannot locate ct.cfg file");
    EXPECT_EQ(noTable.dialogs.shown[0].caption, "Message");
    EXPECT_EQ(noTable.tools.runs.size(), 1u);  // the updater ran before the table was looked for
}

TEST(ProcessToolRunner, RunsArgumentVectorsAndReportsWhatHappened)
{
    TempDir dir;
    ProcessToolRunner runner;
    ToolCommand cmd;
    cmd.program = "sh";
    // An argument with quotes, blanks and ";" stays one argument: no shell parses it.
    cmd.args = {"-c", "pwd; printf '%s\\n' \"$1\"; printf 'x\\r\\ny'; exit 3", "sh", "a \"b\"; c"};
    cmd.workingDirectory = dir.path();
    cmd.output = ToolCommand::Output::Capture;
    ToolResult r = runner.run(cmd);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.lines, (std::vector<std::string>{dir.path().substr(0, dir.path().size() - 1), "a \"b\"; c", "x", "y"}));

    cmd.args = {"-c", "echo mapped"};
    cmd.output = ToolCommand::Output::ToFile;
    cmd.outputFile = "out.txt";
    EXPECT_EQ(runner.run(cmd).exitCode, 0);
    EXPECT_EQ(dir.read("out.txt"), "mapped\n");

    ToolCommand missing;
    missing.program = "no-such-tool-of-kv3";
    EXPECT_EQ(runner.run(missing).exitCode, -1);
    missing.program = dir.file("out.txt");  // not executable
    EXPECT_EQ(runner.run(missing).exitCode, -1);
    ToolCommand badDir = cmd;
    badDir.output = ToolCommand::Output::Discard;
    badDir.workingDirectory = dir.file("nowhere");
    EXPECT_EQ(runner.run(badDir).exitCode, -1);
}

struct ScriptedListing : SoftwareListing {
    std::vector<std::string> native, wow;
    std::vector<View> asked;
    std::vector<std::string> lines(View view) override
    {
        asked.push_back(view);
        return view == View::Native ? native : wow;
    }
};

TEST(ConflictCheck, AnyOlderProductInEitherListingEndsTheProgram)
{
    struct Case {
        std::vector<std::string> native, wow;
        bool conflict;
    } cases[] = {
        {{}, {}, false},
        {{"DisplayName", "-----------", "Mozilla Firefox", "KVX Software Suite", "KVX Connect"}, {}, false},
        {{"QOV Tools and Utilities 2.1"}, {}, true},
        {{"kVx TeMpLaTeS"}, {}, true},
        {{}, {"Legacy KVX Firmware Pack"}, true},  // only under Wow6432Node
        {{"KVx Tools"}, {"kvx firmware"}, true},
        {{"KVX Tool"}, {"QOV Tool"}, false},
    };
    for (const Case& c : cases) {
        ScriptedListing listing;
        listing.native = c.native;
        listing.wow = c.wow;
        FakeDialogs dialogs;
        EXPECT_EQ(ConflictCheck(listing, dialogs), c.conflict);
        // Both listings always run in full.
        EXPECT_EQ(listing.asked, (std::vector<SoftwareListing::View>{SoftwareListing::View::Native,
                                                                     SoftwareListing::View::Wow6432Node}));
        if (c.conflict) {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].text, conflictMessage);
            EXPECT_EQ(dialogs.shown[0].caption, "Software Version Conflict");
            EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Exclamation);
        } else {
            EXPECT_TRUE(dialogs.shown.empty());
        }
    }
}

TEST(ConflictCheck, ListingFilesOfThisPlatform)
{
    TempDir dir;
    dir.write("Wow6432Node-Uninstall.txt", "Other\r\nQOV Tools 1.0\r\n");
    setenv("KV3_INSTALLED_SOFTWARE", dir.path().c_str(), 1);
    SoftwareListingFiles files;
    EXPECT_TRUE(files.lines(SoftwareListing::View::Native).empty());
    EXPECT_EQ(files.lines(SoftwareListing::View::Wow6432Node), (std::vector<std::string>{"Other", "QOV Tools 1.0"}));
    FakeDialogs dialogs;
    EXPECT_TRUE(ConflictCheck(files, dialogs));
    unsetenv("KV3_INSTALLED_SOFTWARE");
    EXPECT_TRUE(files.lines(SoftwareListing::View::Wow6432Node).empty());
}

}  // namespace
