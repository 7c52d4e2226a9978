#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include "AppRunner.h"
#include "AppTag.h"
#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "TagFixture.h"
#include "TestSupport.h"

namespace {

class AppTagTest : public testsupport::TagFixture {
protected:
    static void SetUpTestSuite()
    {
        Thread::addFunctionTableEntry(app::tag::name, tagApp, app::tag::desc, 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }

    void SetUp() override
    {
        TagFixture::SetUp();
        maxdev = make<IntVal>("L0:MAXDEV", "Devices", std::vector<int>{4, 5, 6});
    }

    struct Run : testsupport::AppRun {
        int result = -1;  // from "tag: Terminated [n]", the last one
    };

    Run run(const std::string& arguments)
    {
        size_t seen = log.texts().size();
        Run r{testsupport::runApp("tag " + arguments)};
        std::vector<std::string> texts = log.texts();
        for (size_t i = seen; i < texts.size(); ++i)
            if (texts[i].rfind("tag: Terminated [", 0) == 0)
                r.result = std::stoi(texts[i].substr(17));
        return r;
    }

    static std::string text(Dbase* tag, int element = 0)
    {
        std::string out;
        tag->readValue(out, element, true);
        return out;
    }

    testsupport::LogCapture log;
    IntVal* maxdev = nullptr;
};

TEST_F(AppTagTest, OptionsAndReads)
{
    struct Case {
        const char* args;
        int result;
        const char* output;
    };
    const Case cases[] = {
        {"L0:MAXDEV", 0, "4\r\n"},
        {"L0:MAXDEV.2", 0, "6\r\n"},
        {"-r L0:MAXDEV.1", 0, "5\r\n"},
        {"-w -r L0:MAXDEV 9", 0, "4\r\n"},      // -r clears an earlier -w
        {"-f=2 L0:MAXDEV", 0, "4\r\n"},         // the reference's element wins
        {"L0:MAXDEV.1 extra ignored", 0, "5\r\n"},
        {"L0:MAXDEV.9", 49, "Cannot find tag L0:MAXDEV.9\r\n"},
        {"L0:MAXDEV.-1", 49, "Cannot find tag L0:MAXDEV.-1\r\n"},
        {"NOSUCH", 49, "Cannot find tag NOSUCH\r\n"},
        {"-v L0:MAXDEV", 39, ""},
        {"-x L0:MAXDEV", 39, ""},
        {"-f L0:MAXDEV", 39, ""},
        {"-t L0:MAXDEV", 39, ""},
        {"", 39, ""},
        {"-p", 39, ""},
        {"-w L0:MAXDEV", 39, ""},
    };
    for (const Case& c : cases) {
        Run r = run(c.args);
        EXPECT_EQ(r.result, c.result) << c.args;
        EXPECT_EQ(r.exitValue, c.result) << c.args;
        EXPECT_EQ(r.output, c.output) << c.args;
    }
    // Reads are quiet: no counter moved.
    EXPECT_EQ(maxdev->getReadCounter(), 0u);

    Run usage = run("-? L0:MAXDEV");
    EXPECT_EQ(usage.result, 32);
    EXPECT_EQ(usage.exitValue, 0);
    EXPECT_EQ(usage.output,
              "\r\nSyntax:    tag [<opts>] <name> [<value>]\r\n"
              "Function:  Database tag utility\r\n"
              "Arguments: \r\n"
              "    name      Tag name\r\n"
              "    value     Value\r\n"
              "Options:\r\n"
              "    -?         Show options\r\n"
              "    -a         Add tag to database\r\n"
              "    -d         Delete tag from database\r\n"
              "    -d=<desc>  Tag description\r\n"
              "    -m         Monitor tag using database watch\r\n"
              "    -p         Print tag\r\n"
              "    -r         Read tag [Default]\r\n"
              "    -t=<type>  Database type [0=INT,1=NUM,2=STR]\r\n"
              "    -v         Verbose\r\n"
              "    -w         Write tag\r\n"
              "\r\n");
}

TEST_F(AppTagTest, WritesArePlainCountedWrites)
{
    Run r = run("-w L0:MAXDEV.1 42");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(text(maxdev, 1), "42");
    EXPECT_EQ(maxdev->getWriteCounter(), 1u);
    EXPECT_EQ(run("-w L0:MAXDEV.1 42").result, 0);  // unchanged: nothing counted
    EXPECT_EQ(maxdev->getWriteCounter(), 1u);

    // The text converts as the tag's type does.
    NumVal* num = make<NumVal>("N", "", 1.0);
    StrVal* str = make<StrVal>("S", "", std::string(4, '\0'));
    EXPECT_EQ(run("-w N 2.5e3x").result, 0);
    EXPECT_EQ(text(num), "2500");
    EXPECT_EQ(run("-w S abcdef").result, 0);
    EXPECT_EQ(text(str), "abcd");
    EXPECT_EQ(run("-w L0:MAXDEV abc").result, 0);
    EXPECT_EQ(text(maxdev), "0");
}

TEST_F(AppTagTest, AddTags)
{
    struct Case {
        const char* args;
        const char* name;
        const char* output;
        Dbase::Types type;
        const char* description;
    };
    const Case cases[] = {
        {"-a -t=1 -d=Test N 2.5", "N", "Added N\r\n2.5\r\n", Dbase::NUM, "Test"},
        {"-a I 17", "I", "Added I\r\n17\r\n", Dbase::INT, ""},
        {"-a -t=0 I0", "I0", "Added I0\r\n0\r\n", Dbase::INT, ""},
        {"-a -t=2 \"-d=Long text\" S hello", "S", "Added S\r\nhello\r\n", Dbase::STR, "Long text"},
    };
    for (const Case& c : cases) {
        Run r = run(c.args);
        EXPECT_EQ(r.result, 0) << c.args;
        EXPECT_EQ(r.output, c.output) << c.args;
        Dbase* tag = Dbase::findObject(c.name);
        ASSERT_NE(tag, nullptr) << c.args;
        EXPECT_EQ(tag->getType(), c.type) << c.args;
        EXPECT_EQ(tag->getDescription(), c.description) << c.args;
        EXPECT_EQ(tag->getElements(), 1) << c.args;
        EXPECT_EQ(tag->getAttr(), 0) << c.args;
    }
    EXPECT_EQ(Dbase::findObject("S")->getSize(0), 5);

    // An unknown type adds nothing; the lookup then fails.
    Run unknown = run("-a -t=3 T 1");
    EXPECT_EQ(unknown.result, 49);
    EXPECT_EQ(unknown.output, "Cannot find tag T\r\n");
    EXPECT_EQ(Dbase::findObject("T"), nullptr);

    // A listed name: the new tag is never found, the old one is read.
    Run twice = run("-a L0:MAXDEV 99");
    EXPECT_EQ(twice.output, "Added L0:MAXDEV\r\n4\r\n");
    EXPECT_EQ(Dbase::findObject("L0:MAXDEV"), maxdev);
}

TEST_F(AppTagTest, PrintAndDelete)
{
    std::ostringstream listing;
    maxdev->print(listing);

    // The record's address: "0x" and at least 8 lower-case hexadecimal digits.
    const std::string label = "Tag Address.........: 0x";
    Run printed = run("-p L0:MAXDEV");
    EXPECT_EQ(printed.result, 0);
    ASSERT_EQ(printed.output.rfind(label, 0), 0u) << printed.output;
    const size_t end = printed.output.find("\r\n");
    const std::string digits = printed.output.substr(label.size(), end - label.size());
    EXPECT_GE(digits.size(), 8u);
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << digits;
    EXPECT_EQ(std::stoull(digits, nullptr, 16), reinterpret_cast<uintptr_t>(maxdev));
    EXPECT_EQ(printed.output.substr(end + 2), listing.str() + "\r\n");
    const std::string address = "0x" + digits;

    // -p -d: the address line, the tag unlisted, no listing.
    Run gone = run("-p -d L0:MAXDEV");
    EXPECT_EQ(gone.result, 0);
    EXPECT_EQ(gone.output, "Tag Address.........: " + address + "\r\n");
    EXPECT_EQ(Dbase::findObject("L0:MAXDEV"), nullptr);
    EXPECT_EQ(run("L0:MAXDEV").result, 49);

    make<IntVal>("X", "", 1);
    Run deleted = run("-d X");
    EXPECT_EQ(deleted.result, 0);
    EXPECT_EQ(deleted.output, "");
    EXPECT_EQ(Dbase::findObject("X"), nullptr);
}

// "-m" waits for a counted read of element 0 by another thread; writes, quiet
// reads and reads of other elements do not end it. The watch must be of the tag's
// own type, or it never fires.
TEST_F(AppTagTest, MonitorWaitsForARead)
{
    IntVal* i = make<IntVal>("MI", "", std::vector<int>{1, 2});
    NumVal* n = make<NumVal>("MN", "", std::vector<double>{1.0, 2.0});
    StrVal* s = make<StrVal>("MS", "", std::vector<std::string>{"ab", "cd"});
    for (Dbase* tag : {static_cast<Dbase*>(i), static_cast<Dbase*>(n), static_cast<Dbase*>(s)}) {
        const std::string name = tag->getName();
        testsupport::AppConsole console("tag -m " + name);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (tag->getWatchCount() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(tag->getWatchCount(), 1) << name;

        std::thread writer([tag] {
            tag->writeValue(7, 0, true, false);
            tag->writeValue(8, 1, true, false);
        });
        writer.join();
        std::string value;
        tag->readValue(value, 0, true);
        tag->readValue(value, 1, false);
        EXPECT_EQ(tag->getWatchCount(), 1) << name;  // nothing reacted yet

        std::thread reader([tag] {
            int v = 0;
            tag->readValue(v, 0, false);
        });
        reader.join();
        EXPECT_EQ(console.readUntil("\r\n"), "Received message!\r\n") << name;
        EXPECT_EQ(console.finish(), 0) << name;
        EXPECT_EQ(tag->getWatchCount(), 0) << name;  // one-shot
    }
}

}  // namespace
