#include <gtest/gtest.h>

#include <crypt.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppRshell.h"
#include "AppRunner.h"
#include "ClassInifile.h"
#include "ClassShell.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "TestSupport.h"

namespace {

using testsupport::AppConsole;

const std::string kUser = "engineer";
const std::string kPassword = "Secr3t.pw";
const std::string kScreen =
    "\x1b[H\x1b[2J\r\n\x1b[1mTest Gateway (KV3Lx)\x1b[m\r\nWelcome to 'rshell', please login to continue\r\n";

std::string hashOf(const std::string& password, const std::string& setting = "$6$kv3test$")
{
    auto area = std::make_unique<crypt_data>();
    const char* h = crypt_r(password.c_str(), setting.c_str(), area.get());
    return h ? h : "";
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::mutex seenMutex;
std::vector<std::vector<std::string>> seenArgs;

// A command for the scripts: records its arguments.
void* rsrecApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();
    {
        std::lock_guard lock(seenMutex);
        seenArgs.push_back(thread->args.all());
    }
    thread->initDone(0);
    return thread->finish(0);
}

std::vector<std::vector<std::string>> takeSeen()
{
    std::lock_guard lock(seenMutex);
    auto seen = seenArgs;
    seenArgs.clear();
    return seen;
}

// A command that runs until the test lets it end.
std::mutex waitMutex;
std::condition_variable waitChanged;
bool waitStarted = false;
bool waitReleased = false;
void* rswaitApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();
    thread->initDone(0);
    std::unique_lock lock(waitMutex);
    waitStarted = true;
    waitChanged.notify_all();
    waitChanged.wait(lock, [] { return waitReleased; });
    lock.unlock();
    return thread->finish(0);
}

using testsupport::waitUntil;

class RshellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN);
        Thread::addFunctionTableEntry(app::rshell::name, rshellApp, app::rshell::desc, 0, SCHED_RR);
        Thread::addFunctionTableEntry("rsrec", rsrecApp, "Recorder", 0, SCHED_RR);
        Thread::addFunctionTableEntry("rswait", rswaitApp, "Waits for the test", 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
        Shell::appName = "Test Gateway (KV3Lx)";
    }
    void SetUp() override
    {
        takeSeen();
        // Failed attempts cost a short pause here; the tests of the pause set theirs.
        app::rshell::failedLoginPauseMs = 20;
    }
    void TearDown() override
    {
        Inifile::unload("master");
        app::rshell::loginGraceMs = app::rshell::defaultLoginGraceMs;
        app::rshell::failedLoginPauseMs = app::rshell::defaultFailedLoginPauseMs;
    }

    void loadMaster(const std::string& text)
    {
        device.dir().write("master.ini", text);
        ASSERT_TRUE(Inifile::create("master", "Master configuration")->isRegistered());
    }
    void loadCredentials() { loadMaster("[RSHELL]\nUSER=" + kUser + "\nPASSHASH=" + hashOf(kPassword) + "\n"); }

    testsupport::DeviceDir device;
    testsupport::LogCapture log;
};

TEST(RshellPassword, OnlyTheRightPasswordAgainstASha512HashMatches)
{
    struct Case {
        std::string password, hash;
        bool matches;
    };
    for (const Case& c : {Case{kPassword, hashOf(kPassword), true},
                          Case{kPassword, hashOf(kPassword, "$6$rounds=6000$other$"), true},
                          Case{"Secr3t.PW", hashOf(kPassword), false},
                          Case{"", hashOf(kPassword), false},
                          Case{kPassword, hashOf(kPassword).substr(0, 40), false},
                          Case{kPassword, "", false},
                          Case{kPassword, kPassword, false},
                          Case{kPassword, hashOf(kPassword, "$1$kv3test$"), false},
                          Case{kPassword, hashOf(kPassword, "kv"), false},
                          Case{kPassword, "*", false}}) {
        EXPECT_EQ(app::rshell::checkPassword(c.password, c.hash), c.matches) << c.password << " " << c.hash;
    }
}

TEST_F(RshellTest, RightPairOpensTheShellWhateverTheLineEnd)
{
    loadCredentials();
    for (std::string end : {std::string("\r"), std::string("\r\n"), std::string("\r\0", 2), std::string("\n")}) {
        AppConsole shell("rshell -l");
        shell.type(kUser + end + kPassword + end);
        std::string screen = shell.readUntil("1.rshell: ");
        EXPECT_EQ(screen, kScreen + "\r\nUsername : " + kUser + "\r\nPassword : *********\r\n1.rshell: ");
        // The line end's second byte is not read as an empty command line.
        shell.type("hist" + end);
        EXPECT_EQ(shell.readUntil("hist!\r\n1.rshell: "), "hist\r\nhist!\r\n1.rshell: ");
        shell.hangUp();
        EXPECT_EQ(shell.finish(), 0);
    }
}

TEST_F(RshellTest, ThreeFailedLoginsEndTheAppQuietly)
{
    loadCredentials();
    AppConsole shell("rshell -l");
    // Empty Enter does not use an attempt; a wrong user with the right password,
    // the right user with a wrong one, the right pair in the wrong places.
    shell.type("\r\r" + std::string("nobody\r") + kPassword + "\r" + kUser + "\rsecr3t.pw\r" + kPassword + "\r" +
               kUser + "\r" + kUser + "\r" + kPassword + "\r");
    EXPECT_EQ(shell.finish(), 0);
    std::string screen = shell.readToEnd();
    EXPECT_EQ(count(screen, kScreen), 3u);
    EXPECT_EQ(count(screen, "\x1b[A"), 2u);
    EXPECT_EQ(screen.find("rshell: "), std::string::npos);
    EXPECT_TRUE(log.contains("rshell: Terminated [0]"));
}

TEST_F(RshellTest, AbandonedLinesNeverCount)
{
    loadCredentials();
    {
        // ESC after the right password, then the peer goes away.
        AppConsole shell("rshell -l");
        shell.type(kUser + "\r" + kPassword + "\x1b");
        shell.readUntil(kScreen + "\r\nUsername : ");
        shell.hangUp();
        EXPECT_EQ(shell.finish(), 0);
        std::string rest = shell.readToEnd();
        EXPECT_EQ(rest.find("rshell: "), std::string::npos);
    }
    {
        // The right user name ended by ESC, the right password.
        AppConsole shell("rshell -l");
        shell.type(kUser + "\x1b" + kPassword + "\r");
        shell.hangUp();
        EXPECT_EQ(shell.finish(), 0);
        EXPECT_EQ(shell.readToEnd().find("rshell: "), std::string::npos);
    }
}

// A login not passed within the grace time is refused, with a log line: lines left
// unended, lines that are ended but too slowly for all the attempts, and a peer
// that takes none of the login's output.
TEST_F(RshellTest, LoginsNotPassedWithinTheGraceTimeAreRefused)
{
    loadCredentials();
    app::rshell::loginGraceMs = 300;
    auto ended = [this] {
        int n = 0;
        for (const auto& text : log.texts())
            n += text == "rshell: Terminated [0]";
        return n;
    };
    for (const std::string& typed : {std::string(), std::string("engi"), kUser + "\rSecr"}) {
        const int before = ended();
        AppConsole shell("rshell -l");
        shell.type(typed);
        EXPECT_TRUE(waitUntil([&] { return ended() > before; })) << "[" << typed << "]";
        shell.hangUp();  // ends it all the same where the limit did not
        EXPECT_EQ(shell.finish(), 0);
        std::string screen = shell.readToEnd();
        EXPECT_EQ(count(screen, kScreen), 1u) << "one screen, no further attempt: [" << typed << "]";
        EXPECT_EQ(screen.find("rshell: "), std::string::npos);
    }
    EXPECT_TRUE(log.contains("rshell: Slow login closed: not logged in within 300 ms"));
    // Keys typed and erased without end, and empty lines without end, none of their
    // echo or prompts read.
    for (const std::string& typed : {std::string("a\b"), std::string("\r")}) {
        const int before = ended();
        AppConsole shell("rshell -l");
        for (int i = 0; i < 1000000; ++i)
            if (send(shell.peer(), typed.data(), typed.size(), MSG_DONTWAIT | MSG_NOSIGNAL) <= 0)
                break;
        const bool limited = waitUntil([&] { return ended() > before; });
        EXPECT_TRUE(limited) << "[" << typed << "]";
        shell.hangUp();
        if (!limited)
            shell.readToEnd();  // lets it go on to its end
        EXPECT_EQ(shell.finish(), 0);
    }

    // Wrong lines, one each 400 ms from the first prompt on: the third attempt would
    // begin 1.6 s after it, past the grace time of 1 s.
    app::rshell::loginGraceMs = 1000;
    {
        const int before = ended();
        AppConsole shell("rshell -l");
        std::string screen = shell.readUntil("Username : ");
        for (int line = 0; line < 6 && ended() == before; ++line) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            send(shell.peer(), "x\r", 2, MSG_NOSIGNAL);
        }
        EXPECT_TRUE(waitUntil([&] { return ended() > before; }));
        shell.hangUp();
        EXPECT_EQ(shell.finish(), 0);
        screen += shell.readToEnd();
        EXPECT_LT(count(screen, kScreen), 3u) << screen;
        EXPECT_TRUE(log.contains("rshell: Slow login closed: not logged in within 1000 ms"));
    }
}

// A failed attempt costs its peer a pause before the next login screen, whatever it
// typed ahead; the right pair opens the shell at once, also after a failed attempt.
TEST_F(RshellTest, AFailedAttemptCostsAPauseTheRightPairNone)
{
    loadCredentials();
    app::rshell::failedLoginPauseMs = app::rshell::defaultFailedLoginPauseMs;
    AppConsole shell("rshell -l");
    shell.readUntil("Username : ");
    const auto typed = std::chrono::steady_clock::now();
    shell.type(kUser + "\rwrong\r" + kUser + "\r");
    const std::string again = "\r\nUsername : " + kUser + "\r\nPassword : ";
    EXPECT_EQ(shell.readUntil(again), kUser + "\r\nPassword : *****" + kScreen + again);
    EXPECT_GE(std::chrono::steady_clock::now() - typed,
              std::chrono::milliseconds(app::rshell::defaultFailedLoginPauseMs));
    // A pause now would outlast the wait for the shell many times over.
    app::rshell::failedLoginPauseMs = 600000;
    shell.type(kPassword + "\r");
    EXPECT_EQ(shell.readUntil("1.rshell: "), "*********\r\n1.rshell: ");
    shell.hangUp();
    EXPECT_EQ(shell.finish(), 0);
}

// A login that pauses after a failed attempt is idle: it ends at once when its peer
// goes, and gives way at the cap to a new login as an idle one does, so that
// guessers cannot keep others out.
TEST_F(RshellTest, APausingLoginHoldsNoPlace)
{
    loadCredentials();
    app::rshell::failedLoginPauseMs = 600000;
    // The guessers keep their places however slowly a loaded machine makes them all:
    // only the cap's rule ends a login here.
    app::rshell::loginGraceMs = 600000;
    auto& logins = app::rshell::logins;
    auto ended = [this] {
        int n = 0;
        for (const auto& text : log.texts())
            n += text == "rshell: Terminated [0]";
        return n;
    };
    {
        AppConsole shell("rshell -l");
        shell.type("nobody\rguess\r");
        ASSERT_TRUE(waitUntil([&logins] { return logins.idle() == 1; }));
        shell.readUntil("Password : *****");
        shell.hangUp();
        EXPECT_TRUE(waitUntil([&] { return ended() == 1; }));
        EXPECT_EQ(shell.finish(), 0);
    }

    // Each guesser pauses before the next guesses, so that their pauses begin in turn.
    std::vector<std::unique_ptr<AppConsole>> guessers;
    for (int i = 0; i < app::rshell::maxLogins; ++i) {
        guessers.push_back(std::make_unique<AppConsole>("rshell -l"));
        guessers.back()->type("nobody\rguess" + std::to_string(i) + "\r");
        guessers.back()->readUntil("Password : *");
        ASSERT_TRUE(waitUntil([&logins, i] { return logins.idle() == i + 1; })) << i;
    }
    {
        AppConsole next("rshell -l");
        EXPECT_EQ(next.readUntil("Username : "), kScreen + "\r\nUsername : ");
        EXPECT_TRUE(log.waitFor("rshell: Idle login closed: 100 logins are pending already"));
        // The first guesser's pause began the longest ago: its connection closes now.
        EXPECT_TRUE(testsupport::peerClosed(guessers.front()->peer()));
        EXPECT_TRUE(waitUntil([&] { return ended() == 2; }));
        next.hangUp();
    }
    for (auto& guesser : guessers)
        guesser->hangUp();
    guessers.clear();
    EXPECT_EQ(logins.taken(), 0);
}

// At most 100 logins wait at once. Beyond them the login idle the longest gives way
// to a new one; when every one is being typed a further connection is refused
// without a login screen, and gets one again once a pending login has ended.
TEST_F(RshellTest, PendingLoginsAreCapped)
{
    loadCredentials();
    // The pending logins keep their places however slowly a loaded machine makes
    // them all: only the cap's rule ends a login here.
    app::rshell::loginGraceMs = 600000;
    auto& logins = app::rshell::logins;
    // The shell's number depends on the shells still ending.
    auto logIn = [](AppConsole& console) {
        console.type(kUser + "\r" + kPassword + "\r");
        const std::string loggedIn = kScreen + "\r\nUsername : " + kUser + "\r\nPassword : *********\r\n";
        const std::string screen = console.readUntil("rshell: ");
        EXPECT_EQ(screen.substr(0, loggedIn.size()), loggedIn);
        EXPECT_TRUE(screen.ends_with(".rshell: ")) << screen;
        console.hangUp();
        EXPECT_EQ(console.finish(), 0);
    };
    std::vector<std::unique_ptr<AppConsole>> pending;
    for (int i = 0; i < app::rshell::maxLogins; ++i) {
        pending.push_back(std::make_unique<AppConsole>("rshell -l"));
        ASSERT_TRUE(waitUntil([&logins, i] { return logins.idle() == i + 1; }));
    }
    {
        AppConsole next("rshell -l");
        EXPECT_EQ(pending.front()->readToEnd(), kScreen + "\r\nUsername : ");
        EXPECT_TRUE(log.waitFor("rshell: Idle login closed: 100 logins are pending already"));
        logIn(next);
    }
    EXPECT_EQ(pending.front()->finish(), 0);
    pending.erase(pending.begin());

    pending.push_back(std::make_unique<AppConsole>("rshell -l"));
    for (auto& console : pending) {
        console->type("e");
        EXPECT_EQ(console->readUntil("Username : e"), kScreen + "\r\nUsername : e");
    }
    {
        AppConsole extra("rshell -l");
        EXPECT_EQ(extra.finish(), 0);
        EXPECT_EQ(extra.readToEnd(), "");
        EXPECT_TRUE(log.contains("rshell: Login refused: 100 logins are pending already"));
    }
    pending.back()->hangUp();
    EXPECT_EQ(pending.back()->finish(), 0);
    pending.pop_back();
    ASSERT_TRUE(waitUntil([&logins] { return logins.taken() == app::rshell::maxLogins - 1; }));
    AppConsole again("rshell -l");
    logIn(again);
    for (auto& console : pending)
        console->hangUp();
    pending.clear();
    EXPECT_EQ(logins.taken(), 0);
}

// A peer that went away leaves the commands it sent before unrun: the shell ends
// at its first write that fails.
TEST_F(RshellTest, ShellWhosePeerHasGoneRunsNothingMore)
{
    AppConsole shell("rshell");
    shell.readUntil("1.rshell: ");
    std::string lines = "rswait\r";
    for (int i = 0; i < 10; ++i)
        lines += "rsrec " + std::to_string(i) + "\r";
    shell.type(lines);
    {
        std::unique_lock lock(waitMutex);
        ASSERT_TRUE(waitChanged.wait_for(lock, std::chrono::seconds(10), [] { return waitStarted; }));
    }
    // The peer is gone: nothing it reads, nothing written reaches it.
    shutdown(shell.peer(), SHUT_RDWR);
    {
        std::lock_guard lock(waitMutex);
        waitReleased = true;
        waitChanged.notify_all();
    }
    EXPECT_EQ(shell.finish(), 0);
    EXPECT_EQ(takeSeen(), (std::vector<std::vector<std::string>>{})) << "commands run after the peer had gone";
}

TEST_F(RshellTest, WithoutConfiguredCredentialsNoLoginPasses)
{
    for (const std::string& master :
         {std::string(), std::string("[RSHELL]\nUSER=engineer\n"), "[RSHELL]\nPASSHASH=" + hashOf(kPassword) + "\n",
          "[RSHELL]\nUSER=engineer\nPASSHASH=" + kPassword + "\n"}) {
        if (!master.empty())
            loadMaster(master);
        for (const std::string& user : {kUser, std::string()}) {
            AppConsole shell("rshell -l");
            for (int i = 0; i < 3; ++i)
                shell.type((user.empty() ? std::string(" ") : user) + "\r" + kPassword + "\r");
            EXPECT_EQ(shell.finish(), 0);
            EXPECT_EQ(shell.readToEnd().find("rshell: "), std::string::npos) << master;
        }
        Inifile::unload("master");
    }
}

TEST_F(RshellTest, NothingTypedAtTheLoginCanBeRecalled)
{
    loadCredentials();
    AppConsole shell("rshell -l");
    shell.type("wrong\rwrong\r" + kUser + "\r" + kPassword + "\r");
    shell.readUntil("1.rshell: ");
    shell.type("\x10\x10\rhist\r");
    std::string out = shell.readUntil("hist!\r\n1.rshell: ");
    EXPECT_EQ(out, "\r\n1.rshell: hist\r\nhist!\r\n1.rshell: ");
    shell.hangUp();
    EXPECT_EQ(shell.finish(), 0);
}

TEST_F(RshellTest, PromptsNumberTheRunningShells)
{
    struct Case {
        std::string line, prompt;
    };
    for (const Case& c : {Case{"rshell", "1.rshell: "}, Case{"rshell -p=gw>", "1.gw>"}, Case{"rshell -p=", "1."}}) {
        AppConsole shell(c.line);
        EXPECT_EQ(shell.readUntil(c.prompt), "\r\n" + c.prompt) << c.line;
        shell.hangUp();
        EXPECT_EQ(shell.finish(), 0);
    }
    AppConsole first("rshell");
    first.readUntil("1.rshell: ");
    AppConsole second("rshell");
    EXPECT_EQ(second.readUntil("2.rshell: "), "\r\n2.rshell: ");
    first.hangUp();
    second.hangUp();
    EXPECT_EQ(first.finish(), 0);
    EXPECT_EQ(second.finish(), 0);
    EXPECT_EQ(app::rshell::shellCount.load(), 0);
}

TEST_F(RshellTest, ScriptModeRunsADeviceFileWithoutLogin)
{
    device.dir().write("setup", "* set up\nrsrec one\nnosuch\nrsrec two\n");
    device.dir().write("other", "rsrec other\n");
    device.root().write("outside", "rsrec outside\n");
    int before = testsupport::openDescriptors();
    struct Case {
        std::string line;
        int result;
        std::vector<std::vector<std::string>> ran;
    };
    const std::vector<std::vector<std::string>> setup{{"rsrec", "one"}, {"rsrec", "two"}};
    std::string outside =
        "../" + std::filesystem::path(device.root().path()).parent_path().filename().string() + "/outside";
    for (const Case& c : {Case{"rshell setup", 0, setup}, Case{"rshell -l setup", 0, setup},
                          Case{"rshell setup other", 0, setup}, Case{"rshell nothere", 40, {}},
                          Case{"rshell " + outside, 40, {}}, Case{"rshell -x setup", 39, {}}}) {
        Thread::Start s = Thread::start(c.line, false, -1, 0);
        ASSERT_TRUE(s.created);
        EXPECT_EQ(testsupport::finishApp(s.thread), c.result) << c.line;
        EXPECT_EQ(takeSeen(), c.ran) << c.line;
    }
    EXPECT_EQ(testsupport::openDescriptors(), before) << "the script file is closed";
    EXPECT_TRUE(log.contains("rshell: Terminated [40]"));
}

TEST_F(RshellTest, UsageAndNoConsole)
{
    AppConsole usage("rshell -p=gw> -? -x");
    EXPECT_EQ(usage.finish(), 0) << "32 counts as success";
    EXPECT_EQ(usage.readToEnd(),
              "\r\nSyntax:    rshell[<opts>] [<script>]\r\nFunction:  Shell CLI program\r\nArguments: None\r\n"
              "Options:\r\n    -?             Show options\r\n    -l             Login required [No]\r\n"
              "    -p=<prompt>    Use prompt [gw>]\r\n\r\n");
    EXPECT_TRUE(log.contains("rshell: Terminated [32]"));

    Thread::Start s = Thread::start("rshell -l", false, -1, 0);
    ASSERT_TRUE(s.created);
    EXPECT_EQ(testsupport::finishApp(s.thread), 48);
}

}  // namespace
