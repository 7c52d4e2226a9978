#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Conversions.h"
#include "ClassEventFlags.h"
#include "InitLib.h"
#include "ClassMsg.h"
#include "ClassQueue.h"
#include "TestSupport.h"
#include "ClassThread.h"

namespace {

using namespace std::chrono_literals;

// What the test app saw of its own start.
struct Seen {
    std::vector<std::string> args;
    int policy = -1;
    int priority = -1;
    // After the start handshake.
    int servingPolicy = -1;
    int servingPriority = -1;
};
std::mutex seenMutex;
Seen lastSeen;

// A small app that follows the app protocol. Options: "-?" usage (32), "-r=N" ends
// its work with N, "-f=N" fails its initialisation with N, "-q" waits for one
// message on its queue and ends with the message's first byte, "-g" ends with its
// result word as it finds it (as the script interpreter ends a script).
void* tappApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();

    {
        std::lock_guard lock(seenMutex);
        lastSeen.args = thread->args.all();
        sched_param param{};
        pthread_getschedparam(pthread_self(), &lastSeen.policy, &param);
        lastSeen.priority = param.sched_priority;
    }

    int result = 0;
    int workResult = 0;
    bool waitForMessage = false;
    bool ownResult = false;
    for (int i = 1; i < thread->args.argc && result == 0; ++i) {
        std::string a = thread->args.getArgv(i);
        if (a == "-?") {
            thread->putString(Thread::usageText(thread->getName(), " [<opts>]", thread->getDescription(), {},
                                                {"    -?       Show options", "    -r=<n>   Result"}));
            result = 32;
        } else if (a.rfind("-r=", 0) == 0) {
            workResult = fromString(a.substr(3));
        } else if (a.rfind("-f=", 0) == 0) {
            result = fromString(a.substr(3));
        } else if (a == "-q") {
            waitForMessage = true;
        } else if (a == "-g") {
            ownResult = true;
        } else if (!a.empty() && a[0] == '-') {
            result = 39;
        }
    }
    thread->initDone(result);
    {
        std::lock_guard lock(seenMutex);
        sched_param param{};
        pthread_getschedparam(pthread_self(), &lastSeen.servingPolicy, &param);
        lastSeen.servingPriority = param.sched_priority;
    }
    if (ownResult)
        return thread->finish(thread->getResult());
    if (result == 0) {
        result = workResult;
        if (waitForMessage) {
            Msg msg;
            if (thread->getQueue()->rx(&msg, Queue::waitForever) == 0)
                result = msg.getBufPtr()[0];
        }
    }
    return thread->finish(result);
}

class ThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Thread::addFunctionTableEntry("tapp", tappApp, "Test application", 0, SCHED_RR);
        Thread::addFunctionTableEntry("noentry", nullptr, "No entry function", 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }

    // Runs an app to its end; returns its exit value, or -1 when it was not created.
    static int run(const std::string& line, int stdio = -1, unsigned priority = 0)
    {
        Thread::Start s = Thread::start(line, false, stdio, priority);
        if (!s.created)
            return -1;
        if (s.detached)
            return -2;
        void* value = nullptr;
        EXPECT_EQ(s.thread->wait(&value), 0);
        int exitValue = value ? *static_cast<int*>(value) : -3;
        delete s.thread;
        return exitValue;
    }

    testsupport::LogCapture log;
};

TEST_F(ThreadTest, ProtocolMessagesAndResult)
{
    EXPECT_EQ(run("tapp -r=17"), 17);
    auto texts = log.texts();
    auto pos = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
    ASSERT_LT(pos("tapp: Started"), static_cast<long>(texts.size()));
    EXPECT_LT(pos("tapp: Started"), pos("tapp: Initialised"));
    EXPECT_LT(pos("tapp: Initialised"), pos("tapp: Terminated [17]"));
    EXPECT_TRUE(log.contains("tapp: Running with priority 50\n"));
    for (const auto& e : log.entries()) {
        EXPECT_EQ(e.ident, "KV3+");
        EXPECT_EQ(e.priority, 6);
        EXPECT_EQ(e.text[0], '{');
    }
}

TEST_F(ThreadTest, UnknownNamesAreNotCreatedAndLogNothing)
{
    EXPECT_EQ(run("nosuchapp -l"), -1);
    EXPECT_EQ(run("noentry"), -1);
    EXPECT_EQ(run(""), -1);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_NE(Thread::findFunctionTableEntry("tapp"), nullptr);
    EXPECT_EQ(Thread::findFunctionTableEntry("TAPP"), nullptr);
}

TEST_F(ThreadTest, ThreadOptionsAreTakenOut)
{
    struct Case {
        std::string line;
        std::vector<std::string> appSees;
    };
    for (const Case& c : {Case{"tapp -l ! -r=0", {"tapp", "-l", "-r=0"}},
                          Case{"tapp !x a", {"tapp", "a"}},
                          Case{"tapp ^60 a ^70", {"tapp", "a"}},
                          Case{"tapp  b", {"tapp", "", "b"}}}) {
        run(c.line);
        std::lock_guard lock(seenMutex);
        // "-l" is an option the app does not know: it ends with 39 but saw its args.
        EXPECT_EQ(lastSeen.args, c.appSees) << c.line;
    }
}

TEST_F(ThreadTest, DetachOptionDetaches)
{
    Thread::Start s = Thread::start("tapp &x -r=0", false);
    ASSERT_TRUE(s.created);
    EXPECT_TRUE(s.detached);
    EXPECT_EQ(s.thread, nullptr);
    {
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(lastSeen.args, (std::vector<std::string>{"tapp", "-r=0"}));
    }
    EXPECT_TRUE(log.waitFor("tapp: Terminated [0]"));
}

// The priority rules, from the starter the test gives.
void expectPriorities(const testsupport::LogCapture& log, bool realTime)
{
    struct Case {
        std::string line;
        unsigned given;
        bool created;
        int priority;
    };
    for (const Case& c : {Case{"tapp", 0, true, 50}, Case{"tapp", 500, true, 50}, Case{"tapp ^80", 0, true, 80},
                          Case{"tapp ^0", 0, false, 0}, Case{"tapp ^500", 0, false, 0}, Case{"tapp ^", 0, false, 0},
                          Case{"tapp ^x", 0, false, 0}, Case{"tapp ^abc", 0, false, 0},
                          Case{"tapp", 33, true, 33}}) {
        Thread::Start s = Thread::start(c.line, false, -1, c.given);
        EXPECT_EQ(s.created, c.created) << c.line << (realTime ? " from a real-time starter" : "");
        if (!s.created)
            continue;
        s.thread->wait(nullptr);
        delete s.thread;
        std::lock_guard lock(seenMutex);
        // Without the right to real-time scheduling the app runs at the inherited one.
        if (realTime || lastSeen.policy == SCHED_RR) {
            EXPECT_EQ(lastSeen.policy, SCHED_RR) << c.line;
            EXPECT_EQ(lastSeen.priority, c.priority) << c.line;
        }
        EXPECT_TRUE(log.contains("tapp: Running with priority " + std::to_string(c.priority)));
    }
}

// An app started for peers from outside initialises at its real-time priority, as
// every app does, and serves them under normal time-sharing from its handshake on,
// unless a priority was asked for.
TEST_F(ThreadTest, AppsForPeersFromOutsideServeUnderTimeSharing)
{
    struct Case {
        std::string line;
        unsigned given;
        bool forConnection;
        int priority;
        int servingPolicy;
    };
    for (const Case& c : {Case{"tapp", 0, true, 50, SCHED_OTHER}, Case{"tapp ^60", 0, true, 60, SCHED_RR},
                          Case{"tapp", 40, true, 40, SCHED_RR}, Case{"tapp", 0, false, 50, SCHED_RR}}) {
        Thread::Start s = Thread::start(c.line, false, -1, c.given, c.forConnection);
        ASSERT_TRUE(s.created) << c.line;
        s.thread->wait(nullptr);
        delete s.thread;
        std::lock_guard lock(seenMutex);
        if (lastSeen.policy != SCHED_RR)
            KV3_SKIP("no right to real-time scheduling (run as root)");
        const std::string name = c.line + (c.forConnection ? " for a connection" : "");
        EXPECT_EQ(lastSeen.priority, c.priority) << name;
        EXPECT_EQ(lastSeen.servingPolicy, c.servingPolicy) << name;
        EXPECT_EQ(lastSeen.servingPriority, c.servingPolicy == SCHED_OTHER ? 0 : c.priority) << name;
    }
    EXPECT_TRUE(log.contains("tapp: Running with priority 50\n"));
}

TEST_F(ThreadTest, Priorities)
{
    expectPriorities(log, false);
}

// Every shell of the device runs as a real-time app: a refused priority must not
// fall back to the starter's own.
TEST_F(ThreadTest, PrioritiesFromARealTimeStarter)
{
    bool realTime = false;
    std::thread starter([&] {
        sched_param param{};
        param.sched_priority = 10;
        realTime = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
        if (realTime)
            expectPriorities(log, true);
    });
    starter.join();
    if (!realTime)
        KV3_SKIP("no right to real-time scheduling (run as root)");
}

TEST_F(ThreadTest, UsageTextAndExitValueOfThirtyTwo)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(run("tapp -?", fds[1]), 0);
    EXPECT_TRUE(log.contains("tapp: Terminated [32]"));
    EXPECT_FALSE(log.contains("tapp: Initialised"));
    char buf[512];
    ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);  // fds[1] was closed with the Thread
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
              "\r\nSyntax:    tapp [<opts>]\r\n"
              "Function:  Test application\r\n"
              "Arguments: None\r\n"
              "Options:\r\n"
              "    -?       Show options\r\n"
              "    -r=<n>   Result\r\n"
              "\r\n");
}

TEST(UsageText, ArgumentLines)
{
    EXPECT_EQ(Thread::usageText("mb", " [<opts>] <name>", "Modbus utility", {"    name       Ini file name"},
                                {"    -?            Show options"}),
              "\r\nSyntax:    mb [<opts>] <name>\r\nFunction:  Modbus utility\r\nArguments: \r\n"
              "    name       Ini file name\r\nOptions:\r\n    -?            Show options\r\n\r\n");
}

TEST_F(ThreadTest, UnknownOptionEndsWithThirtyNineAfterTheHandshake)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(run("tapp -x -?", fds[1]), 39);
    char buf[16];
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 0);  // nothing written; writer closed
    close(fds[0]);
}

TEST_F(ThreadTest, FailedInitialisationStillCompletesTheHandshake)
{
    EXPECT_EQ(run("tapp -f=45"), 45);
    EXPECT_FALSE(log.contains("tapp: Initialised"));
    EXPECT_TRUE(log.contains("tapp: Terminated [45]"));
}

TEST_F(ThreadTest, TwoInstancesKeepTheirOwnExitValues)
{
    Thread::Start a = Thread::start("tapp -q");
    Thread::Start b = Thread::start("tapp -q");
    ASSERT_TRUE(a.created && b.created);
    EXPECT_EQ(EventFlags::findObject("tapp"), a.thread->getEvents());
    Msg ma(Msg::MSG_BUFFER), mb(Msg::MSG_BUFFER);
    unsigned char one = 11, two = 22;
    ma.putBuf(&one, 1);
    mb.putBuf(&two, 1);
    b.thread->getQueue()->tx(&mb);
    a.thread->getQueue()->tx(&ma);
    void* va = nullptr;
    void* vb = nullptr;
    b.thread->wait(&vb);
    a.thread->wait(&va);
    EXPECT_EQ(*static_cast<int*>(va), 11);
    EXPECT_EQ(*static_cast<int*>(vb), 22);
    delete a.thread;
    delete b.thread;
}

TEST_F(ThreadTest, DetachedAppsThatEndAtOnceDoNotRaceTheirStarter)
{
    // Each app deletes its own Thread as soon as it can; under the sanitizers any
    // touch of a deleted Thread by the starter shows.
    for (int i = 0; i < 50; ++i) {
        Thread::Start s = Thread::start(i % 2 ? "tapp -r=0" : "tapp -g", true);
        ASSERT_TRUE(s.created);
        EXPECT_TRUE(s.detached);
        EXPECT_EQ(s.result, 0);
    }
    int ended = 0;
    testsupport::waitUntil([&] {
        ended = 0;
        for (const auto& t : log.texts())
            ended += t == "tapp: Terminated [0]";
        return ended >= 50;
    });
    EXPECT_EQ(ended, 50);
}

TEST(ThreadDeath, FailingDetachedAppRaisesSigusr1)
{
    // The threadsafe style starts the test binary again, which an emulated
    // cross-built binary cannot do without the host's binfmt support.
#if defined(__arm__)
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    Thread::addFunctionTableEntry("tapp", tappApp, "Test application", 0, SCHED_RR);
    EXPECT_EXIT(
        {
            Thread::start("tapp -f=45 &");
            std::this_thread::sleep_for(60s);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGUSR1), "");
    // A detached app raises the signal before its end is logged: once the four ends
    // are, none of them has raised it.
    EXPECT_EXIT(
        {
            testsupport::LogCapture log;
            Thread::start("tapp -r=32", true);
            Thread::start("tapp -r=0", true);
            // An app started for a connection ends only its connection.
            Thread::start("tapp -f=45", true, -1, 0, true);
            Thread::start("tapp -r=52", true, -1, 0, true);
            const bool ended = testsupport::waitUntil([&log] {
                int n = 0;
                for (const auto& t : log.texts())
                    n += t.rfind("tapp: Terminated [", 0) == 0;
                return n == 4;
            });
            std::exit(ended ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
