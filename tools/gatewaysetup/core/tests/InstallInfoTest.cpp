// The installation: the device-type table ct.cfg and the start-up reading of it
// and of the registry.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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

}  // namespace
