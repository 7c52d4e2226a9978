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
#include <ostream>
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

    // The inet daemon on a free loopback port (its number in port) with telnet and the
    // remote shell's login, the user engineer with the password given.
    void serveLogins(const std::string& password, uint16_t& port)
    {
        Thread::addFunctionTableEntry(app::inetd::name, inetdApp, app::inetd::desc, 0, SCHED_RR);
        auto area = std::make_unique<crypt_data>();
        const char* hash = crypt_r(password.c_str(), "$6$kv3test$", area.get());
        ASSERT_NE(hash, nullptr);
        device.dir().write("master.ini", std::string("[RSHELL]\nUSER=engineer\nPASSHASH=") + hash + "\n");
        ASSERT_TRUE(Inifile::create("master", "Master configuration")->isRegistered());
        setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
        port = testsupport::freeLoopbackPort(SOCK_STREAM);
        ASSERT_TRUE(Thread::start("inetd -p=" + std::to_string(port) + " telnet rshell -l", true, -1, 0).created);
        ASSERT_TRUE(log.waitFor("inetd: Listening on port " + std::to_string(port)));
        ASSERT_TRUE(testsupport::waitListening(port));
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

// A flood's last connections may wait in the daemon's backlog after it has gone, to
// be taken while the test program exits: a login after them is served once they
// have been taken.
void logInAfterTheFlood(uint16_t port, const std::string& password)
{
    const testsupport::ProgramRun last = testsupport::runProgram(
        {"expect", TELNET_FROM_SCRIPT, "127.0.0.2", std::to_string(port), "engineer", password, "60"});
    EXPECT_EQ(last.exitCode, 0) << last.out << last.err;
}

// Logins stalled on every login place, each with a begun line, from one address, from
// 50 (two each), from 100, 101 or 300 (one each), each back on a new connection when
// the gateway closes one: an engineer of another address, with Debian's telnet client,
// logs in each time while they hold on, given a minute (a login kept out would wait
// for the flood's ten minutes of grace). Slow typists type `engineer` and Enter one
// character each 20 s, the engineer at once; stallers type its first three letters and
// nothing more, and the engineer answers each prompt a second after it shows, as a
// person does: waiting at its prompt, the engineer's login keeps its place.
struct StalledLoginsCase {
    const char* name;
    int addresses;
    testsupport::FloodPattern flood;
    int answerAfterMs;
};

void PrintTo(const StalledLoginsCase& c, std::ostream* os)
{
    *os << c.name;
}

class SlowLoginsTest : public TelnetTest, public ::testing::WithParamInterface<StalledLoginsCase> {};

TEST_P(SlowLoginsTest, AnEngineerOfAnotherAddressLogsIn)
{
    const std::string password = "Secr3t.pw";
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(serveLogins(password, port));

    // The flood keeps its places for the whole test, however slowly it is made on a
    // loaded machine: the cap's rule makes room, not the grace time.
    app::rshell::loginGraceMs = 600000;
    auto& logins = app::rshell::logins;
    const StalledLoginsCase& c = GetParam();
    const std::vector<std::string> sources =
        c.addresses == 1 ? std::vector<std::string>{"127.0.0.1"} : testsupport::loopbackAddresses(10, c.addresses);
    const int connections = std::max(c.addresses, app::rshell::maxLogins);
    const int threads = testsupport::runningThreads();
    {
        testsupport::Flood flood(port, sources, connections, c.flood);
        auto full = [&logins, &flood, connections] {
            return flood.made() >= connections && logins.taken() >= logins.limit() && logins.idle() == 0;
        };
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(testsupport::waitUntil(full, 60000)) << round << ": " << flood.made() << " made, "
                                                             << logins.taken() << " places taken";
            const testsupport::ProgramRun run =
                testsupport::runProgram({"expect", TELNET_FROM_SCRIPT, "127.0.0.2", std::to_string(port), "engineer",
                                         password, "60", "0", std::to_string(c.answerAfterMs)});
            EXPECT_EQ(run.exitCode, 0) << round << ": " << run.out << run.err;
        }
        EXPECT_TRUE(log.contains("rshell: Busy login closed: 100 logins are pending already"));
    }
    logInAfterTheFlood(port, password);
    // Then every connection's threads end (each telnet joining its shell) before the
    // test does.
    EXPECT_TRUE(testsupport::waitUntil([threads] { return testsupport::runningThreads() <= threads; }, 60000))
        << testsupport::runningThreads() << " threads, " << threads << " before the flood";
    Inifile::unload("master");
    unsetenv("KV3_LISTEN_HOST");
}

const testsupport::FloodPattern kSlowTypists{"engineer\r", 1, 20000, false};
// "eng" at once, the next letter an hour later.
const testsupport::FloodPattern kStallers{"engineer\r", 3, 3600000, false};

INSTANTIATE_TEST_SUITE_P(Attacks, SlowLoginsTest,
                         ::testing::Values(StalledLoginsCase{"FromOneAddress", 1, kSlowTypists, 0},
                                           StalledLoginsCase{"From50Addresses", 50, kSlowTypists, 0},
                                           StalledLoginsCase{"From100Addresses", 100, kSlowTypists, 0},
                                           StalledLoginsCase{"PersonPacedBeside101Addresses", 101, kStallers, 1000},
                                           StalledLoginsCase{"PersonPacedBeside300Addresses", 300, kStallers, 1000}),
                         [](const ::testing::TestParamInfo<StalledLoginsCase>& param) { return param.param.name; });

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
    const std::string password = "Secr3t.pw";
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(serveLogins(password, port));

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
    logInAfterTheFlood(port, password);
    EXPECT_TRUE(testsupport::waitUntil([threads] { return testsupport::runningThreads() <= threads; }, 60000))
        << testsupport::runningThreads() << " threads, " << threads << " before the guessers";
    Inifile::unload("master");
    unsetenv("KV3_LISTEN_HOST");
}

// A login whose peer hangs up before it has passed leaves its address remembered:
// with every login place held by guessers of addresses of their own, waiting out
// their pauses, a new connection from that address is refused at once, while one of
// a new address gets its login screen. The test makes every connection itself, so
// that no other comes between.
TEST_F(TelnetTest, AnAddressWhoseLoginHungUpTakesNoPlaceAwhile)
{
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(serveLogins("Secr3t.pw", port));
    const int threads = testsupport::runningThreads();
    app::rshell::failedLoginPauseMs = 600000;
    app::rshell::loginGraceMs = 600000;
    auto& logins = app::rshell::logins;
    std::vector<int> guessers;
    for (int i = 1; i <= app::rshell::maxLogins; ++i) {
        const int fd = testsupport::connectFrom("127.0.1." + std::to_string(i), port);
        ASSERT_GE(fd, 0) << i;
        guessers.push_back(fd);
        ASSERT_NE(testsupport::readUntil(fd, "Username : ", 60000).find("Username : "), std::string::npos) << i;
        ASSERT_TRUE(testsupport::writeAll(fd, "engineer\r\nwrong\r\n"));
    }
    ASSERT_TRUE(testsupport::waitUntil([&logins] { return logins.idle() == app::rshell::maxLogins; }, 60000))
        << logins.idle() << " logins paused";

    // The hanging-up peer gets a place, then ends its input; the gateway closes the
    // connection once its login has ended.
    auto connect = [port](const std::string& source) {
        const int fd = testsupport::connectFrom(source, port);
        EXPECT_GE(fd, 0) << source;
        return fd;
    };
    const int hangingUp = connect("127.0.0.3");
    EXPECT_NE(testsupport::readUntil(hangingUp, "Username : ", 60000).find("Username : "), std::string::npos);
    shutdown(hangingUp, SHUT_WR);
    testsupport::readToEnd(hangingUp, 60000);
    close(hangingUp);
    // Its place comes free for a new address's login, and the places are all taken.
    const int next = connect("127.0.0.4");
    EXPECT_NE(testsupport::readUntil(next, "Username : ", 60000).find("Username : "), std::string::npos);

    const int again = connect("127.0.0.3");
    EXPECT_EQ(testsupport::readUntil(again, "Username : ", 60000).find("Username : "), std::string::npos)
        << "a login screen";
    EXPECT_TRUE(log.contains("rshell: Login refused: 100 logins are pending already"));
    const int other = connect("127.0.0.5");
    EXPECT_NE(testsupport::readUntil(other, "Username : ", 60000).find("Username : "), std::string::npos);
    for (int fd : {next, again, other})
        close(fd);
    for (int fd : guessers)
        close(fd);
    // Every connection's threads end (each telnet joining its shell) before the test
    // does.
    EXPECT_TRUE(testsupport::waitUntil([threads] { return testsupport::runningThreads() <= threads; }, 60000))
        << testsupport::runningThreads() << " threads, " << threads << " before the connections";
    Inifile::unload("master");
    unsetenv("KV3_LISTEN_HOST");
}

// A login's user name given is a step: once its start is too long ago to keep its
// place, a login whose user name has just been given still keeps it against logins
// that stall, each of an address of its own with a begun line, and gets its shell.
// A machine so slow that the user name itself is too long ago when the next
// connection comes shows only that the next one gets a place.
TEST_F(TelnetTest, AUserNameGivenKeepsTheLoginsPlace)
{
    const std::string password = "Secr3t.pw";
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(serveLogins(password, port));
    const int threads = testsupport::runningThreads();
    app::rshell::loginGraceMs = 600000;
    std::vector<int> stallers;
    for (int i = 1; i < app::rshell::maxLogins; ++i) {
        const int fd = testsupport::connectFrom("127.0.1." + std::to_string(i), port);
        ASSERT_GE(fd, 0) << i;
        stallers.push_back(fd);
        ASSERT_NE(testsupport::readUntil(fd, "Username : ", 60000).find("Username : "), std::string::npos) << i;
        ASSERT_TRUE(testsupport::writeAll(fd, "e"));
    }
    const int engineer = testsupport::connectFrom("127.0.0.3", port);
    ASSERT_GE(engineer, 0);
    ASSERT_NE(testsupport::readUntil(engineer, "Username : ", 60000).find("Username : "), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(app::rshell::loginStepMs + 1000));

    const auto given = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::writeAll(engineer, "engineer\r"));
    ASSERT_NE(testsupport::readUntil(engineer, "Password : ", 60000).find("Password : "), std::string::npos);
    const int next = testsupport::connectFrom("127.0.0.4", port);
    ASSERT_GE(next, 0);
    EXPECT_NE(testsupport::readUntil(next, "Username : ", 60000).find("Username : "), std::string::npos);
    if (std::chrono::steady_clock::now() - given < std::chrono::milliseconds(app::rshell::loginStepMs)) {
        EXPECT_TRUE(log.contains("rshell: Busy login closed: 100 logins are pending already"));
        ASSERT_TRUE(testsupport::writeAll(engineer, password + "\r"));
        EXPECT_NE(testsupport::readUntil(engineer, "rshell: ", 60000).find("rshell: "), std::string::npos);
    }
    for (int fd : stallers)
        close(fd);
    close(engineer);
    close(next);
    // Every connection's threads end (each telnet joining its shell) before the test
    // does.
    EXPECT_TRUE(testsupport::waitUntil([threads] { return testsupport::runningThreads() <= threads; }, 60000))
        << testsupport::runningThreads() << " threads, " << threads << " before the connections";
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
