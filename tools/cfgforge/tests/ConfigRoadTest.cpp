// The configuration road end to end: cfgforge builds app.ini and config.bin from a
// template set and a generated configuration, the archive is unpacked into a
// device directory, and the gateway's own apps load it as at start-up: the ini
// file, the tag database with its presets, and the Modbus map.

#include <gtest/gtest.h>

#include "AppRunner.h"
#include "ClassDbase.h"
#include "ClassInifile.h"
#include "Startup.h"
#include "TemplateSet.h"

namespace {

int intValue(const std::string& name)
{
    Dbase* tag = Dbase::findObject(name);
    int value = -1;
    if (tag)
        tag->readValue(value, 0, true);
    return value;
}

TEST(ConfigRoad, TheBuiltConfigurationLoadsInTheGateway)
{
    forgetest::TemplateSet set;
    const auto build = set.forge(set.generatorArgs());
    ASSERT_EQ(build.exitCode, 0) << build.out << build.err;

    testsupport::DeviceDir device;
    const auto unpack = testsupport::runProgram(
        {"7za", "x", "-o" + device.dir().path(), set.path("config/OUTPUT/config.bin")});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.out << unpack.err;

    testsupport::LogCapture log;
    libInitilaise();  // defs.ini and the apps, as the gateway starts
    for (const char* command : {"ini -l master", "db -l", "db -r", "mb -l"})
        EXPECT_EQ(testsupport::runApp(command).exitValue, 0) << command;

    const Inifile::Ptr master = Inifile::findInifile("master");
    ASSERT_TRUE(master);
    EXPECT_EQ(master->getValue("CONFIG:REVISION"), "1.2.34");

    // Tags from the expanded templates, their values from the preset file.
    EXPECT_EQ(intValue("SYS:OPERMODE"), 2);
    EXPECT_EQ(intValue("SYS:DEVICES"), 2);
    EXPECT_EQ(intValue("L0D0:ENABLE"), 1);
    EXPECT_EQ(intValue("L0D1:ENABLE"), 1);
    EXPECT_EQ(intValue("L0D1:POLLADDR"), 2);
    std::string tagName;
    ASSERT_NE(Dbase::findObject("SYS:TAGNAME"), nullptr);
    Dbase::findObject("SYS:TAGNAME")->readValue(tagName, 0, true);
    EXPECT_EQ(tagName.c_str(), std::string("GW_TEST"));

    // The map from the map-line file, printed back as map lines.
    EXPECT_EQ(testsupport::runApp("mb -p=2 MBMAP1").output, "\r\n" + forgetest::kMap);
}

}  // namespace
