#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppInetd.h"
#include "AppRunner.h"
#include "ChildProcess.h"
#include "AppRshell.h"
#include "AppTelnet.h"
#include "ClassInifile.h"
#include "ClassShell.h"
#include "ClassThread.h"
#include "Flood.h"
#include "InitLib.h"
#include "RunProgram.h"
#include "TestSupport.h"

namespace {

using testsupport::AppConsole;

const std::string kNegotiation = "\xff\xfb\x03\xff\xfe\x18\xff\xfb\x01";

std::mutex seenMutex;
std::vector<std::string> seenArgs;

// A command for telnet: records its arguments and writes them to the connection.
void* telcmdApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();
    {
        std::lock_guard lock(seenMutex);
        seenArgs = thread->args.all();
    }
    thread->initDone(0);
    std::string text;
    for (const auto& a : thread->args.all())
        text += "<" + a + ">";
    thread->putString(text + "\r\n");
    return thread->finish(0);
}

class TelnetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN);
        Thread::addFunctionTableEntry(app::telnet::name, telnetApp, app::telnet::desc, 0, SCHED_RR);
        Thread::addFunctionTableEntry(app::rshell::name, rshellApp, app::rshell::desc, 0, SCHED_RR);
        Thread::addFunctionTableEntry("telcmd", telcmdApp, "Telnet command", 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }

    // Failed logins cost a short pause here (the remote shell's tests test the pause).
    void SetUp() override { app::rshell::failedLoginPauseMs = 20; }
    void TearDown() override
    {
        app::rshell::loginGraceMs = app::rshell::defaultLoginGraceMs;
        app::rshell::failedLoginPauseMs = app::rshell::defaultFailedLoginPauseMs;
    }

    testsupport::DeviceDir device;
    testsupport::LogCapture log;
};

TEST_F(TelnetTest, NegotiatesThenRunsItsCommandAndClosesTheConnection)
{
    int before = testsupport::openDescriptors();
    {
        AppConsole telnet("telnet telcmd -e=1 word -x");
        EXPECT_EQ(telnet.finish(), 0);
        // The splitter makes an empty argument of the blank behind a closing quote.
        EXPECT_EQ(telnet.readToEnd(), kNegotiation + "<telcmd><-e=1><><word><-x>\r\n");
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(seenArgs, (std::vector<std::string>{"telcmd", "-e=1", "", "word", "-x"}));
    }
    EXPECT_TRUE(log.contains("telnet: Executing command [telcmd \"-e=1\" word \"-x\"]"));
    // Both ends closed, the command's borrowed duplicate too.
    EXPECT_EQ(testsupport::openDescriptors(), before);
}

TEST_F(TelnetTest, DefaultCommandIsTheRemoteShell)
{
    AppConsole telnet("telnet");
    EXPECT_EQ(telnet.readUntil("1.rshell: "), kNegotiation + "\r\n1.rshell: ");
    telnet.type("quit\r");
    EXPECT_EQ(telnet.finish(), 0);
    EXPECT_EQ(telnet.readToEnd(), "quit\r\n");
}

TEST_F(TelnetTest, RemoteShellOptionsPassThroughTheQuoting)
{
    // As the inet daemon hands them on: telnet rshell "-l" "-p=gw>".
    AppConsole telnet("telnet rshell \"-p=gw>\" \"-x=\"");
    EXPECT_EQ(telnet.finish(), 0);
    EXPECT_TRUE(log.contains("rshell: Terminated [39]"));
    AppConsole quoted("telnet rshell \"-p=gw>\" \"-p=gw2>\"");
    EXPECT_EQ(quoted.readUntil("1.gw2>"), kNegotiation + "\r\n1.gw2>");
    quoted.hangUp();
    EXPECT_EQ(quoted.finish(), 0);
}

// Everything up to the end of a TCP connection; reset is set when it ended with a
// reset instead of the client's orderly end of input.
std::string readToClose(int fd, bool& reset)
{
    std::string text;
    reset = false;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0)
            return text;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            reset = n < 0 && errno == ECONNRESET;
            return text;
        }
        text.append(buf, static_cast<size_t>(n));
    }
}

// Telnet clients end lines with CR LF or CR NUL, and the shell ends at the CR: the
// unread LF or NUL must not turn the close into a reset that throws away the
// session's last output.
TEST_F(TelnetTest, SessionEndsReachTheClientWhole)
{
    Thread::addFunctionTableEntry(app::inetd::name, inetdApp, app::inetd::desc, 0, SCHED_RR);
    device.dir().write("master.ini", "[RSHELL]\nUSER=engineer\nPASSHASH=$6$kv3test$x\n");
    ASSERT_TRUE(Inifile::create("master", "Master configuration")->isRegistered());
    setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
    const int port = testsupport::freeLoopbackPort(SOCK_STREAM);
    const int loginPort = testsupport::freeLoopbackPort(SOCK_STREAM);
    ASSERT_TRUE(Thread::start("inetd -p=" + std::to_string(port) + " telnet rshell", true, -1, 0).created);
    ASSERT_TRUE(Thread::start("inetd -p=" + std::to_string(loginPort) + " telnet rshell -l", true, -1, 0).created);
    ASSERT_TRUE(log.waitFor("inetd: Listening on port " + std::to_string(loginPort)));
    ASSERT_TRUE(testsupport::waitListening(loginPort));
    ASSERT_TRUE(log.waitFor("inetd: Listening on port " + std::to_string(port)));
    ASSERT_TRUE(testsupport::waitListening(port));

    struct Case {
        int port;
        std::string waitFor, keys, last;
    };
    const std::string wrong = std::string("engineer\r") + '\0' + "wrong\r" + '\0';
    for (const Case& c : {Case{port, "1.rshell: ", "exit\r\n", "exit\r\n"},
                          Case{port, "1.rshell: ", std::string("exit\r\0", 6), "exit\r\n"},
                          Case{loginPort, "Username : ", wrong + wrong + wrong, "Password : *****"}}) {
        int client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(c.port));
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        testsupport::readUntil(client, c.waitFor);
        ASSERT_TRUE(testsupport::writeAll(client, c.keys));
        bool reset = false;
        std::string rest = readToClose(client, reset);
        EXPECT_FALSE(reset) << "the connection was reset";
        EXPECT_GE(rest.size(), c.last.size());
        EXPECT_EQ(rest.substr(rest.size() - std::min(rest.size(), c.last.size())), c.last) << rest;
        close(client);
    }
    Inifile::unload("master");
    unsetenv("KV3_LISTEN_HOST");
}

// 100 connections that each type `engineer` and Enter at the login, one character
// each 20 s, from one address, from 50 (two each) or from 100 (one each), hold every
// login place with a begun line: an engineer of another address, with Debian's
// telnet client, logs in each time while they hold on (given a minute, however
// slowly a loaded machine runs the login: a login kept out would wait for the
// flood's ten minutes of grace).
class SlowLoginsTest : public TelnetTest, public ::testing::WithParamInterface<int> {};

TEST_P(SlowLoginsTest, AnEngineerOfAnotherAddressLogsIn)
{
    Thread::addFunctionTableEntry(app::inetd::name, inetdApp, app::inetd::desc, 0, SCHED_RR);
    const std::string password = "Secr3t.pw";
    auto area = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password.c_str(), "$6$kv3test$", area.get());
    ASSERT_NE(hash, nullptr);
    device.dir().write("master.ini", std::string("[RSHELL]\nUSER=engineer\nPASSHASH=") + hash + "\n");
    ASSERT_TRUE(Inifile::create("master", "Master configuration")->isRegistered());
    setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
    const uint16_t port = testsupport::freeLoopbackPort(SOCK_STREAM);
    ASSERT_TRUE(Thread::start("inetd -p=" + std::to_string(port) + " telnet rshell -l", true, -1, 0).created);
    ASSERT_TRUE(log.waitFor("inetd: Listening on port " + std::to_string(port)));
    ASSERT_TRUE(testsupport::waitListening(port));

    // The flood keeps its places for the whole test, however slowly it is made on a
    // loaded machine: the cap's rule makes room, not the grace time.
    app::rshell::loginGraceMs = 600000;
    auto& logins = app::rshell::logins;
    const int addresses = GetParam();
    const std::vector<std::string> sources =
        addresses == 1 ? std::vector<std::string>{"127.0.0.1"} : testsupport::loopbackAddresses(10, addresses);
    const int threads = testsupport::runningThreads();
    {
        testsupport::Flood flood(port, sources, app::rshell::maxLogins, {"engineer\r", 1, 20000, false});
        auto full = [&logins, &flood] {
            return flood.made() >= app::rshell::maxLogins && logins.taken() >= logins.limit() && logins.idle() == 0;
        };
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(testsupport::waitUntil(full, 60000)) << round << ": " << flood.made() << " made, "
                                                             << logins.taken() << " places taken";
            const testsupport::ProgramRun run = testsupport::runProgram(
                {"expect", TELNET_FROM_SCRIPT, "127.0.0.2", std::to_string(port), "engineer", password, "60"});
            EXPECT_EQ(run.exitCode, 0) << round << ": " << run.out << run.err;
        }
        EXPECT_TRUE(log.contains("rshell: Busy login closed: 100 logins are pending already"));
    }
    // The flood gone, every connection's threads end (each telnet joining its shell)
    // before the test does.
    EXPECT_TRUE(testsupport::waitUntil([threads] { return testsupport::runningThreads() <= threads; }, 60000))
        << testsupport::runningThreads() << " threads, " << threads << " before the flood";
    Inifile::unload("master");
    unsetenv("KV3_LISTEN_HOST");
}

INSTANTIATE_TEST_SUITE_P(Attacks, SlowLoginsTest, ::testing::Values(1, 50, 100),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return param.param == 1 ? std::string("FromOneAddress")
                                                     : "From" + std::to_string(param.param) + "Addresses";
                         });

// Guessers of 300 addresses, each guessing at every login screen on a connection of
// its own and back 200 ms after the gateway closes it, hold every login place and
// keep every address the gateway lets pause taken: engineers of five new addresses,
// logging in at once, each get their shell on their first connection, their right
// passwords waiting for the gateway's turn with their places kept while the
// guessers' connections come and go. Pauses of 20 s fill the table however slowly a
// loaded machine checks the guesses; the engineers wait for it to fill (up to 30 s:
// were it not full, they would only log in sooner).
TEST_F(TelnetTest, NewAddressesLogInBesideGuessersOfEveryPause)
{
    Thread::addFunctionTableEntry(app::inetd::name, inetdApp, app::inetd::desc, 0, SCHED_RR);
    const std::string password = "Secr3t.pw";
    auto area = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password.c_str(), "$6$kv3test$", area.get());
    ASSERT_NE(hash, nullptr);
    device.dir().write("master.ini", std::string("[RSHELL]\nUSER=engineer\nPASSHASH=") + hash + "\n");
    ASSERT_TRUE(Inifile::create("master", "Master configuration")->isRegistered());
    setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
    const uint16_t port = testsupport::freeLoopbackPort(SOCK_STREAM);
    ASSERT_TRUE(Thread::start("inetd -p=" + std::to_string(port) + " telnet rshell -l", true, -1, 0).created);
    ASSERT_TRUE(log.waitFor("inetd: Listening on port " + std::to_string(port)));
    ASSERT_TRUE(testsupport::waitListening(port));

    app::rshell::failedLoginPauseMs = 20000;
    // The engineers' logins are ended by nothing but the cap, however slowly they run.
    app::rshell::loginGraceMs = 600000;
    constexpr int kGuessers = 300;
    constexpr int kEngineers = 5;
    std::vector<std::string> sources;
    for (int i = 0; i < kGuessers; ++i)
        sources.push_back("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250));
    testsupport::FloodPattern guessing{"engineer\r\nwrong\r\n"};
    guessing.prompt = "Username : ";
    guessing.intervalMs = 200;
    const int threads = testsupport::runningThreads();
    {
        testsupport::Flood flood(port, sources, kGuessers, guessing);
        testsupport::waitUntil(
            [] {
                return app::rshell::loginPauses.held(std::chrono::steady_clock::now()) >=
                       app::rshell::loginPauses.maxAddresses;
            },
            30000);
        std::vector<testsupport::ProgramRun> runs(kEngineers);
        std::vector<std::thread> engineers;
        for (int i = 0; i < kEngineers; ++i)
            engineers.emplace_back([&runs, i, port, &password] {
                runs[static_cast<size_t>(i)] =
                    testsupport::runProgram({"expect", TELNET_FROM_SCRIPT, "127.0.0." + std::to_string(2 + i),
                                             std::to_string(port), "engineer", password, "60", "1"});
            });
        for (auto& engineer : engineers)
            engineer.join();
        for (int i = 0; i < kEngineers; ++i)
            EXPECT_EQ(runs[static_cast<size_t>(i)].exitCode, 0)
                << i << ": " << runs[static_cast<size_t>(i)].out << runs[static_cast<size_t>(i)].err;
    }
    EXPECT_TRUE(testsupport::waitUntil([threads] { return testsupport::runningThreads() <= threads; }, 60000))
        << testsupport::runningThreads() << " threads, " << threads << " before the guessers";
    Inifile::unload("master");
    unsetenv("KV3_LISTEN_HOST");
}

TEST_F(TelnetTest, OptionsEndTelnetWithoutNegotiation)
{
    struct Case {
        std::string line;
        std::string written;
    };
    const std::string usage =
        "\r\nSyntax:    telnet[<opts>]\r\nFunction:  Telnet demon\r\nArguments: None\r\nOptions:\r\n"
        "    -?              Show options\r\n\r\n";
    for (const Case& c : {Case{"telnet -?", usage}, Case{"telnet -c=rshell", ""}, Case{"telnet -x telcmd", ""}}) {
        AppConsole telnet(c.line);
        EXPECT_EQ(telnet.finish(), 39) << c.line;
        EXPECT_EQ(telnet.readToEnd(), c.written) << c.line;
    }
}

TEST_F(TelnetTest, CommandThatCannotStartGives52)
{
    AppConsole telnet("telnet nosuchapp");
    EXPECT_EQ(telnet.finish(), 52);
    EXPECT_EQ(telnet.readToEnd(), kNegotiation);
    bool found = false;
    for (const auto& e : log.entries())
        if (testsupport::stripThreadId(e.text) == "telnet: Executing command [nosuchapp] failed")
            found = e.priority == 3;
    EXPECT_TRUE(found);
}

TEST_F(TelnetTest, NoConsoleOrDescriptorZero)
{
    Thread::Start zero = Thread::start("telnet telcmd", false, 0, 0);
    ASSERT_TRUE(zero.created);
    EXPECT_EQ(testsupport::finishApp(zero.thread), 48);

    // Without a descriptor the command runs without one too: the remote shell then
    // has no console.
    Thread::Start none = Thread::start("telnet rshell", false, -1, 0);
    ASSERT_TRUE(none.created);
    EXPECT_EQ(testsupport::finishApp(none.thread), 0);
    EXPECT_TRUE(log.contains("rshell: Terminated [48]"));
}

}  // namespace
