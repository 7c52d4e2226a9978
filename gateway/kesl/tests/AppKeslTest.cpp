#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "AppKesl.h"
#include "AppRunner.h"
#include "ClassDbase.h"
#include "ClassIntVal.h"
#include "ClassMsg.h"
#include "ClassQueue.h"
#include "ClassShell.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "KeslImage.h"
#include "ResultCodes.h"
#include "TagFixture.h"
#include "TestSupport.h"

namespace {

using testsupport::K;
using testsupport::KeslImage;
using testsupport::OP;
using testsupport::V;
namespace op = testsupport::op;

// A stand-in app that puts a write watch of its own thread on the tag KESLTEST:W
// and then runs as the interpreter, so that the test can see what the script's end
// leaves of the watch.
void* watchingKeslApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    if (Dbase* tag = Dbase::findObject("KESLTEST:W"))
        tag->watch(thread, Dbase::anyElement, Dbase::WATCH_KEEP | Dbase::WATCH_WRITE, 1, 0, 0);
    return keslApp(arg);
}

class AppKesl : public testsupport::TagFixture {
protected:
    static void SetUpTestSuite()
    {
        Thread::addFunctionTableEntry(app::kesl::name, keslApp, app::kesl::desc, 0, SCHED_RR);
        Thread::addFunctionTableEntry("kwatch", watchingKeslApp, "kesl with a tag watch", 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }

    // Writes a script into the device directory.
    void put(const std::string& name, const KeslImage& im) { dev.dir().write(name, im.bytes()); }

    std::vector<int> terminated(const std::string& app = "kesl") const
    {
        std::vector<int> results;
        const std::string prefix = app + ": Terminated [";
        for (const std::string& t : log.texts())
            if (t.rfind(prefix, 0) == 0)
                results.push_back(std::stoi(t.substr(prefix.size())));
        return results;
    }

    std::vector<testsupport::LogCapture::Entry> errors() const
    {
        std::vector<testsupport::LogCapture::Entry> found;
        for (const auto& e : log.entries())
            if (e.priority == LOG_ERR)
                found.push_back(e);
        return found;
    }

    testsupport::DeviceDir dev;
    testsupport::LogCapture log;
};

// main: PRINT, PRINTLN and PRINTF of texts held in byte arrays.
KeslImage printer()
{
    KeslImage im;
    auto text = [&im](const std::string& s) {
        uint32_t v = im.variable("t", KeslImage::BYTE, 1, static_cast<uint32_t>(s.size() + 1));
        im.stringInit(s, v);
        return v;
    };
    uint32_t a = text("a%s%d");
    uint32_t b = text("b");
    uint32_t f = text("[%5.2f] %%");
    uint32_t n = text("n=%d\n");
    uint32_t longLine = text(std::string(200, 'x'));
    im.function("main", 'I');
    auto ref = [](uint32_t v) { return std::vector<uint32_t>{V(v), OP(op::ADDRESSOF)}; };
    auto stmt = [&im](std::vector<uint32_t> words) { im.stmtExpr(im.expression(std::move(words))); };
    auto with = [](std::vector<uint32_t> w, std::initializer_list<uint32_t> more) {
        w.insert(w.end(), more);
        return w;
    };
    stmt(with(ref(a), {OP(op::PRINT)}));
    stmt(with(ref(b), {OP(op::PRINTLN)}));
    stmt(with(ref(f), {K(im.doubleConst(3.14159)), OP(op::PRINTF)}));
    stmt(with(ref(n), {K(im.intConst(-7)), OP(op::PRINTF)}));
    stmt(with(ref(longLine), {OP(op::PRINTLN)}));
    im.ret();
    return im;
}

TEST_F(AppKesl, ConsoleOutputByteForByte)
{
    put("printer", printer());
    testsupport::AppRun run = testsupport::runApp("kesl printer");
    EXPECT_EQ(run.exitValue, 0);
    EXPECT_EQ(run.output, "a%s%db\r\n[ 3.14] %n=-7\n" + std::string(200, 'x') + "\r\n");
    EXPECT_EQ(terminated(), std::vector<int>{0});
    EXPECT_TRUE(log.contains("kesl: Started"));
    EXPECT_TRUE(log.contains("kesl: Initialised"));
    EXPECT_TRUE(errors().empty());
}

TEST_F(AppKesl, UsageText)
{
    testsupport::AppRun run = testsupport::runApp("kesl -?");
    EXPECT_EQ(run.exitValue, 0);
    EXPECT_EQ(run.output,
              "\r\nSyntax:    kesl {<opts>} <name> {<args>} {<opts>}\r\n"
              "Function:  Advanced programming language interpreter\r\n"
              "Arguments: \r\n"
              "    name      Name of file to execute\r\n"
              "Options:\r\n"
              "    -?         Show options\r\n"
              "    -d         Run with command line debugger\r\n"
              "\r\n");
    EXPECT_EQ(terminated(), std::vector<int>{32});
    EXPECT_FALSE(log.contains("kesl: Initialised"));
}

TEST_F(AppKesl, Options)
{
    put("printer", printer());
    struct Case {
        std::string line;
        int exitValue;
        std::string outputStart;
        std::string outputEnd;
        bool logsEnd;  // a "Terminated" line
    };
    const std::vector<Case> cases = {
        {"kesl -x printer", 39, "", "", true},  // nothing loaded, nothing written
        {"kesl printer -q", 39, "", "", true},  // an option after the name counts too
        {"kesl - printer", 39, "", "", true},
        // A debug run stops at the first statement; a console that gives no command
        // ends it as "q" does, and the debug run says END at its end.
        {"kesl printer -dx", 0, "B 0 >END\r\n", "B 0 >END\r\n", false},
        {"kesl -d  printer extra -d", 0, "B 0 >END\r\n", "B 0 >END\r\n", false},
        {"kesl printer one two", 0, "a%s%d", "x\r\n", true},
    };
    for (const Case& c : cases) {
        const size_t ends = terminated().size();
        testsupport::AppRun run = testsupport::runApp(c.line);
        EXPECT_EQ(run.exitValue, c.exitValue) << c.line;
        EXPECT_EQ(run.output.substr(0, c.outputStart.size()), c.outputStart) << c.line;
        ASSERT_GE(run.output.size(), c.outputEnd.size()) << c.line;
        EXPECT_EQ(run.output.substr(run.output.size() - c.outputEnd.size()), c.outputEnd) << c.line;
        ASSERT_EQ(terminated().size(), ends + (c.logsEnd ? 1 : 0)) << c.line;
        if (c.logsEnd) {
            EXPECT_EQ(terminated().back(), c.exitValue) << c.line;
        }
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(AppKesl, FailedLoadIsReportedThreeWaysAndEndsWithZero)
{
    struct Case {
        std::string line;
        std::string report;
    };
    dev.dir().write("short", std::string("\x7f\0\0", 3));
    KeslImage old;
    old.function("main", 'I');
    old.ret();
    old.setVersion(126);
    put("old", old);
    const std::vector<Case> cases = {
        {"kesl prog", "Cannot open file prog"},
        {"kesl short", "Invalid file format short"},
        {"kesl old a b", "Non compatible executable file old"},
        {"kesl ../outside", "Cannot open file ../outside"},  // only files of the device directory
        {"kesl", "Cannot open file "},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        testsupport::AppRun run = testsupport::runApp(c.line);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(run.exitValue, 0) << c.line;
        EXPECT_EQ(run.output, c.report + "\r\n") << c.line;
        EXPECT_NE(out.find(c.report + "\n"), std::string::npos) << c.line << ": " << out;
        auto reported = errors();
        ASSERT_FALSE(reported.empty()) << c.line;
        EXPECT_EQ(reported.back().text, c.report) << c.line;
        EXPECT_EQ(reported.back().ident, "n/a") << c.line;
    }
    EXPECT_TRUE(terminated().empty());  // an error end logs no Terminated line
}

TEST_F(AppKesl, NameOfSomethingOtherThanAFileIsRefusedWithoutWaiting)
{
    // A FIFO has no end to read to while a writer holds it (here the test itself):
    // the app must refuse it at once, not wait for bytes that may never come.
    const std::string fifo = dev.dir().file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    testing::internal::CaptureStdout();
    auto run = std::async(std::launch::async, [] { return testsupport::runApp("kesl fifo"); });
    const bool ended = run.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    close(writer);  // lets a loader that waits go on
    testsupport::AppRun result = run.get();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended) << "the loader waited on the FIFO";
    EXPECT_EQ(result.exitValue, 0);
    EXPECT_EQ(result.output, "Invalid file format fifo\r\n");
}

TEST_F(AppKesl, RunTimeErrorAfterOutput)
{
    KeslImage im;
    uint32_t t = im.variable("t", KeslImage::BYTE, 1, 4);
    uint32_t a = im.variable("a", KeslImage::INT, 1, 2);
    im.stringInit("ok", t);
    im.function("main", 'I');
    im.stmt({V(t), OP(op::ADDRESSOF), OP(op::PRINTLN)});
    im.stmt({V(a), K(im.intConst(2)), OP(op::INDEX)});
    im.stmt({V(t), OP(op::ADDRESSOF), OP(op::PRINTLN)});
    im.ret();
    put("bad", im);
    testing::internal::CaptureStdout();
    testsupport::AppRun run = testsupport::runApp("kesl bad");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(run.exitValue, 0);
    EXPECT_EQ(run.output, "ok\r\nArray index out of range a[2]\r\n");
    EXPECT_TRUE(terminated().empty());
}

TEST_F(AppKesl, ShellRunsScriptFilesOfTheDeviceDirectory)
{
    put("printer", printer());
    KeslImage failing;
    failing.function("main", 'I');
    failing.word(0x4000);
    put("failing", failing);
    KeslImage quitting;
    quitting.function("main", 'I');
    quitting.exit();
    put("quitting", quitting);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Shell::exec("printer a b", -1), 0);
    EXPECT_EQ(Shell::exec("failing", -1), 0);
    EXPECT_EQ(Shell::exec("quitting", -1), 0);
    EXPECT_EQ(Shell::exec("kesl -z printer", -1), 39);
    EXPECT_EQ(Shell::exec("missing", -1), 67);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(terminated(), (std::vector<int>{0, 39}));
}

// Every end of a script: its normal end, a run-time error, the exit instruction.
std::vector<std::pair<std::string, KeslImage>> endings()
{
    KeslImage normal;
    normal.function("main", 'I');
    normal.ret();
    KeslImage error;
    error.function("main", 'I');
    error.stmt({OP(op::PLUS)});
    KeslImage quit;
    quit.function("main", 'I');
    quit.exit();
    return {{"normal", normal}, {"error", error}, {"exit", quit}};
}

TEST_F(AppKesl, EveryEndRemovesTheThreadsWatches)
{
    auto* tag = make<IntVal>("KESLTEST:W", "watched", std::vector<int>{0});
    for (auto& [name, im] : endings()) {
        put(name, im);
        testing::internal::CaptureStdout();
        Thread::Start start = Thread::start("kwatch " + name, false, -1, 0);
        ASSERT_TRUE(start.created) << name;
        void* value = nullptr;
        start.thread->wait(&value);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(*static_cast<int*>(value), 0) << name;
        // The record still exists: a write now would reach its queue if the watch
        // had been left.
        static int next = 1;
        tag->writeValue(next++, 0, false, false);
        Msg msg;
        EXPECT_EQ(start.thread->getQueue()->rx(&msg, 0), result::queueEmpty) << name;
        EXPECT_EQ(tag->unwatch(start.thread), 0) << name;
        delete start.thread;
    }
}

TEST_F(AppKesl, DetachedRunReleasesItsRecordOnEveryEnd)
{
    // The record owns the app's console: the pipe closes when it is released.
    for (auto& [name, im] : endings()) {
        put(name, im);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        testing::internal::CaptureStdout();
        Thread::Start start = Thread::start("kesl " + name, true, fds[1], 0);
        ASSERT_TRUE(start.created) << name;
        EXPECT_EQ(start.thread, nullptr) << name;
        std::string console = testsupport::readToEnd(fds[0]);
        testing::internal::GetCapturedStdout();
        close(fds[0]);
        EXPECT_EQ(console, name == "error" ? "Stack underflow \r\n" : "") << name;
    }
}

}  // namespace
