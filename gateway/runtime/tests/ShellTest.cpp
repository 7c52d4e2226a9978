#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ClassReadline.h"
#include "ClassShell.h"
#include "ClassThread.h"
#include "CommandRunner.h"
#include "Conversions.h"
#include "InitLib.h"
#include "AppRunner.h"
#include "TestSupport.h"

namespace {

using testsupport::openDescriptors;
using testsupport::readToEnd;
using testsupport::readUntil;
using testsupport::writeAll;

// Command lines the test apps saw, in order.
std::mutex seenMutex;
std::vector<std::vector<std::string>> seenArgs;

void remember(Thread* thread)
{
    std::lock_guard lock(seenMutex);
    seenArgs.push_back(thread->args.all());
}

std::vector<std::vector<std::string>> takeSeen()
{
    std::lock_guard lock(seenMutex);
    auto seen = seenArgs;
    seenArgs.clear();
    return seen;
}

// A command for the shell. "-r=N" ends with N, "-w=TEXT" writes TEXT and CR LF to
// its standard input/output.
void* shappApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();
    remember(thread);
    int result = 0;
    for (int i = 1; i < thread->args.argc; ++i) {
        std::string a = thread->args.getArgv(i);
        if (a.rfind("-r=", 0) == 0)
            result = fromString(a.substr(3));
        else if (a.rfind("-w=", 0) == 0)
            thread->putString(a.substr(3) + "\r\n");
    }
    thread->initDone(0);
    return thread->finish(result);
}

// Stands in for the script interpreter and the remote shell: records its command
// line and writes it back.
void* recorderApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();
    remember(thread);
    thread->initDone(0);
    std::string line;
    for (const auto& a : thread->args.all())
        line += "<" + a + ">";
    thread->putString(line + "\r\n");
    return thread->finish(0);
}

// Runs a Shell on its own standard input/output, as the remote shell does.
void* shellhostApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();
    thread->initDone(0);
    Shell shell(thread->getStdIo(), thread->getStdIo(), "host> ", thread);
    shell.setExitOnError(false);
    return thread->finish(shell.enter());
}

// Feeds a line editor, through a pipe or a connection (a socket pair), and collects
// what it writes.
struct Terminal {
    enum Kind { PIPE, CONNECTION };
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    explicit Terminal(Kind kind = PIPE)
    {
        EXPECT_EQ(kind == PIPE ? pipe(in) : socketpair(AF_UNIX, SOCK_STREAM, 0, in), 0);
        EXPECT_EQ(pipe(out), 0);
    }
    ~Terminal()
    {
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0)
                close(fd);
    }
    void type(const std::string& keys) { ASSERT_TRUE(writeAll(in[1], keys)); }
    void hangUp()
    {
        close(in[1]);
        in[1] = -1;
    }
    // Everything written so far, after the writer is done.
    std::string screen()
    {
        close(out[1]);
        out[1] = -1;
        return readToEnd(out[0]);
    }
    int input() const { return in[0]; }
    int output() const { return out[1]; }
};

class ShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN);
        Thread::addFunctionTableEntry("shapp", shappApp, "Shell test app", 0, SCHED_RR);
        Thread::addFunctionTableEntry("kesl", recorderApp, "Script interpreter stand-in", 0, SCHED_RR);
        Thread::addFunctionTableEntry("rshell", recorderApp, "Remote shell stand-in", 0, SCHED_RR);
        Thread::addFunctionTableEntry("shellhost", shellhostApp, "Shell host", 0, SCHED_RR);
        Thread::addFunctionTableEntry("noentry", nullptr, "No entry function", 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }
    void SetUp() override { takeSeen(); }

    // Runs a shell on the keys typed (then end of input); returns its result.
    static int runShell(Terminal& t, const std::string& keys, bool exitOnError, std::string& screen)
    {
        t.type(keys);
        t.hangUp();
        Shell shell(t.input(), t.output(), "p> ", nullptr);
        shell.setExitOnError(exitOnError);
        int result = shell.enter();
        screen = t.screen();
        return result;
    }

    testsupport::DeviceDir device;
    testsupport::LogCapture log;
};

// ---- line editor ----

TEST(ReadlineTest, KeystrokesGiveLinesAndBytes)
{
    struct Case {
        const char* name;
        std::string keys;
        bool mask;
        int result;
        std::string line;
        std::string written;
    };
    const std::string erase1 = "\x1b[1D\x1b[0K";
    for (const Case& c : {
             Case{"plain", "ls -l\r", false, 5, "ls -l", "ls -l"},
             Case{"line feed ends too", "ab\n", false, 2, "ab", "ab"},
             Case{"backspace", "ab\b\r", false, 1, "a", "ab" + erase1},
             Case{"backspace at start", "\b\r", false, 0, "", ""},
             Case{"masked", "pw d\r", true, 4, "pw d", "****"},
             Case{"escape abandons", "ab\x1b", false, -1, "ab", "ab"},
             Case{"arrow key abandons", "\x1b[A", false, -1, "", ""},
             Case{"control and high bytes dropped", "\xff\xfd\x03" "a\x7f\x01\x80" "b\r", false, 2, "ab", "ab"},
             Case{"trimmed, count before trimming", "  x ; note\r", false, 10, "x", "  x ; note"},
             Case{"nothing but a comment", ";c\r", false, 2, "", ";c"},
             Case{"end of input", "abc", false, -1, "abc", "abc"},
         }) {
        for (Terminal::Kind kind : {Terminal::PIPE, Terminal::CONNECTION}) {
            Terminal t(kind);
            t.type(c.keys);
            t.hangUp();
            Readline editor(t.input(), t.output(), Readline::defaultBound);
            std::string line;
            EXPECT_EQ(editor.getLine(line, c.mask), c.result) << c.name << " " << kind;
            EXPECT_EQ(line, c.line) << c.name << " " << kind;
            EXPECT_EQ(t.screen(), c.written) << c.name << " " << kind;
        }
    }
}

// From a connection the editor takes the keys that have come at once, but none
// behind the end of its line: they are there for whoever reads next (the shell
// after the login, an app the shell starts on the connection).
TEST(ReadlineTest, KeysBehindTheLineStayForTheNextReader)
{
    Terminal t(Terminal::CONNECTION);
    t.type("engineer\r\ndemo\r\ntag L0D0:PV\r\n" + std::string(3000, 'x'));
    std::string line;
    {
        Readline login(t.input(), t.output(), 0);
        EXPECT_EQ(login.getLine(line, false), 8);
        EXPECT_EQ(line, "engineer");
        EXPECT_EQ(login.getLine(line, true), 4);
        EXPECT_EQ(line, "demo");
        EXPECT_TRUE(login.lineEndPending());
    }
    char rest[64] = {};
    EXPECT_EQ(recv(t.input(), rest, sizeof rest, MSG_PEEK), static_cast<ssize_t>(sizeof rest));
    EXPECT_EQ(std::string(rest, 14), "\ntag L0D0:PV\r\n");
    Readline shell(t.input(), t.output(), Readline::defaultBound);
    shell.setLineEndPending(true);
    EXPECT_EQ(shell.getLine(line, false), 11);
    EXPECT_EQ(line, "tag L0D0:PV");
    t.type("\r");
    t.hangUp();
    EXPECT_EQ(shell.getLine(line, false), 3000);
    EXPECT_EQ(shell.getLine(line, false), -1);
    EXPECT_EQ(t.screen(), "engineer****tag L0D0:PV" + std::string(3000, 'x'));
}

TEST(ReadlineTest, CarriageReturnWithLineFeedOrNulEndsOneLine)
{
    for (std::string end : {std::string("\r"), std::string("\r\n"), std::string("\r\0", 2), std::string("\n")}) {
        for (Terminal::Kind kind : {Terminal::PIPE, Terminal::CONNECTION}) {
            Terminal t(kind);
            t.type("admin" + end + "secret" + end + end + "x" + end);
            t.hangUp();
            Readline editor(t.input(), t.output(), 0);
            std::string line;
            EXPECT_EQ(editor.getLine(line, false), 5);
            EXPECT_EQ(line, "admin");
            EXPECT_EQ(editor.getLine(line, true), 6);
            EXPECT_EQ(line, "secret");
            EXPECT_EQ(editor.getLine(line, false), 0) << "an empty line stays an empty line";
            // A new editor on the same input takes over the pending line end.
            Readline next(t.input(), t.output(), 0);
            next.setLineEndPending(editor.lineEndPending());
            EXPECT_EQ(next.getLine(line, false), 1);
            EXPECT_EQ(line, "x");
            EXPECT_EQ(next.getLine(line, false), -1);
        }
    }
}

TEST(ReadlineTest, HistoryRecallWithCtrlPAndCtrlN)
{
    Terminal t;
    Readline editor(t.input(), t.output(), Readline::defaultBound);
    std::string line;
    t.type("ls ; list\r");
    EXPECT_EQ(editor.getLine(line, false), 9);
    t.type("ls\r");
    EXPECT_EQ(editor.getLine(line, false), 2);
    t.type("db -s\r");
    editor.getLine(line, false);
    EXPECT_EQ(editor.history(), (std::list<std::string>{"ls", "db -s"}));

    // Ctrl-P twice reaches "ls"; a third Ctrl-P at the oldest entry does nothing;
    // Ctrl-N goes forward again.
    t.type("x\x10\x10\x10\x0e\r");
    EXPECT_EQ(editor.getLine(line, false), 5);
    EXPECT_EQ(line, "db -s");
    t.type("\x0e\x0e" "a\r");  // Ctrl-N at the end: nothing
    EXPECT_EQ(editor.getLine(line, false), 1);
    t.hangUp();
    const std::string expect = "ls ; list" "ls" "db -s"
                               "x" "\x1b[1D\x1b[0K" "db -s" "\x1b[5D\x1b[0K" "ls" "\x1b[2D\x1b[0K" "db -s"
                               "a";
    EXPECT_EQ(t.screen(), expect);
}

TEST(ReadlineTest, HistoryBoundDropsOldestAndZeroKeepsNothing)
{
    Terminal t;
    Readline small(t.input(), t.output(), 2);
    Readline none(t.input(), t.output(), 0);
    std::string line;
    t.type("a\rb\rc\r");
    for (int i = 0; i < 3; ++i)
        small.getLine(line, false);
    EXPECT_EQ(small.history(), (std::list<std::string>{"b", "c"}));

    t.type("secret\r\x10\r");
    EXPECT_EQ(none.getLine(line, true), 6);
    EXPECT_TRUE(none.history().empty());
    EXPECT_EQ(none.getLine(line, false), 0) << "Ctrl-P recalls nothing";
    t.hangUp();
    EXPECT_EQ(t.screen().find("secret"), std::string::npos);
}

// A peer that never ends its line (at the login, before anyone is known) must not
// grow the line without end: keys beyond the bound are dropped, unechoed.
TEST(ReadlineTest, LineStopsGrowingAtItsBound)
{
    const size_t bound = Readline::maxLineLength;
    for (Terminal::Kind kind : {Terminal::PIPE, Terminal::CONNECTION}) {
        Terminal t(kind);
        t.type(std::string(bound + 100, 'a') + "\b" + "b\r");
        t.hangUp();
        Readline editor(t.input(), t.output(), 0);
        std::string line;
        EXPECT_EQ(editor.getLine(line, false), static_cast<int>(bound));
        EXPECT_EQ(line, std::string(bound - 1, 'a') + "b");
        EXPECT_EQ(t.screen(), std::string(bound, 'a') + "\x1b[1D\x1b[0K" + "b");
    }
}

TEST(ReadlineTest, TrimAndErase)
{
    struct Case {
        std::string in, out;
    };
    for (const Case& c : {Case{"  ab c  ", "ab c"}, Case{"ls;x", "ls"}, Case{"   ", ""}, Case{"; all", ""},
                          Case{"\tx ", "\tx"}}) {
        std::string s = c.in;
        Readline::trim(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
    Terminal t;
    Readline editor(t.input(), t.output(), 1);
    editor.eraseLine(12);
    Readline silent(t.input(), 0, 1);
    silent.putString("nothing");
    silent.eraseLine(3);
    EXPECT_EQ(t.screen(), "\x1b[12D\x1b[0K");
    Readline noInput;
    std::string line;
    EXPECT_EQ(noInput.getLine(line, false), -1);
}

// ---- shell loop ----

TEST_F(ShellTest, BuiltInsCommentsAndUnknownCommandEndTheShell)
{
    Terminal t;
    std::string screen;
    EXPECT_EQ(runShell(t, "* a comment\r\r-e\rnosuch 1\rshapp\r", true, screen), 67);
    EXPECT_EQ(screen,
              "\r\n"
              "p> * a comment\r\n"
              "p> \r\n"
              "p> -e\r\n"
              "p> nosuch 1\r\nnosuch 1\r\nError: #067\r\n\r\n");
    EXPECT_TRUE(takeSeen().empty()) << "nothing runs after the failure";
}

TEST_F(ShellTest, ExitOnErrorOffReportsAndGoesOn)
{
    Terminal t;
    std::string screen;
    EXPECT_EQ(runShell(t, "shapp -r=41\rnosuch\rshapp -r=32\rquit\rshapp\r", false, screen), 0);
    EXPECT_EQ(screen,
              "\r\n"
              "p> shapp -r=41\r\nError: #041\r\n"
              "p> nosuch\r\nError: #067\r\n"
              "p> shapp -r=32\r\n"
              "p> quit\r\n");
    EXPECT_EQ(takeSeen().size(), 2u);
}

TEST_F(ShellTest, SwitchesAndTheLastResult)
{
    Terminal t;
    std::string screen;
    // -nx lets the first failure pass; -x makes the next one end the shell.
    EXPECT_EQ(runShell(t, "-nx\rshapp -r=5\r-x\rshapp -r=7\rshapp\r", true, screen), 7);
    EXPECT_NE(screen.find("Error: #005"), std::string::npos);
    EXPECT_NE(screen.find("Error: #007\r\n\r\n"), std::string::npos);

    Terminal t2;
    // Echo on, then off again.
    runShell(t2, "-e\rshapp\r-ne\rshapp\r", true, screen);
    EXPECT_EQ(screen, "\r\np> -e\r\np> shapp\r\nshapp\r\np> -ne\r\n-ne\r\np> shapp\r\np> \r\n");
}

TEST_F(ShellTest, EscapeEndsTheShellWithTheLastResult)
{
    Terminal t;
    std::string screen;
    EXPECT_EQ(runShell(t, "-nx\rnosuch\rshapp -r=9\r\x1b[Ashapp\r", false, screen), 0);
    EXPECT_EQ(takeSeen().size(), 1u);
    EXPECT_EQ(screen.substr(screen.size() - 5), "p> \r\n");
}

TEST_F(ShellTest, HistListsTheLinesIncludingItself)
{
    Terminal t;
    std::string screen;
    runShell(t, "a\rb\rhist\r", false, screen);
    EXPECT_NE(screen.find("p> hist\r\na!\r\nb!\r\nhist!\r\np> "), std::string::npos);
}

TEST_F(ShellTest, RebootAndSleepGoThroughTheirSeams)
{
    std::vector<std::string> commands;
    auto previous = CommandRunner::replace([&](const std::string& c) {
        commands.push_back(c);
        return 0;
    });
    Terminal t;
    std::string screen;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(runShell(t, "reboot\rsleep 0x100\rsleep\rsleep nan\r", true, screen), 0);
    auto took = std::chrono::steady_clock::now() - begin;
    CommandRunner::replace(previous);
    EXPECT_EQ(commands, (std::vector<std::string>{"sync", "reboot"}));
    EXPECT_GE(took, std::chrono::milliseconds(256));
    EXPECT_EQ(screen.find("Error"), std::string::npos);
}

TEST_F(ShellTest, ScriptNamesGoToANestedRemoteShell)
{
    Terminal t;
    std::string screen;
    runShell(t, "setup.sh\rtag X.shift 1\rrun.bat a\r", true, screen);
    auto seen = takeSeen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"rshell", "setup.sh"}));
    EXPECT_EQ(seen[1], (std::vector<std::string>{"rshell", "tag", "X.shift", "1"}));
    EXPECT_EQ(seen[2], (std::vector<std::string>{"rshell", "run.bat", "a"}));
}

// ---- running one command ----

TEST_F(ShellTest, ExecStartsAppsAndDeviceScripts)
{
    device.dir().write("greet", "compiled script");
    device.dir().write("sub/inner", "compiled script");
    device.dir().write("dir/.keep", "");
    device.root().write("outside", "not a device file");

    EXPECT_EQ(Shell::exec("shapp -r=41", -1), 41);
    EXPECT_EQ(Shell::exec("shapp -r=32", -1), 0);
    EXPECT_EQ(Shell::exec("greet a \"b c\"", -1), 0);
    EXPECT_EQ(Shell::exec("sub/inner", -1), 0);
    auto seen = takeSeen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2], (std::vector<std::string>{"kesl", "greet", "a", "b c"}));
    EXPECT_EQ(seen[3], (std::vector<std::string>{"kesl", "sub/inner"}));

    // Neither an app nor a file of the device directory.
    std::string up = "../" + std::filesystem::path(device.root().path()).parent_path().filename().string() + "/outside";
    for (const std::string& line : {std::string("nosuch"), std::string("dir"), std::string("sub/../greet"),
                                    up, device.root().file("outside"), std::string("\"\" x")})
        EXPECT_EQ(Shell::exec(line, -1), 67) << line;
    EXPECT_TRUE(takeSeen().empty());

    // An app row without an entry function cannot be started.
    EXPECT_EQ(Shell::exec("noentry", -1), 52);
}

TEST_F(ShellTest, DetachedCommandReturnsAtOnce)
{
    EXPECT_EQ(Shell::exec("shapp -r=0 &", -1), 0);
    EXPECT_TRUE(log.waitFor("shapp: Terminated [0]"));
}

TEST_F(ShellTest, CommandsWriteToTheOwnersDescriptorAndNoDescriptorLeaks)
{
    device.dir().write("greet", "compiled script");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int before = openDescriptors();

    Thread::Start s = Thread::start("shellhost", false, pair[1], 0);
    ASSERT_TRUE(s.created);
    EXPECT_NE(readUntil(pair[0], "host> ").find("host> "), std::string::npos);
    writeAll(pair[0], "shapp -w=hello\r\n");
    EXPECT_NE(readUntil(pair[0], "hello\r\nhost> ").find("shapp -w=hello\r\nhello\r\nhost> "),
              std::string::npos);
    writeAll(pair[0], "greet x\r\nnosuch\r\nnoentry\r\nshapp -w=again\r\n");
    std::string out = readUntil(pair[0], "again\r\nhost> ");
    EXPECT_NE(out.find("<kesl><greet><x>\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: #067"), std::string::npos);
    EXPECT_NE(out.find("Error: #052"), std::string::npos);
    writeAll(pair[0], "exit\r\n");
    testsupport::finishApp(s.thread);  // closes pair[1]
    EXPECT_EQ(openDescriptors(), before - 1);
    close(pair[0]);
}

}  // namespace
