// Built-ins of scripts that run as apps: watches and the app's own queue, queue
// messages between two scripts, arguments, console input, shell commands, mutexes
// at the end of a run, and the demo's polling script.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppKesl.h"
#include "AppRunner.h"
#include "ClassDbase.h"
#include "ClassIntVal.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "ClassNumVal.h"
#include "ClassQueue.h"
#include "ClassShell.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "KeslBuiltins.h"
#include "KeslDemoScripts.h"
#include "ScriptBuild.h"
#include "ScriptRun.h"
#include "TagFixture.h"
#include "TestSupport.h"

namespace {

using kesltest::op;
using kesltest::operator+;
using kesltest::ref;
using kesltest::Script;
using kesltest::Words;
namespace code = testsupport::op;

// Waits (up to ten seconds) for an integer tag to hold value.
bool waitForValue(Dbase* tag, int value)
{
    for (int k = 0; k < 10000; ++k) {
        int now;
        tag->readValue(now, 0, true);
        if (now == value)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// An app started with a pipe as its console; its output is read after its end.
struct StartedApp {
    explicit StartedApp(const std::string& line)
    {
        EXPECT_EQ(pipe(fds), 0);
        start = Thread::start(line, false, fds[1], 0);
        EXPECT_TRUE(start.created) << line;
    }
    ~StartedApp() { finish(); }
    std::string finish()
    {
        if (start.thread) {
            exitValue = testsupport::finishApp(start.thread);  // closes the write end
            start.thread = nullptr;
            output = testsupport::readToEnd(fds[0]);
            close(fds[0]);
        }
        return output;
    }
    int fds[2] = {-1, -1};
    Thread::Start start;
    int exitValue = -1;
    std::string output;
};

class KeslApps : public testsupport::TagFixture {
protected:
    static void SetUpTestSuite()
    {
        Thread::addFunctionTableEntry(app::kesl::name, keslApp, app::kesl::desc, 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }

    void put(const std::string& name, Script& s) { dev.dir().write(name, s.bytes()); }

    // Polls the state tag until it holds n, for the test's writes to come in order.
    static void waitState(Script& s, uint32_t stateTag, uint32_t scratch, int n)
    {
        auto top = s.im.label(), done = s.im.label();
        s.im.place(top);
        s.stmt(s.V(stateTag) + s.I(0) + ref(scratch) + op(code::DBSGETVALUE));
        s.im.ifZero(s.V(scratch) + s.I(n) + op(code::NE), done);
        s.stmt(s.D(0.001) + op(code::SLEEP));
        s.im.jump(top);
        s.im.place(done);
    }
    static void setState(Script& s, uint32_t stateTag, uint32_t scratch, int n)
    {
        s.let(scratch, s.I(n));
        s.stmt(s.V(stateTag) + s.I(0) + ref(scratch) + op(code::DBPUTVALUE));
    }

    testsupport::DeviceDir dev;
    testsupport::LogCapture log;
};

TEST_F(KeslApps, WatchWokenByAWriterOnAnotherThread)
{
    auto* number = make<NumVal>("KA:N", "", std::vector<double>{0.0});
    auto* state = make<IntVal>("KA:STATE", "", std::vector<int>{0});
    Script s;
    const uint32_t t = s.integer("t"), st = s.integer("st"), own = s.number("own"), scratch = s.integer("scratch");
    const uint32_t n1 = s.text("n1", "KA:N"), n2 = s.text("n2", "KA:STATE");
    s.let(t, ref(n1) + op(code::DBFIND));
    s.let(st, ref(n2) + op(code::DBFIND));
    // Write watch with range 10 to 20 on element 0, without the keep bit, cookie 77.
    s.print(s.V(t) + s.I(0) + s.I(10) + s.D(10.0) + s.D(20.0) + s.I(77) + op(code::DBWATCH));
    s.let(own, s.D(15.0));
    s.stmt(s.V(t) + s.I(0) + ref(own) + op(code::DBPUTVALUE));  // the script's own write wakes nobody
    setState(s, st, scratch, 1);
    waitState(s, st, scratch, 2);              // the test wrote 25 and 30: out of range
    s.print(s.D(0.01) + op(code::MSGREAD));     // nothing came
    setState(s, st, scratch, 3);
    s.print(s.I(0) + op(code::MSGREAD));        // waits for the test's 15
    s.print(op(code::MSGTYPE));
    s.print(op(code::MSGDBTYPE));
    s.print(op(code::MSGDBDATA));
    s.print(op(code::MSGDBOBJECT) + s.V(t) + op(code::EQ));
    setState(s, st, scratch, 4);
    waitState(s, st, scratch, 5);               // the test wrote 16: the watch was used up
    s.print(s.D(0.01) + op(code::MSGREAD));
    s.print(op(code::MSGTYPE));                 // the app's message as it was
    setState(s, st, scratch, 6);
    s.print(s.I(0) + op(code::MSGREAD));        // the test's buffer message
    s.print(op(code::MSGTYPE));
    s.print(op(code::MSGDBOBJECT));             // no tag in a buffer message
    put("watcher", s);

    StartedApp app("kesl watcher");
    ASSERT_TRUE(waitForValue(state, 1));
    number->writeValue(25.0, 0, false, false);
    number->writeValue(30.0, 0, false, false);
    state->writeValue(2, 0, false, false);
    ASSERT_TRUE(waitForValue(state, 3));
    number->writeValue(15.0, 0, false, false);
    ASSERT_TRUE(waitForValue(state, 4));
    number->writeValue(16.0, 0, false, false);
    state->writeValue(5, 0, false, false);
    ASSERT_TRUE(waitForValue(state, 6));
    Msg msg(Msg::MSG_BUFFER);
    msg.putBuf("x", 1);
    ASSERT_EQ(app.start.thread->getQueue()->tx(&msg), 0);
    EXPECT_EQ(app.finish(), "1 0 1 1 1 77 1 0 1 1 2 0 ");
    EXPECT_EQ(app.exitValue, 0);
    EXPECT_EQ(number->getWatchCount(), 0);
}

TEST_F(KeslApps, QueueMessagesBetweenTwoScripts)
{
    Queue queue("KA:Q", "kesl test queue", 8, sizeof(Msg));
    Script receiver;
    {
        Script& s = receiver;
        const uint32_t qname = s.text("qname", "KA:Q"), q = s.integer("q"), len = s.integer("len");
        const uint32_t buf = s.text("buf", "", 32);
        s.let(q, ref(qname) + op(code::MSGQ_FIND));
        for (int32_t timeout : {10000, 10000, 0}) {
            s.print(s.V(q) + ref(buf) + ref(len) + s.I(timeout) + op(code::MSGQ_READ));
            s.print(s.V(len));
            s.printText(buf);
        }
    }
    put("receiver", receiver);
    Script sender;
    {
        Script& s = sender;
        const uint32_t qname = s.text("qname", "KA:Q"), q = s.integer("q");
        const uint32_t m1 = s.text("m1", "hello"), m2 = s.text("m2", "ab");
        s.let(q, ref(qname) + op(code::MSGQ_FIND));
        s.print(s.V(q) + ref(m1) + s.I(6) + s.I(0) + op(code::MSGQ_WRITE));
        s.print(s.V(q) + ref(m2) + s.I(3) + s.I(0) + op(code::MSGQ_WRITE));
    }
    put("sender", sender);

    StartedApp waiting("kesl receiver");  // waits on the empty queue
    testsupport::AppRun sent = testsupport::runApp("kesl sender");
    EXPECT_EQ(sent.output, "0 0 ");
    EXPECT_EQ(waiting.finish(), "0 6 hello0 3 ab10 0 ab");
}

TEST_F(KeslApps, Arguments)
{
    Script s;
    const uint32_t d = s.text("d", "", 5), keep = s.text("keep", "keep"), bar = s.text("bar", "|");
    s.print(op(code::ARGSCOUNT));
    for (int32_t i : {0, 2, 3, 4, -1}) {
        s.stmt(ref(d) + ref(keep) + op(code::STRCPY));
        s.print(ref(d) + s.I(i) + op(code::ARGSGET));
        s.printText(d);
        s.printText(bar);
    }
    put("args", s);
    struct Case {
        std::string line;
        std::string output;
    };
    for (const Case& c : {Case{"kesl args a b", "2 1 a|1 |1 |0 keep|1 args|"},
                          Case{"args abcdefgh", "1 1 abcd|1 |0 keep|0 keep|1 args|"},  // cut to d's room
                          Case{"kesl args", "0 1 |0 keep|0 keep|0 keep|1 args|"}}) {
        std::string output;
        if (c.line.rfind("kesl ", 0) == 0) {
            output = testsupport::runApp(c.line).output;
        } else {
            // The shell puts "kesl " in front of a script's name.
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            std::thread reader([&] { output = testsupport::readToEnd(fds[0]); });
            EXPECT_EQ(Shell::exec(c.line, fds[1]), 0);
            reader.join();
            close(fds[0]);
        }
        EXPECT_EQ(output, c.output) << c.line;
    }
}

TEST_F(KeslApps, ConsoleInputIsBoundedByItsVariable)
{
    Script s;
    const uint32_t d = s.text("d", "", 6);
    for (int k = 0; k < 3; ++k) {
        s.stmt(ref(d) + op(code::GETS));
        s.stmt(ref(d) + op(code::PRINTLN));
    }
    put("getter", s);
    testsupport::AppConsole console("kesl getter");
    console.type("hi\r");
    EXPECT_EQ(console.readUntil("hi\r\n"), "hihi\r\n");
    console.type("toolongline\r\n");
    EXPECT_EQ(console.readUntil("toolo\r\n"), "toolonglinetoolo\r\n");
    console.hangUp();  // the last line reads as empty
    EXPECT_EQ(console.finish(), 0);
    EXPECT_EQ(console.readToEnd(), "\r\n");
}

TEST_F(KeslApps, ShellCommands)
{
    auto* done = make<IntVal>("KA:DONE", "", std::vector<int>{0});
    Script child;
    const uint32_t name = child.text("name", "KA:DONE"), seven = child.integer("seven");
    child.let(seven, child.I(7));
    child.stmt(ref(name) + op(code::DBFIND) + child.I(0) + ref(seven) + op(code::DBPUTVALUE));
    put("child", child);
    Script s;
    const uint32_t c1 = s.text("c1", "child x"), c2 = s.text("c2", "nosuch"), c3 = s.text("c3", "kesl -z child");
    for (uint32_t c : {c1, c2, c3})
        s.print(ref(c) + op(code::SYSTEM));
    put("runner", s);
    EXPECT_EQ(testsupport::runApp("kesl runner").output, "0 67 39 ");
    int value;
    done->readValue(value, 0, true);
    EXPECT_EQ(value, 7);
}

// A script that runs itself through SYSTEM nests as deep as script calls do: the
// SYSTEM that would start the 257th script ends its script with an error, and each
// script before it goes on after its own SYSTEM.
TEST_F(KeslApps, SystemNestsAsDeepAsCalls)
{
    auto* started = make<IntVal>("KA:STARTED", "", std::vector<int>{0});
    auto* wentOn = make<IntVal>("KA:WENTON", "", std::vector<int>{0});
    Script s;
    const uint32_t self = s.text("self", "recurse"), n = s.integer("n");
    auto count = [&](const char* tagName) {
        const uint32_t name = s.text(std::string("t") + tagName, tagName);
        s.stmt(ref(name) + op(code::DBFIND) + s.I(0) + ref(n) + op(code::DBGETVALUE));
        s.let(n, s.V(n) + s.I(1) + op(code::PLUS));
        s.stmt(ref(name) + op(code::DBFIND) + s.I(0) + ref(n) + op(code::DBPUTVALUE));
    };
    count("KA:STARTED");
    s.stmt(ref(self) + op(code::SYSTEM));
    count("KA:WENTON");
    put("recurse", s);

    testing::internal::CaptureStdout();
    const testsupport::AppRun run = testsupport::runApp("kesl recurse");
    const std::string reported = testing::internal::GetCapturedStdout();
    EXPECT_EQ(run.exitValue, 0);
    int value = 0;
    started->readValue(value, 0, true);
    EXPECT_EQ(value, kesl::maxSystemNesting);
    wentOn->readValue(value, 0, true);
    EXPECT_EQ(value, kesl::maxSystemNesting - 1);
    EXPECT_EQ(reported, "Stack overflow in system () - recurse\n");
    EXPECT_TRUE(log.contains("Stack overflow in system () - recurse"));
}

// Every end of a script unlocks a mutex it still holds; a second get of a mutex the
// script holds does not wait on itself.
TEST_F(KeslApps, MutexesAreReleasedAtEveryEnd)
{
    for (const char* ending : {"normal", "error", "exit"}) {
        Script s;
        const uint32_t name = s.text("name", "KA:M"), m = s.integer("m");
        s.let(m, ref(name) + s.I(0) + op(code::MUTEX_CREATE));
        s.print(ref(name) + s.I(1) + op(code::MUTEX_CREATE) + s.V(m) + op(code::EQ));
        s.print(s.V(m) + s.I(1) + op(code::MUTEX_GET));
        s.print(s.V(m) + s.D(0.5) + op(code::MUTEX_GET));
        s.print(s.V(m) + op(code::MUTEX_PUT));
        if (std::string(ending) == "error")
            s.stmt(s.I(0x4D00FFFF) + op(code::MUTEX_PUT));
        else if (std::string(ending) == "exit")
            s.im.exit();
        put("locker", s);
        testing::internal::CaptureStdout();
        testsupport::AppRun run = testsupport::runApp("kesl locker");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(run.output.substr(0, 8), "1 0 0 0 ") << ending;

        Mutex* mutex = Mutex::findObject("KA:M");
        ASSERT_NE(mutex, nullptr);
        EXPECT_EQ(mutex->getDescription(), "kesl mutex");
        auto locked = std::make_shared<std::atomic<bool>>(false);
        std::thread([mutex, locked] {
            mutex->get();
            mutex->put();
            *locked = true;
        }).detach();
        for (int k = 0; k < 10000 && !*locked; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(*locked) << ending << ": the script's end left the mutex locked";
    }
}

TEST_F(KeslApps, DemoPollingScriptTriggersTheLoop)
{
    auto* devno = make<IntVal>("L0:DEVNO", "", std::vector<int>{5});
    auto* cmdno = make<IntVal>("L0:CMDNO", "", std::vector<int>{0});
    auto* cmdexe = make<IntVal>("L0:CMDEXE", "", std::vector<int>{0});
    auto run = kesltest::runScript(testsupport::hartPollScript(0, 3, 0.001, 2).bytes());
    ASSERT_FALSE(run->ended) << run->error;
    int value;
    devno->readValue(value, 0, true);
    EXPECT_EQ(value, 0);
    cmdno->readValue(value, 0, true);
    EXPECT_EQ(value, 3);
    cmdexe->readValue(value, 0, true);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(cmdexe->getWriteCounter(), 1u);  // the second 1 is no change: no second trigger without a driver
}

// The demo's script identifies the device (command 0) before it polls: a command 0
// that fails, as on a slow line, is triggered again until the device answers it.
TEST_F(KeslApps, DemoPollingScriptAsksForTheDeviceUntilItAnswers)
{
    make<IntVal>("L0:DEVNO", "", std::vector<int>{5});
    auto* cmdno = make<IntVal>("L0:CMDNO", "", std::vector<int>{0});
    auto* cmdexe = make<IntVal>("L0:CMDEXE", "", std::vector<int>{0});
    // The driver: the first command fails, every later one succeeds.
    std::vector<int> commands;
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        while (!stop) {
            int exe = 0;
            cmdexe->readValue(exe, 0, true);
            if (exe == 1) {
                int command = 0;
                cmdno->readValue(command, 0, true);
                commands.push_back(command);
                cmdexe->writeValue(commands.size() == 1 ? -1 : 0, 0, false, false);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto run = kesltest::runScript(testsupport::hartPollScript(0, 3, 0.001, 1, 0).bytes());
    // The script's last trigger is answered before the driver is stopped.
    EXPECT_TRUE(waitForValue(cmdexe, 0));
    stop = true;
    driver.join();
    ASSERT_FALSE(run->ended) << run->error;
    EXPECT_EQ(commands, (std::vector<int>{0, 0, 3}));
}

}  // namespace
