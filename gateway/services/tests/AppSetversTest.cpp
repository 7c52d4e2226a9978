#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AppRunner.h"
#include "AppSetvers.h"
#include "ClassInifile.h"
#include "ClassStrVal.h"
#include "ClassThread.h"
#include "ClassVersion.h"
#include "InitLib.h"
#include "TagFixture.h"
#include "TestSupport.h"

namespace {

using namespace std::string_literals;

class AppSetversTest : public testsupport::TagFixture {
protected:
    static void SetUpTestSuite()
    {
        Thread::addFunctionTableEntry(app::setvers::name, setversApp, app::setvers::desc, 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
        Version("tolMERiK", "Test Gateway", "v9.8.7");
    }

    void SetUp() override
    {
        TagFixture::SetUp();
        dev.dir().write("master.ini", "[SYSTEM]\nOPERMODE=0\n");
        Inifile::create("master", "test");
        // As the database load leaves string tags: their size in NULs.
        for (const char* item : {"TITLE", "PRODUCT", "VERSION", "FIRMWARE", "SERIALNO"})
            tags[item] = make<StrVal>("SYS:"s + item, "", std::string(32, '\0'));
    }

    void TearDown() override
    {
        Inifile::unload("master");
        TagFixture::TearDown();
    }

    struct Run : testsupport::AppRun {
        int result = -1;  // from "setvers: Terminated [n]"
    };

    Run run(const std::string& arguments)
    {
        Run r{testsupport::runApp("setvers " + arguments)};
        for (const std::string& text : log.texts())
            if (text.rfind("setvers: Terminated [", 0) == 0)
                r.result = std::stoi(text.substr(21));
        return r;
    }

    std::string value(const char* item)
    {
        std::string out;
        tags[item]->readValue(out, 0, true);
        return out;
    }

    testsupport::DeviceDir dev;
    testsupport::LogCapture log;
    std::map<std::string, StrVal*> tags;
};

TEST_F(AppSetversTest, UsageAndOptions)
{
    Run usage = run("-?");
    EXPECT_EQ(usage.result, 32);
    EXPECT_EQ(usage.exitValue, 0);
    EXPECT_EQ(usage.output,
              "\r\nSyntax:    setvers [<opts>]\r\n"
              "Function:  Set system variables to database\r\n"
              "Arguments: None\r\n"
              "Options:\r\n"
              "    -?               Show options\r\n"
              "    -c               Check product code\r\n"
              "    -t=<title>       Product title\r\n"
              "\r\n");
    EXPECT_EQ(value("TITLE"), std::string(32, '\0'));  // nothing written

    for (const char* args : {"-x", "-cx", "-t", "-?x", "-c -q"}) {
        Run bad = run(args);
        EXPECT_EQ(bad.result, 39) << args;
        EXPECT_EQ(bad.exitValue, 39) << args;
        EXPECT_EQ(bad.output, "") << args;
    }
    EXPECT_FALSE(log.contains("setvers: Initialised"));
}

TEST_F(AppSetversTest, FillsTheIdentityTags)
{
    dev.root().write("root/NET/macaddr", "00:1a:2b:3c:4d:5e\n");
    Run r = run("ignored \"-t=Plant A\"");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.exitValue, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(value("PRODUCT"), "KV3E");  // NULs only: empty
    EXPECT_EQ(value("TITLE"), "Plant A");
    EXPECT_EQ(value("VERSION"), "Test Gateway");
    EXPECT_EQ(value("FIRMWARE"), "v9.8.7");
    EXPECT_EQ(value("SERIALNO"), "M001a2b3c4d5e");
    for (const auto& [item, tag] : tags)
        EXPECT_EQ(tag->getWriteCounter(), 1u) << item;  // counted writes
    for (const char* line : {"setvers: Started", "setvers: Initialised", "setvers: Terminated [0]"})
        EXPECT_TRUE(log.contains(line)) << line;

    // Unchanged values count nothing; the title falls back to its default, and an
    // empty "-t=" gives an empty title.
    EXPECT_EQ(run("-t=Plant").result, 0);
    EXPECT_EQ(tags["VERSION"]->getWriteCounter(), 1u);
    EXPECT_EQ(run("").result, 0);
    EXPECT_EQ(value("TITLE"), "Undefined");
    EXPECT_EQ(run("-t=").result, 0);
    EXPECT_EQ(value("TITLE"), "");
}

TEST_F(AppSetversTest, SerialNumberFromTheMacAddressFile)
{
    struct Case {
        const char* content;  // nullptr: no file
        const char* serial;
    };
    const Case cases[] = {
        {"00:1a:2b:3c:4d:5e\n", "M001a2b3c4d5e"},
        {"00:1A:2B:3C:4D:5E\r\n", "M001A2B3C4D5E"},
        {"00:1a:2b:3c:4d:5e", "M001a2b3c4d5e"},
        {"AA:BB\nCC:DD\n", "MAABB"},
        {"\n", "M"},
        {"", "UNDEFINED"},
        {nullptr, "UNDEFINED"},
    };
    for (const Case& c : cases) {
        testsupport::DeviceDir device;
        if (c.content)
            device.root().write("root/NET/macaddr", c.content);
        EXPECT_EQ(app::setvers::serialNumber(), c.serial) << (c.content ? c.content : "(none)");
    }
    EXPECT_EQ(app::setvers::removeChar("a:b::c:", ':'), "abc");
}

TEST_F(AppSetversTest, ProductCheck)
{
    struct Case {
        std::string product;  // the tag's text before the run
        const char* args;
        int result;
        std::string productAfter;
        std::string output;
    };
    const std::string nuls(32, '\0');
    const Case cases[] = {
        {nuls, "-c", 0, "KV3E", ""},
        {"", "-c", 0, "KV3E", ""},
        {"KV3E ; made for the plant", "-c", 0, "KV3E ; made for the plant", ""},
        {"KV3E\0\0\0\0"s, "-c", 0, "KV3E\0\0\0\0"s, ""},
        {"kv3e", "-c", 64, "kv3e", "Configuration [kv3e] does not match target [KV3E]!\r\n"},
        {" OTHER\t; x", "-c", 64, " OTHER\t; x", "Configuration [OTHER] does not match target [KV3E]!\r\n"},
        {"OTHER", "", 0, "OTHER", ""},
    };
    for (const Case& c : cases) {
        for (const auto& [item, tag] : tags)
            tag->writeValue(nuls, 0, true, true);
        tags["PRODUCT"]->writeValue(c.product, 0, true, true);
        Run r = run(c.args);
        EXPECT_EQ(r.result, c.result) << c.product;
        EXPECT_EQ(r.exitValue, c.result) << c.product;
        EXPECT_EQ(r.output, c.output) << c.product;
        EXPECT_EQ(value("PRODUCT"), c.productAfter) << c.product;
        // A refused configuration keeps every other tag as the load left it.
        EXPECT_EQ(value("TITLE"), c.result == 0 ? "Undefined" : nuls) << c.product;
        EXPECT_EQ(value("SERIALNO"), c.result == 0 ? "UNDEFINED" : nuls) << c.product;
    }
}

TEST_F(AppSetversTest, MissingConfigurationOrTags)
{
    Inifile::unload("master");
    EXPECT_EQ(run("").result, 45);
    Inifile::create("master", "test");

    for (const char* item : {"TITLE", "PRODUCT", "VERSION", "FIRMWARE", "SERIALNO"}) {
        Dbase::deleteObject("SYS:"s + item);
        Run r = run("-t=x");
        EXPECT_EQ(r.result, 36) << item;
        EXPECT_EQ(r.exitValue, 36) << item;
        make<StrVal>("SYS:"s + item, "", std::string(32, '\0'));
    }
}

}  // namespace
