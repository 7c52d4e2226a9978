#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>

#include "AppIni.h"
#include "AppRunner.h"
#include "ClassInifile.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "TestSupport.h"

namespace {

class AppIniTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Thread::addFunctionTableEntry(app::ini::name, iniApp, app::ini::desc, 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }

    using Run = testsupport::AppRun;

    // Runs the ini app with the given arguments to its end, its standard output on a pipe.
    static Run run(const std::string& arguments)
    {
        return testsupport::runApp(std::string(app::ini::name) + " " + arguments);
    }

    std::string uniqueName(const std::string& base)
    {
        static std::atomic<int> counter{0};
        std::string name = base + std::to_string(getpid()) + "_" + std::to_string(counter++);
        names_.push_back(name);
        return name;
    }

    void TearDown() override
    {
        for (const auto& name : names_)
            Inifile::unload(name);
    }

    testsupport::DeviceDir dev;
    testsupport::LogCapture log;
    std::vector<std::string> names_;
};

TEST_F(AppIniTest, UsageAndUnknownOptions)
{
    Run r = run("-?");
    EXPECT_EQ(r.exitValue, 39);
    EXPECT_EQ(r.output,
              "\r\nSyntax:    ini{<opts>} {<filename>} {<opts>}\r\n"
              "Function:  Inifile utility\r\n"
              "Arguments: \r\n"
              "    filename     File name\r\n"
              "Options:\r\n"
              "    -?           Show options\r\n"
              "    -d=<str>     Ini file description\r\n"
              "    -l           Load ini file\r\n"
              "    -p           Print ini file(s)\r\n"
              "    -u           Unload ini file(s)\r\n"
              "\r\n");
    EXPECT_FALSE(log.contains("ini: Initialised"));
    EXPECT_TRUE(log.contains("ini: Terminated [39]"));

    for (const char* args : {"-x", "-d", "-f", "-?x", "name -l -q"}) {
        Run bad = run(args);
        EXPECT_EQ(bad.exitValue, 39) << args;
        EXPECT_EQ(bad.output, "") << args;
    }
}

TEST_F(AppIniTest, LoadPrintAndList)
{
    std::string name = uniqueName("app");
    dev.dir().write(name + ".ini", "[S]\nA=2\nB=$(S:A)*3\n");

    Run r = run("-l -p " + name);
    EXPECT_EQ(r.exitValue, 0);
    EXPECT_EQ(r.output, "S:" + std::string(38, ' ') + ": \r\n" + "S:A" + std::string(37, ' ') + ": 2\r\n" + "S:B" +
                            std::string(37, ' ') + ": 6\r\n");
    EXPECT_TRUE(log.contains("ini: Started"));
    EXPECT_TRUE(log.contains("ini: Initialised"));
    EXPECT_TRUE(log.contains("ini: Terminated [0]"));
    ASSERT_TRUE(Inifile::findInifile(name));
    EXPECT_EQ(Inifile::findInifile(name)->getDescription(), "N/A");

    // Loading a loaded name again changes nothing.
    dev.dir().write(name + ".ini", "[S]\nA=9\n");
    EXPECT_EQ(run("-l " + name).exitValue, 0);
    EXPECT_EQ(Inifile::findInifile(name)->getValue("S:A"), "2");

    // Description, -f= and the listing; only the first name argument counts.
    std::string other = uniqueName("app");
    std::string ignored = uniqueName("app");
    EXPECT_EQ(run("\"-d=Second file\" -l " + other + " " + ignored).exitValue, 0);
    EXPECT_FALSE(Inifile::findInifile(ignored));
    ASSERT_TRUE(Inifile::findInifile(other));
    std::string byOption = uniqueName("app");
    EXPECT_EQ(run("-lx -f=" + byOption).exitValue, 0);
    EXPECT_TRUE(Inifile::findInifile(byOption));
    Run list = run("");
    EXPECT_EQ(list.exitValue, 0);
    EXPECT_NE(list.output.find(other + std::string(20 - other.size(), ' ') + ": Second file\r\n"), std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find(name + std::string(20 - name.size(), ' ') + ": N/A\r\n"), std::string::npos);
}

TEST_F(AppIniTest, DefaultNameIsMaster)
{
    names_.push_back("master");
    dev.dir().write("master.ini", "[INETD]\nintercom=503\n");
    EXPECT_EQ(run("-l").exitValue, 0);
    Inifile::Ptr master = Inifile::findInifile("master");
    ASSERT_TRUE(master);
    EXPECT_EQ(master->getValue(Inifile::createKey("INETD", "intercom")), "503");
    EXPECT_EQ(run("-u").exitValue, 0);
    EXPECT_FALSE(Inifile::findInifile("master"));
    EXPECT_EQ(master->getValue("INETD:intercom"), "503");  // a holder still reads it
}

TEST_F(AppIniTest, MissingFilesAndNotLoaded)
{
    std::string missing = uniqueName("nofile");
    EXPECT_EQ(run("-l " + missing).exitValue, 0);  // no file: an empty ini file
    Run printed = run("-p " + missing);
    EXPECT_EQ(printed.exitValue, 0);
    EXPECT_EQ(printed.output, "");

    std::string never = uniqueName("never");
    EXPECT_EQ(run("-p " + never).exitValue, 45);
    EXPECT_EQ(run("-u " + never).exitValue, 45);

    // Unload first, then print: the file is gone.
    std::string name = uniqueName("gone");
    EXPECT_EQ(run("-l " + name).exitValue, 0);
    EXPECT_EQ(run("-u -p " + name).exitValue, 45);
    EXPECT_FALSE(Inifile::findInifile(name));
}

TEST_F(AppIniTest, FileNamesStayInsideTheDeviceDirectory)
{
    dev.root().write("secret.ini", "k=1\n");
    for (const std::string& bad : {std::string("../x"), dev.root().path() + "secret", std::string("a/../../x")}) {
        EXPECT_EQ(run("-l " + bad).exitValue, 39) << bad;
        EXPECT_FALSE(Inifile::findInifile(bad)) << bad;
        EXPECT_TRUE(log.contains("ini: Invalid file name " + bad)) << bad;
    }
    EXPECT_EQ(run("-l -f=../x").exitValue, 39);
}

}  // namespace
