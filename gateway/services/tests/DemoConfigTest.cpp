// The demo's configuration as the gateway loads it: the ini language computes values
// (a field holding an operator character is an expression), so every value the demo
// writes must come through that unchanged, and the demo's tags must hold what the
// file says.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "AppDb.h"
#include "ClassDbase.h"
#include "ClassInifile.h"
#include "TestSupport.h"

namespace {

const std::string kDemoDir = KV3_DEMO_DEVICE_DIR;

TEST(DemoConfiguration, EveryValueLoadsAsWritten)
{
    testsupport::DeviceDir device;
    testsupport::LogCapture log;
    const std::string text = testsupport::readFile(kDemoDir + "master.ini");
    ASSERT_FALSE(text.empty()) << kDemoDir;
    device.dir().write("master.ini", text);
    Inifile::Ptr master = Inifile::create("master", "Demo configuration");
    ASSERT_TRUE(master->isRegistered());

    // Each line as written, against the entry the loader made of it.
    std::string section = Inifile::globSection;
    std::map<std::string, int> automatic;
    std::istringstream lines(text);
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || Inifile::ignorChars.find(line[0]) != std::string::npos)
            continue;
        ASSERT_EQ(line.find(Inifile::incFileCmd), std::string::npos) << "the demo includes nothing";
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t eq = line.find('=');
        const size_t comma = line.find(',');
        std::string key, value;
        if (eq == std::string::npos || (comma != std::string::npos && comma < eq)) {
            key = Inifile::createItem(automatic[section]++);
            value = line;
        } else {
            key = line.substr(0, eq);
            value = line.substr(eq + 1);
            Inifile::clean(key);
        }
        Inifile::clean(value);
        EXPECT_EQ(master->getValue(Inifile::createKey(section, key), "<absent>"), value)
            << "[" << section << "] " << line;
        ++checked;
    }
    EXPECT_GT(checked, 50);

    ASSERT_EQ(app::db::load("master"), 0);
    struct Tag {
        const char* name;
        std::string value;
    };
    for (const Tag& t : {Tag{"SYS:TITLE", "Demo"}, Tag{"SYS:SERIALNO", "1001"}, Tag{"L0:MAXDEV", "1"},
                         Tag{"L0D0:PV", "21.5"}, Tag{"L0D0:PVUC", "32"}, Tag{"L0D0:LTAG", "TT101"}}) {
        Dbase* tag = Dbase::findObject(t.name);
        ASSERT_NE(tag, nullptr) << t.name;
        std::string value;
        tag->readValue(value, 0, true);
        EXPECT_EQ(value.substr(0, value.find('\0')), t.value) << t.name;
    }
    EXPECT_EQ(Dbase::findObject("L0D0:LTAG")->getSize(0), 32);
    Inifile::unload("master");
}

}  // namespace
