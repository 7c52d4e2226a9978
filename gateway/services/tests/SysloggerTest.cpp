// The syslogger app and the trace console: one console at a time, ended by its
// keys or by hanging up, and no trace line ever written after it is given up.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "AppRunner.h"
#include "AppSyslogger.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "TestSupport.h"

namespace {

class SysloggerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN);
        Thread::addFunctionTableEntry(app::syslogger::name, sysloggerApp, app::syslogger::desc, 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }
    void TearDown() override { EXPECT_EQ(sysloggerGetPath(), -1) << "a test left the console claimed"; }

    static bool waitForPath(bool claimed)
    {
        return testsupport::waitUntil([claimed] { return (sysloggerGetPath() >= 0) == claimed; });
    }
};

TEST_F(SysloggerTest, UsageAndBadOptionClaimNothing)
{
    const auto usage = testsupport::runApp("syslogger -?");
    EXPECT_EQ(usage.exitValue, 0);  // 32, given as 0
    EXPECT_EQ(usage.output,
              "\r\nSyntax:    syslogger [<opts>]\r\n"
              "Function:  System logger thread\r\n"
              "Arguments: None\r\n"
              "Options:\r\n"
              "    -?    Show options\r\n"
              "\r\n");
    EXPECT_EQ(testsupport::runApp("syslogger -x").exitValue, 39);
    EXPECT_EQ(testsupport::runApp("syslogger plain -q").exitValue, 39);  // plain words are ignored
    EXPECT_EQ(sysloggerGetPath(), -1);
}

TEST_F(SysloggerTest, OneConsoleAtATime)
{
    testsupport::LogCapture log;
    testsupport::AppConsole first("syslogger");
    ASSERT_TRUE(waitForPath(true));

    testsupport::AppConsole second("syslogger");
    EXPECT_EQ(second.finish(), 53);
    EXPECT_EQ(second.readToEnd(), "");  // its connection ends, nothing written
    EXPECT_TRUE(log.contains("syslogger: Terminated [53]"));

    // Other keys do nothing; the first console still gets the trace.
    first.type("x\r\n ");
    sysloggerTrace("RX: 2024-01-01 00:00:00.000000 [82]\r\n");
    EXPECT_EQ(first.readUntil("[82]\r\n"), "RX: 2024-01-01 00:00:00.000000 [82]\r\n");
    first.type("q");
    EXPECT_EQ(first.finish(), 0);
    EXPECT_EQ(sysloggerGetPath(), -1);
}

TEST_F(SysloggerTest, EndKeysAndHangUpFreeTheConsole)
{
    for (const char* key : {"\x03", "q", "Q", ""}) {
        testsupport::AppConsole console("syslogger");
        ASSERT_TRUE(waitForPath(true)) << "key " << static_cast<int>(key[0]);
        if (*key)
            console.type(key);
        else
            console.hangUp();
        EXPECT_EQ(console.finish(), 0);
        EXPECT_EQ(sysloggerGetPath(), -1);
    }
}

TEST_F(SysloggerTest, NoTraceReachesTheNumberOfAConsoleGivenUp)
{
    int number = -1;
    {
        testsupport::AppConsole console("syslogger");
        ASSERT_TRUE(waitForPath(true));
        number = sysloggerGetPath();
        console.type("q");
        console.finish();  // the app's record closes its descriptor
    }
    // Another connection gets the freed number.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(dup2(fds[1], number), number);
    sysloggerTrace("TX: late line\r\n");
    close(number);
    close(fds[1]);
    EXPECT_EQ(testsupport::readToEnd(fds[0], 1000), "") << "a trace line went into a reused descriptor";
    close(fds[0]);
}

}  // namespace
