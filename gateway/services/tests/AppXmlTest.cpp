#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AppRunner.h"
#include "AppXml.h"
#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "ClassThread.h"
#include "CommandRecorder.h"
#include "DevicePaths.h"
#include "InitLib.h"
#include "RunProgram.h"
#include "TagFixture.h"
#include "TestSupport.h"

namespace {

using namespace std::string_literals;
using app::xml::Snapshot;

// xmllint must find the file well-formed.
void expectWellFormed(const std::string& file)
{
    ASSERT_EQ(access("/usr/bin/xmllint", X_OK), 0) << "xmllint (libxml2-utils) is needed";
    testsupport::ProgramRun r = testsupport::runProgram({"/usr/bin/xmllint", "--noout", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The value of an XPath expression over the file, as xmllint gives it.
std::string xpath(const std::string& file, const std::string& expression)
{
    testsupport::ProgramRun r = testsupport::runProgram({"/usr/bin/xmllint", "--xpath", expression, file});
    EXPECT_EQ(r.exitCode, 0) << expression << ": " << r.err;
    while (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

struct Device {
    int online = 1;
    int devstat = 0;
    int manufacturer = 0x26;
    int deviceType = 0x11;
    int deviceId = 0x0A0B0C;
    int units[4] = {32, 0, 0, 0};
    double values[4] = {21.5, 0, 0, 0};
};

class AppXmlTest : public testsupport::TagFixture {
protected:
    static void SetUpTestSuite()
    {
        Thread::addFunctionTableEntry(app::xml::name, xmlApp, app::xml::desc, 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }

    void SetUp() override
    {
        TagFixture::SetUp();
        std::filesystem::create_directories(dev.root().file("mnt/ramdisk"));
        std::filesystem::create_directories(dev.root().file("etc"));
        serial = make<StrVal>("SYS:SERIALNO", "", "M001a2b3c4d5e");
        sync = make<IntVal>("SYS:SYNCTIMECOUNT", "", 0);
    }

    // The 17 tags of device index, as the configuration makes them.
    void addDevice(int index, const Device& d, bool lasting = false)
    {
        const std::string p = "L0D" + std::to_string(index) + ":";
        auto integer = [&](const char* suffix, int v) { add<IntVal>(lasting, p + suffix, v); };
        integer("ONLINE", d.online);
        integer("DEVSTAT", d.devstat);
        integer("MANDTCODE", d.deviceType);
        integer("MANIDCODE", d.manufacturer);
        integer("DEVIDNO", d.deviceId);
        const char* vars[4] = {"PV", "SV", "TV", "QV"};
        for (int i = 0; i < 4; ++i) {
            add<NumVal>(lasting, p + vars[i], d.values[i]);
            integer((vars[i] + "UC"s).c_str(), d.units[i]);
            integer((vars[i] + "DVCODE"s).c_str(), i);
        }
    }

    // A tag made for a writer that outlives the test is never freed, as on the device.
    template <class T, class V>
    void add(bool lasting, const std::string& name, V value)
    {
        if (lasting)
            new T(name, "", value);
        else
            make<T>(name, "", value);
    }

    static Dbase* tag(const std::string& name) { return Dbase::findObject(name); }

    std::string file() const { return DevicePaths::resolve("/mnt/ramdisk/index.xml"); }

    testsupport::DeviceDir dev;
    testsupport::LogCapture log;
    StrVal* serial = nullptr;
    IntVal* sync = nullptr;
};

TEST(XmlFormat, QualityUnitsAndIdentifiers)
{
    struct Q {
        int devstat;
        char q;
    };
    const Q qualities[] = {
        {0x0000, '0'}, {0x0001, '1'}, {0x0004, '1'}, {0x0040, '0'}, {0x0080, '2'}, {0x0081, '2'},
        {0x0100, '2'}, {0x0700, '2'}, {0x0800, '1'}, {0x0801, '1'}, {0x0900, '2'}, {0x0D00, '2'},
        {0x0E00, '1'}, {0x0F00, '2'}, {0x1700, '2'}, {0x1800, '1'}, {0x1B00, '1'}, {0x1C00, '2'},
        {0x1D00, '2'}, {0x1E00, '1'}, {0x1F00, '1'}, {0x2000, '2'}, {0x5F00, '2'}, {0x6000, '1'},
        {0x7F00, '1'}, {0x8000, '2'}, {0xE000, '2'}, {0x10000, '0'},
    };
    for (const Q& c : qualities)
        EXPECT_EQ(app::xml::quality(c.devstat), c.q) << std::hex << c.devstat;

    struct U {
        int code;
        const char* text;
    };
    const U units[] = {
        {0, "unknown"}, {1, "inH2O"}, {32, "\xC2\xB0" "C"}, {37, "\xCE\xA9"}, {56, "unknown"}, {57, "%"},
        {107, "\xC2\xBA" "Bg"}, {117, "\xC2\xB0/s"}, {146, "\xCE\xBCg/l"}, {163, "k\xCE\xA9"}, {169, "ppb"},
        {170, "unknown"}, {235, "gal/d"}, {239, "mmH2O"}, {240, "unknown"}, {250, "unknown"}, {255, "unknown"},
        {256, "unknown"}, {-1, "unknown"},
    };
    for (const U& c : units)
        EXPECT_STREQ(app::xml::unitText(c.code), c.text) << c.code;
    for (int code : {0, 250, 256, -5})
        EXPECT_FALSE(app::xml::isPublishedUnit(code)) << code;
    for (int code : {1, 249, 251, 255})
        EXPECT_TRUE(app::xml::isPublishedUnit(code)) << code;

    EXPECT_EQ(app::xml::deviceUid(0x26, 0x11, 0x0A0B0C), "26110A0B0C");
    EXPECT_EQ(app::xml::deviceUid(1, 2, 3), "0102000003");
    EXPECT_EQ(app::xml::deviceUid(0x1234, 0xE5, 0x1000000), "1234E51000000");

    EXPECT_EQ(app::xml::attributeText("M001a2b3c4d5e"), "M001a2b3c4d5e");
    EXPECT_EQ(app::xml::attributeText("a\"<b>&c\0\0\0"s), "a&quot;&lt;b&gt;&amp;c");
    EXPECT_EQ(app::xml::attributeText("x\ty\x01z\x7F"), "xyz");
    // The document says it is UTF-8: whole UTF-8 characters stay, every byte that
    // is not part of one goes (a lone or overlong byte, a surrogate, beyond U+10FFFF,
    // a sequence cut short, the non-characters U+FFFE and U+FFFF).
    struct T {
        const char* text;
        const char* attribute;
    };
    const T texts[] = {
        {"M\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "M\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"M\xFF" "1\x80" "2\xC0\xAF" "3", "M123"},
        {"\xED\xA0\x80" "a\xF4\x90\x80\x80" "b\xE0\x80\x80", "ab"},
        {"c\xE2\x82", "c"},
        {"d\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "d\xEF\xBF\xBD"},
    };
    for (const T& t : texts)
        EXPECT_EQ(app::xml::attributeText(t.text), t.attribute) << t.text;
}

TEST_F(AppXmlTest, StartPublishesTheDocument)
{
    Device first;
    first.units[3] = 56;
    first.values[3] = -3.25;
    first.units[1] = 250;
    addDevice(0, first);
    Device offline;
    offline.online = 0;
    addDevice(1, offline);
    Device noUnits;
    noUnits.units[0] = 0;
    noUnits.units[2] = 250;
    noUnits.manufacturer = 1;
    addDevice(2, noUnits);
    addDevice(4, first);  // after a gap: not part of the table

    testsupport::CommandRecorder shell;
    Snapshot snapshot;
    ASSERT_EQ(snapshot.start(), 0);
    EXPECT_EQ(snapshot.deviceCount(), 3u);

    const std::string dir = DevicePaths::resolve("/mnt/ramdisk");
    const std::string conf = DevicePaths::resolve("/etc/httpd.conf");
    const std::string link = DevicePaths::resolve("/var/www/html/index.xml");
    EXPECT_EQ(shell.commands(), (std::vector<std::string>{
                                    "chown www-data:www-data " + conf,
                                    "mount -t tmpfs -o size=10M tmpfs " + dir,
                                    "ln -f -s " + dir + "/index.xml " + link,
                                    "chown www-data:www-data " + link,
                                }));
    EXPECT_EQ(testsupport::readFile(conf), ".xml:text/xml\n");

    EXPECT_EQ(testsupport::readFile(file()),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<dulPax ver=\"1.0\">\n"
              "<gtw model=\"KV3plus\" uid=\"M001a2b3c4d5e\">\n"
              "<dev uid=\"26110A0B0C\">\n"
              "<sen uid=\"pv\">\n<msm u=\"\xC2\xB0" "C\" d=\"float\" q=\"0\" ts=\"\">21.500000</msm>\n</sen>\n"
              "<sen uid=\"qv\">\n<msm u=\"unknown\" d=\"float\" q=\"0\" ts=\"\">-3.250000</msm>\n</sen>\n"
              "</dev>\n"
              "<dev uid=\"01110A0B0C\">\n"
              "</dev>\n"
              "</gtw>\n"
              "</dulPax>\n");
    expectWellFormed(file());
    EXPECT_EQ(xpath(file(), "count(//dev)"), "2");
    EXPECT_EQ(xpath(file(), "string(/dulPax/gtw/dev[1]/sen[@uid='pv']/msm/@u)"), "\xC2\xB0" "C");
    EXPECT_EQ(xpath(file(), "number(//dev[1]/sen[2]/msm)"), "-3.25");

    // Every read is counted; an offline device is read no further than its status.
    EXPECT_EQ(tag("L0D0:PV")->getReadCounter(), 1u);
    EXPECT_EQ(tag("L0D0:SV")->getReadCounter(), 0u);   // unit 250: not published
    EXPECT_EQ(tag("L0D0:SVDVCODE")->getReadCounter(), 1u);
    EXPECT_EQ(tag("L0D1:DEVSTAT")->getReadCounter(), 1u);
    EXPECT_EQ(tag("L0D1:MANDTCODE")->getReadCounter(), 0u);
    EXPECT_EQ(tag("L0D4:ONLINE")->getReadCounter(), 0u);
}

TEST_F(AppXmlTest, QualityAndTimeStampsFollowTheTags)
{
    addDevice(0, Device{});
    testsupport::CommandRecorder shell;
    Snapshot snapshot;
    ASSERT_EQ(snapshot.start(), 0);
    const std::string msm = "/dulPax/gtw/dev/sen/msm";
    EXPECT_EQ(xpath(file(), "string(" + msm + "/@ts)"), "");

    struct Case {
        int devstat;
        const char* q;
    };
    for (const Case& c : {Case{0x0001, "1"}, Case{0x0080, "2"}, Case{0x0800, "1"}, Case{0x8000, "2"}}) {
        tag("L0D0:DEVSTAT")->writeValue(c.devstat, 0, false, false);
        ASSERT_TRUE(snapshot.publish());
        EXPECT_EQ(xpath(file(), "string(" + msm + "/@q)"), c.q) << c.devstat;
    }

    // Stamped from the first synchronisation on, also when the counter is reset.
    const std::regex stamp("[0-9]{8}-[0-9]{6}");
    sync->writeValue(1, 0, false, false);
    ASSERT_TRUE(snapshot.publish());
    EXPECT_TRUE(std::regex_match(xpath(file(), "string(" + msm + "/@ts)"), stamp));
    sync->writeValue(0, 0, false, false);
    tag("L0D0:PV")->writeValue(-0.125, 0, false, false);
    ASSERT_TRUE(snapshot.publish());
    EXPECT_TRUE(std::regex_match(xpath(file(), "string(" + msm + "/@ts)"), stamp));
    EXPECT_EQ(xpath(file(), "string(" + msm + ")"), "-0.125000");

    // Going offline drops the device from the next document.
    tag("L0D0:ONLINE")->writeValue(0, 0, false, false);
    ASSERT_TRUE(snapshot.publish());
    EXPECT_EQ(xpath(file(), "count(//dev)"), "0");
    expectWellFormed(file());
}

// The web server must never see half a document: each one is a new file renamed
// over the last, and a reader of the old file keeps a whole old document.
TEST_F(AppXmlTest, DocumentsAreReplacedWhole)
{
    addDevice(0, Device{});
    testsupport::CommandRecorder shell;
    Snapshot snapshot;
    ASSERT_EQ(snapshot.start(), 0);
    const std::string before = testsupport::readFile(file());
    FILE* reader = std::fopen(file().c_str(), "r");
    ASSERT_NE(reader, nullptr);
    struct stat old {};
    ASSERT_EQ(stat(file().c_str(), &old), 0);

    tag("L0D0:PV")->writeValue(99.0, 0, false, false);
    ASSERT_TRUE(snapshot.publish());
    struct stat now {};
    ASSERT_EQ(stat(file().c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_mode & 0777, 0644u);
    EXPECT_NE(testsupport::readFile(file()).find(">99.000000<"), std::string::npos);

    std::string kept(before.size() + 16, '\0');
    kept.resize(std::fread(kept.data(), 1, kept.size(), reader));
    std::fclose(reader);
    EXPECT_EQ(kept, before);
    for (const auto& entry : std::filesystem::directory_iterator(DevicePaths::resolve("/mnt/ramdisk")))
        EXPECT_EQ(entry.path().filename(), "index.xml");
}

// A write cut by a power cut or a kill leaves its temporary file: the next publish
// removes it. A document that cannot be written (a directory or a socket in its
// place, which stays) is told once with its reason, not every second.
TEST_F(AppXmlTest, LeftoversGoAndFailedPublishesAreToldOnce)
{
    addDevice(0, Device{});
    testsupport::CommandRecorder shell;
    dev.root().write("mnt/ramdisk/index.xml~kv3tmp4242_7", "<?xml");
    Snapshot snapshot;
    ASSERT_EQ(snapshot.start(), 0);
    EXPECT_FALSE(dev.root().exists("mnt/ramdisk/index.xml~kv3tmp4242_7"));

    const struct {
        std::function<bool(const std::string&)> put;  // what stands in the document's place
        mode_t type;                                   // and stays there
        std::string reason;
    } obstacles[] = {
        {[](const std::string& path) { return std::filesystem::create_directories(path + "/in-the-way"); },
         S_IFDIR, "Is a directory"},
        {testsupport::makeSocketFile, S_IFSOCK, "not a file, a device or a pipe"},
    };
    for (const auto& o : obstacles) {
        SCOPED_TRACE(o.reason);
        std::filesystem::remove_all(file());
        ASSERT_TRUE(o.put(file()));
        EXPECT_FALSE(snapshot.publish());
        EXPECT_FALSE(snapshot.publish());
        const std::string told = "xml: Cannot write " + file() + ": " + o.reason;
        const std::vector<std::string> texts = log.texts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), told), 1) << told;
        struct stat st {};
        ASSERT_EQ(lstat(file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, o.type);
        for (const auto& entry : std::filesystem::directory_iterator(DevicePaths::resolve("/mnt/ramdisk")))
            EXPECT_EQ(entry.path().filename(), "index.xml");
        // Once a publish works again, the next failure is told anew.
        std::filesystem::remove_all(file());
        EXPECT_TRUE(snapshot.publish());
    }
}

// Sixteen devices with the widest values do not fit the buffer: the document stays
// complete, with whole device elements only.
TEST_F(AppXmlTest, ALongDocumentIsCutBetweenDevices)
{
    Device wide;
    for (int i = 0; i < 4; ++i) {
        wide.units[i] = 32;
        wide.values[i] = -1.7e308;
    }
    for (int i = 0; i < app::xml::maxDevices + 1; ++i)
        addDevice(i, wide);
    serial->writeValue("S<1>\"&'"s, 0, true, false);

    testsupport::CommandRecorder shell;
    Snapshot snapshot;
    ASSERT_EQ(snapshot.start(), 0);
    EXPECT_EQ(snapshot.deviceCount(), 16u);
    const std::string doc = testsupport::readFile(file());
    EXPECT_LE(doc.size(), app::xml::bufferSize);
    expectWellFormed(file());
    const int devices = std::stoi(xpath(file(), "count(//dev)"));
    EXPECT_GT(devices, 0);
    EXPECT_LT(devices, 16);
    EXPECT_EQ(xpath(file(), "count(//sen)"), std::to_string(4 * devices));
    EXPECT_EQ(xpath(file(), "string(/dulPax/gtw/@uid)"), "S<1>\"&'");
}

// Whatever a client wrote into the serial number, the document stays well-formed.
TEST_F(AppXmlTest, SerialNumberIsCleanedForTheDocument)
{
    struct Case {
        std::string serial;
        const char* uid;
    };
    const Case cases[] = {
        {"M12\0\0\0\0"s, "M12"},  // cut at the first NUL
        {"M\xE9t\xFF" "12", "Mt12"},  // Latin-1 bytes are no UTF-8
    };
    for (const Case& c : cases) {
        serial->writeValue(c.serial, 0, true, false);
        testsupport::CommandRecorder shell;
        Snapshot snapshot;
        ASSERT_EQ(snapshot.start(), 0);
        expectWellFormed(file());
        EXPECT_EQ(xpath(file(), "string(/dulPax/gtw/@uid)"), c.uid);
    }
}

TEST_F(AppXmlTest, StartFailures)
{
    // Missing system tags: quietly 32, nothing touched.
    for (const char* name : {"SYS:SERIALNO", "SYS:SYNCTIMECOUNT"}) {
        Dbase::deleteObject(name);
        testsupport::CommandRecorder shell;
        Snapshot snapshot;
        EXPECT_EQ(snapshot.start(), 32) << name;
        EXPECT_TRUE(shell.commands().empty()) << name;
        EXPECT_FALSE(std::filesystem::exists(file())) << name;
        if (std::string(name) == "SYS:SERIALNO")
            serial = make<StrVal>(name, "", "M1");
        else
            sync = make<IntVal>(name, "", 0);
    }

    // A missing device tag: named on the process's output, 49.
    addDevice(0, Device{});
    Dbase::deleteObject("L0D0:QVDVCODE");
    {
        testsupport::CommandRecorder shell;
        Snapshot snapshot;
        testing::internal::CaptureStdout();
        EXPECT_EQ(snapshot.start(), 49);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot find tag [L0D0:QVDVCODE]\n");
        EXPECT_TRUE(shell.commands().empty());
    }
    make<IntVal>("L0D0:QVDVCODE", "", 0);

    // No RAM disk directory and nothing can make one: 42.
    std::filesystem::remove_all(dev.root().file("mnt/ramdisk"));
    dev.root().write("mnt/ramdisk", "a file in the way");
    {
        testsupport::CommandRecorder shell;
        Snapshot snapshot;
        EXPECT_EQ(snapshot.start(), 42);
        const std::vector<std::string> commands = shell.commands();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.front(), "mkdir " + DevicePaths::resolve("/mnt/ramdisk"));
    }
}

TEST_F(AppXmlTest, DirectoryAndWebServerConfiguration)
{
    // The directory is made with mkdir when it is missing; an existing web server
    // configuration is left alone, and a missing one that cannot be made is skipped.
    std::filesystem::remove_all(dev.root().file("mnt"));
    dev.root().write("etc/httpd.conf", "*.html:text/html\n");
    const std::string dir = DevicePaths::resolve("/mnt/ramdisk");
    testsupport::CommandRecorder shell([&](const std::string& command) {
        if (command == "mkdir " + dir)
            std::filesystem::create_directories(dir);
        return 0;
    });
    {
        Snapshot snapshot;
        ASSERT_EQ(snapshot.start(), 0);
    }
    EXPECT_EQ(dev.root().read("etc/httpd.conf"), "*.html:text/html\n");
    std::vector<std::string> commands = shell.commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0], "mkdir " + dir);
    EXPECT_EQ(commands[1], "mount -t tmpfs -o size=10M tmpfs " + dir);

    std::filesystem::remove_all(dev.root().file("etc"));
    Snapshot again;
    ASSERT_EQ(again.start(), 0);
    commands = shell.commands();
    ASSERT_EQ(commands.size(), 7u);  // no chown of a file that was not made
    EXPECT_EQ(commands[4], "mount -t tmpfs -o size=10M tmpfs " + dir);
    EXPECT_FALSE(std::filesystem::exists(dev.root().file("etc/httpd.conf")));
}

TEST_F(AppXmlTest, AppOptionsAndEnds)
{
    testsupport::CommandRecorder shell;
    testsupport::AppRun usage = testsupport::runApp("xml -?");
    EXPECT_EQ(usage.exitValue, 0);
    EXPECT_EQ(usage.output,
              "\r\nSyntax:    xml [<opts>]\r\n"
              "Function:  Create xml file\r\n"
              "Arguments: \r\n"
              "    name      xml file name\r\n"
              "Options:\r\n"
              "    -?        Show options\r\n"
              "\r\n");
    EXPECT_TRUE(log.contains("xml: Terminated [32]"));
    for (const char* args : {"-x", "name -q", "-?x"}) {
        testsupport::AppRun r = testsupport::runApp("xml "s + args);
        EXPECT_EQ(r.exitValue, 0) << args;
        EXPECT_EQ(r.output, "") << args;
    }
    Dbase::deleteObject("SYS:SERIALNO");
    EXPECT_EQ(testsupport::runApp("xml").exitValue, 0);
    serial = make<StrVal>("SYS:SERIALNO", "", "M1");

    addDevice(0, Device{});
    Dbase::deleteObject("L0D0:PVUC");
    testing::internal::CaptureStdout();
    EXPECT_EQ(testsupport::runApp("xml").exitValue, 49);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot find tag [L0D0:PVUC]\n");
    EXPECT_TRUE(log.contains("xml: Terminated [49]"));
    EXPECT_TRUE(shell.commands().empty());
    EXPECT_FALSE(log.contains("xml: Initialized"));
}

// The app publishes a new document every second for as long as the program runs.
TEST_F(AppXmlTest, AppRepublishesEverySecond)
{
    Dbase::deleteObjects();
    new StrVal("SYS:SERIALNO", "", "M001a2b3c4d5e");
    new IntVal("SYS:SYNCTIMECOUNT", "", 0);
    addDevice(0, Device{}, true);
    {
        testsupport::CommandRecorder shell;
        Thread::Start start = Thread::start("xml snapshot", true);
        ASSERT_TRUE(start.created);
        EXPECT_EQ(shell.commands().size(), 4u);
    }
    EXPECT_TRUE(log.contains("xml: Initialized"));
    EXPECT_NE(testsupport::readFile(file()).find(">21.500000<"), std::string::npos);

    tag("L0D0:PV")->writeValue(42.0, 0, false, false);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (testsupport::readFile(file()).find(">42.000000<") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(testsupport::readFile(file()).find(">42.000000<"), std::string::npos);
    expectWellFormed(file());
}

}  // namespace
