#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "AppInetd.h"
#include "AppRunner.h"
#include "ChildProcess.h"
#include "ClassInifile.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::AppConsole;
using testsupport::freeLoopbackPort;
using testsupport::readToEnd;
using testsupport::readUntil;
using testsupport::writeAll;

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A TCP client socket connected to the loopback port; -1 when refused.
int connectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends a datagram to the loopback port and waits for the answer.
std::string ask(int fd, int port, const std::string& text)
{
    sockaddr_in address = loopback(port);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return readUntil(fd, "\n");
}

// Makes the app name unstartable, which is how these tests end a daemon: its next
// start fails and it ends. Called only while the daemon cannot be reading the table
// (it waits in accept or for its app). What wakes the daemon then, a connection or
// a datagram, orders nothing that ThreadSanitizer sees; the daemon logs before every
// start, and the log's lock taken here does.
void retire(const std::string& name)
{
    Thread::addFunctionTableEntry(name, nullptr, "retired", 0, SCHED_RR);
    debug(7, "test: %s retired", name.c_str());
}

// A connection app: greets with its arguments, then echoes one line.
void* tcpechoApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();
    thread->initDone(0);
    std::string greeting;
    for (const auto& a : thread->args.all())
        greeting += "<" + a + ">";
    thread->putString(greeting + "\r\n");
    std::string line = readUntil(thread->getStdIo(), "\n");
    thread->putString("echo:" + line);
    return thread->finish(0);
}

// A UDP app: answers one datagram with its run number, and ends.
std::atomic<int> udpRuns{0};
void* udpechoApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();
    thread->initDone(0);
    int run = ++udpRuns;
    char buf[256];
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(thread->getStdIo(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n > 0) {
        std::string reply = "run " + std::to_string(run) + " " + std::string(buf, static_cast<size_t>(n)) + "\n";
        sendto(thread->getStdIo(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
    return thread->finish(0);
}

// A UDP app that fails at once; the third run retires its own name.
std::mutex startsMutex;
std::vector<Clock::time_point> failStarts;
void* udpfailApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();
    size_t runs;
    {
        std::lock_guard lock(startsMutex);
        failStarts.push_back(Clock::now());
        runs = failStarts.size();
    }
    if (runs == 3)
        retire("udpfail");
    thread->initDone(45);
    return thread->finish(45);
}

// A connection app that keeps its thread until holdersReleased, counting the
// instances that hold at once.
std::atomic<int> holders{0};
std::atomic<int> holdersStarted{0};
std::atomic<int> holdersPeak{0};
std::atomic<bool> holdersReleased{false};
void* holderApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    InitLib::lock();
    thread->initDone(0);
    const int now = ++holders;
    ++holdersStarted;
    int peak = holdersPeak.load();
    while (now > peak && !holdersPeak.compare_exchange_weak(peak, now)) {
    }
    holdersReleased.wait(false);
    --holders;
    return thread->finish(0);
}

class InetdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN);
        Thread::addFunctionTableEntry(app::inetd::name, inetdApp, app::inetd::desc, 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }
    void TearDown() override { Inifile::unload("master"); }

    static void offer(const std::string& name)
    {
        Thread::addFunctionTableEntry(name, tcpechoApp, "Echo", 0, SCHED_RR);
    }

    // Runs a daemon that ends in its initialisation; returns its exit value and
    // what it wrote.
    static int runFailing(const std::string& line, std::string& written)
    {
        AppConsole daemon(line);
        int result = daemon.finish();
        written = daemon.readToEnd();
        return result;
    }

    // A daemon on port that serves name: a connection gets name's greeting.
    void expectServes(AppConsole& daemon, int port, const std::string& name, const std::string& greeting)
    {
        ASSERT_TRUE(log.waitFor("inetd: Listening on port " + std::to_string(port)));
        ASSERT_TRUE(testsupport::waitListening(port));
        int client = connectTo(port);
        ASSERT_GE(client, 0);
        EXPECT_EQ(readUntil(client, "\r\n"), greeting);
        writeAll(client, "ping\n");
        EXPECT_EQ(readToEnd(client), "echo:ping\n") << "the app's end closes the connection";
        close(client);
        retire(name);
        client = connectTo(port);
        EXPECT_EQ(readToEnd(client), "") << "a connection whose app cannot start is closed";
        close(client);
        EXPECT_EQ(daemon.finish(), 0);
    }

    testsupport::DeviceDir device;
    testsupport::LogCapture log;
};

TEST_F(InetdTest, BadCommandLinesEndTheDaemon)
{
    const std::string usage =
        "\r\nSyntax:    inetd[<opts>]\r\nFunction:  Internet demon\r\nArguments:\r\n"
        "    port         Listen on this port\r\n    program      Name of program to execute\r\n"
        "Options:\r\n    -?           Show options\r\n    -p=<port>    Port Number\r\n    -u           UDP mode\r\n\r\n";
    struct Case {
        std::string line;
        int result;
        std::string written;
    };
    for (const Case& c : {Case{"inetd", 39, ""}, Case{"inetd -?", 39, usage}, Case{"inetd -? -?", 39, usage + usage},
                          Case{"inetd -x telnet", 39, ""}, Case{"inetd -p=70000 telnet", 39, ""},
                          Case{"inetd -p=0 intercom", 45, ""}, Case{"inetd -p=TRACE -u hartip", 45, ""}}) {
        std::string written;
        EXPECT_EQ(runFailing(c.line, written), c.result) << c.line;
        EXPECT_EQ(written, c.written) << c.line;
    }
}

TEST_F(InetdTest, PortFromTheMasterIniFile)
{
    // One port per daemon: the closed connections of one keep its port busy a while.
    int byWord = freeLoopbackPort(SOCK_STREAM);
    int byKey = freeLoopbackPort(SOCK_STREAM);
    int byEmptyKey = freeLoopbackPort(SOCK_STREAM);
    device.dir().write("master.ini", "[INETD]\nechoa=" + std::to_string(byWord) + "\nTRACE=" +
                                         std::to_string(byKey) + "\nechob=" + std::to_string(byEmptyKey) +
                                         "\nechoc=\nechod=0\nechoe=abc\nechof=70000\n");
    ASSERT_TRUE(Inifile::create("master", "Master")->isRegistered());
    for (const char* name : {"echoa", "echob", "echot"})
        offer(name);

    std::string written;
    for (const char* line : {"inetd echoc", "inetd -p=0 echod", "inetd echoe", "inetd echof", "inetd -p=NONE echoa"})
        EXPECT_EQ(runFailing(line, written), 39) << line;

    {
        AppConsole daemon("inetd -p=0 echoa");
        expectServes(daemon, byWord, "echoa", "<echoa>\r\n");
    }
    {
        AppConsole daemon("inetd -p= echob x");
        expectServes(daemon, byEmptyKey, "echob", "<echob><x>\r\n");
    }
    {
        // Usage, then the service; options behind the program word go to the app
        // (each in quotes, which leaves an empty argument behind all but the last).
        AppConsole daemon("inetd -? -p=TRACE echot -x -p=1 -u");
        expectServes(daemon, byKey, "echot", "<echot><-x><><-p=1><><-u>\r\n");
        EXPECT_EQ(daemon.readToEnd().rfind("\r\nSyntax:    inetd[<opts>]\r\n", 0), 0u);
    }
}

// Connections beyond a service's thread bound wait in the listen backlog until
// threads of the service have ended, and are served then.
TEST_F(InetdTest, ConnectionThreadsStayWithinTheBound)
{
    Thread::addFunctionTableEntry("holder", holderApp, "Holder", 0, SCHED_RR);
    int port = freeLoopbackPort(SOCK_STREAM);
    AppConsole daemon("inetd -p=" + std::to_string(port) + " holder");
    ASSERT_TRUE(log.waitFor("inetd: Listening on port " + std::to_string(port)));
    ASSERT_TRUE(testsupport::waitListening(port));

    // Never more waiting to be accepted than the backlog holds, which would cost a
    // connection a retry of its SYN: every connection is made at once.
    const int waiting = app::inetd::listenBacklog / 2;
    const int clients = app::inetd::maxServiceThreads + waiting;
    std::vector<int> sockets;
    for (int i = 0; i < clients; ++i) {
        if (i < app::inetd::maxServiceThreads) {
            ASSERT_TRUE(testsupport::waitUntil([i, waiting] { return holdersStarted.load() >= i - waiting; }));
        }
        sockets.push_back(connectTo(port));
        ASSERT_GE(sockets.back(), 0);
    }
    EXPECT_TRUE(testsupport::waitUntil([] { return holders.load() >= app::inetd::maxServiceThreads; }));
    holdersReleased = true;
    holdersReleased.notify_all();
    EXPECT_TRUE(testsupport::waitUntil([clients] { return holdersStarted.load() == clients; }))
        << holdersStarted.load() << " of " << clients << " served";
    EXPECT_LE(holdersPeak.load(), app::inetd::maxServiceThreads);
    for (int fd : sockets)
        close(fd);
    retire("holder");
    close(connectTo(port));
    EXPECT_EQ(daemon.finish(), 0);
}

TEST_F(InetdTest, EveryConnectionGetsItsOwnDetachedApp)
{
    offer("echo1");
    int port = freeLoopbackPort(SOCK_STREAM);
    int before = testsupport::openDescriptors();
    AppConsole daemon("inetd -p=" + std::to_string(port) + " echo1 word -e=1");
    ASSERT_TRUE(log.waitFor("inetd: Listening on port " + std::to_string(port)));
    ASSERT_TRUE(testsupport::waitListening(port));

    // Both connections are greeted before either is done: they run side by side.
    int a = connectTo(port);
    int b = connectTo(port);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(readUntil(a, "\r\n"), "<echo1><word><-e=1>\r\n");
    EXPECT_EQ(readUntil(b, "\r\n"), "<echo1><word><-e=1>\r\n");
    writeAll(b, "second\n");
    writeAll(a, "first\n");
    EXPECT_EQ(readToEnd(a), "echo:first\n");
    EXPECT_EQ(readToEnd(b), "echo:second\n");
    close(a);
    close(b);

    EXPECT_TRUE(log.contains("inetd: Executing command [echo1 word \"-e=1\"]"));
    EXPECT_TRUE(log.contains("from ::ffff:127.0.0.1 on port " + std::to_string(port)));
    auto terminated = [&] {
        int n = 0;
        for (const auto& t : log.texts())
            n += t == "echo1: Terminated [0]";
        return n;
    };
    for (int i = 0; i < 500 && terminated() < 2; ++i)
        usleep(10000);
    EXPECT_EQ(terminated(), 2);
    // What every connection brings is told at the debug level, but who it is from.
    for (const auto& e : log.entries()) {
        const std::string text = testsupport::stripThreadId(e.text);
        const bool perConnection = text.rfind("echo1: ", 0) == 0 || text.rfind("inetd: Accepting socket", 0) == 0 ||
                                   text.rfind("inetd: Executing command", 0) == 0;
        if (perConnection) {
            EXPECT_EQ(e.priority, LOG_DEBUG) << text;
        }
        if (text.rfind("inetd: Accepted socket", 0) == 0) {
            EXPECT_EQ(e.priority, LOG_INFO) << text;
        }
    }

    retire("echo1");
    close(connectTo(port));
    EXPECT_EQ(daemon.finish(), 0);
    EXPECT_TRUE(log.contains("inetd: Cannot execute command [echo1 word \"-e=1\"]"));
    EXPECT_TRUE(log.contains("inetd: Network has failed"));
    EXPECT_EQ(connectTo(port), -1) << "the service is closed";
    // The console pair's far end and each accepted socket closed once, none left.
    EXPECT_EQ(testsupport::openDescriptors(), before + 1);
}

// A gateway restarted while connections of the one before wait out their TIME_WAIT
// listens on its port at once.
TEST_F(InetdTest, RestartedDaemonListensWhileOldConnectionsWait)
{
    offer("echo3");
    int port = freeLoopbackPort(SOCK_STREAM);
    const std::string line = "inetd -p=" + std::to_string(port) + " echo3";
    {
        AppConsole daemon(line);
        ASSERT_TRUE(log.waitFor("inetd: Listening on port " + std::to_string(port)));
        ASSERT_TRUE(testsupport::waitListening(port));
        // The app ends first and closes its side: that side waits in TIME_WAIT.
        int client = connectTo(port);
        ASSERT_GE(client, 0);
        writeAll(client, "x\n");
        EXPECT_EQ(readToEnd(client), "<echo3>\r\necho:x\n");
        close(client);
        retire("echo3");
        close(connectTo(port));
        EXPECT_EQ(daemon.finish(), 0);
    }
    offer("echo3");
    AppConsole again(line);
    auto listening = [&] {
        int n = 0;
        for (const auto& t : log.texts())
            n += t == "inetd: Listening on port " + std::to_string(port);
        return n;
    };
    for (int i = 0; i < 500 && listening() < 2 && !log.contains("inetd: Cannot create socket"); ++i)
        usleep(10000);
    ASSERT_EQ(listening(), 2) << "the port is still taken";
    ASSERT_TRUE(testsupport::waitListening(port));
    int client = connectTo(port);
    EXPECT_EQ(readUntil(client, "\r\n"), "<echo3>\r\n");
    close(client);
    retire("echo3");
    close(connectTo(port));
    EXPECT_EQ(again.finish(), 0);
    EXPECT_FALSE(log.contains("inetd: Cannot create socket"));
}

// Threads of the user uid now, in every process.
int threadsOfUser(uid_t uid)
{
    int n = 0;
    std::error_code ec;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
        std::error_code taskError;
        for (const auto& task : std::filesystem::directory_iterator(process.path() / "task", taskError)) {
            std::ifstream status(task.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("Uid:", 0) == 0) {
                    n += std::stoul(line.substr(4)) == uid;
                    break;
                }
            }
        }
    }
    return n;
}

// A user id that no process runs as and no account has, for a child of this test
// alone: a thread limit counts every thread of the user, and those of another
// test (this one in another build's suite beside it) must not count.
uid_t unusedUser()
{
    for (uid_t uid = 40000 + static_cast<uid_t>(getpid() % 20000);; ++uid) {
        if (uid != 65534 && !getpwuid(uid) && !getgrgid(uid) && threadsOfUser(uid) == 0)
            return uid;
    }
}

// Out of threads, as a gateway under attack is: the connection whose app cannot
// start is closed alone, with a log line, and the daemon goes on listening. The
// daemon runs in a process of its own as a user whose thread count is limited (a
// limit that does not hold for root).
TEST_F(InetdTest, ConnectionWhoseAppFindsNoThreadIsClosedAlone)
{
    if (geteuid() != 0)
        KV3_SKIP("needs root to run the daemon as a user with a thread limit");
    offer("echo4");
    const int port = freeLoopbackPort(SOCK_STREAM);
    const uid_t user = unusedUser();
    const std::string logPath = device.dir().file("daemon.log");
    // The child's own thread, the daemon and a few connection apps: the test finds
    // the limit by connecting until a connection finds none.
    const rlim_t threads = 5;
    const rlimit limit{threads, threads};
    LogLib::setThreaded(false);  // no logging thread at the fork; the child logs its lines itself
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        LogLib::setSink([logFd](const char*, int, int, int, const std::string& text) {
            std::string line = testsupport::stripThreadId(text) + "\n";
            (void)!write(logFd, line.data(), line.size());
        });
        if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
            setresuid(user, user, user) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0)
            _exit(2);
        Thread::Start daemon = Thread::start("inetd -p=" + std::to_string(port) + " echo4", false, -1, 0);
        if (daemon.thread)
            daemon.thread->wait(nullptr);
        _exit(1);
    }
    LogLib::setThreaded(true);
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{child};
    auto logged = [&](const std::string& text) {
        for (int i = 0; i < 1000; ++i) {
            if (testsupport::readFile(logPath).find(text) != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    };
    ASSERT_TRUE(logged("inetd: Listening on port " + std::to_string(port))) << testsupport::readFile(logPath);
    ASSERT_TRUE(testsupport::waitListening(port));

    std::vector<int> served;
    bool refused = false;
    for (int i = 0; i < 10 && !refused; ++i) {
        int fd = connectTo(port);
        ASSERT_GE(fd, 0) << "the daemon stopped listening\n" << testsupport::readFile(logPath);
        std::string greeting = readUntil(fd, "\r\n");
        if (greeting.empty()) {
            refused = true;  // no thread for its app: the connection is closed
            close(fd);
        } else {
            EXPECT_EQ(greeting, "<echo4>\r\n");
            served.push_back(fd);
        }
    }
    ASSERT_TRUE(refused) << "every connection found a thread";
    ASSERT_FALSE(served.empty()) << "no connection found a thread";
    EXPECT_TRUE(logged("inetd: Cannot execute command [echo4]"));
    EXPECT_TRUE(logged("inetd: Connection from ::ffff:127.0.0.1 closed: no thread or memory for its app (error " +
                       std::to_string(EAGAIN) + ")"));

    // One app ends: its thread is free again, and the service goes on.
    writeAll(served.front(), "a\n");
    EXPECT_EQ(readToEnd(served.front()), "echo:a\n");
    close(served.front());
    std::string greeting;
    for (int attempt = 0; attempt < 50 && greeting.empty(); ++attempt) {
        int d = connectTo(port);
        ASSERT_GE(d, 0) << "the daemon stopped listening\n" << testsupport::readFile(logPath);
        greeting = readUntil(d, "\r\n");
        close(d);
    }
    EXPECT_EQ(greeting, "<echo4>\r\n");
    EXPECT_EQ(testsupport::readFile(logPath).find("Network has failed"), std::string::npos);
    for (size_t i = 1; i < served.size(); ++i)
        close(served[i]);
}

TEST_F(InetdTest, ShortOfDescriptorsTheDaemonPausesAndGoesOn)
{
    offer("echo2");
    int port = freeLoopbackPort(SOCK_STREAM);
    AppConsole daemon("inetd -p=" + std::to_string(port) + " echo2");
    ASSERT_TRUE(log.waitFor("inetd: Listening on port " + std::to_string(port)));
    ASSERT_TRUE(testsupport::waitListening(port));

    // Take every free descriptor, then connect: accept cannot make the socket.
    int client = socket(AF_INET, SOCK_STREAM, 0);
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd = dup(0); fd >= 0; fd = dup(0))
        fillers.push_back(fd);
    sockaddr_in address = loopback(port);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    bool failed = log.waitFor("inetd: Accept has failed " + std::to_string(EMFILE));
    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(failed);

    EXPECT_EQ(readUntil(client, "\r\n"), "<echo2>\r\n") << "the waiting connection is served";
    writeAll(client, "x\n");
    EXPECT_EQ(readToEnd(client), "echo:x\n");
    close(client);

    retire("echo2");
    close(connectTo(port));
    EXPECT_EQ(daemon.finish(), 0);
}

TEST_F(InetdTest, UdpAppRunsOnTheBoundSocketAgainAndAgain)
{
    Thread::addFunctionTableEntry("udpecho", udpechoApp, "UDP echo", 0, SCHED_RR);
    int port = freeLoopbackPort(SOCK_DGRAM);
    int before = testsupport::openDescriptors();
    AppConsole daemon("inetd -udp -p=" + std::to_string(port) + " udpecho");
    ASSERT_TRUE(log.waitFor("inetd: Bined on port " + std::to_string(port)));

    int client = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(ask(client, port, "a"), "run 1 a\n");
    EXPECT_EQ(ask(client, port, "b"), "run 2 b\n") << "started again on the same socket";
    // Retired while run 3 waits for its datagram: it answers, ends, and cannot be
    // started again, which ends the daemon.
    for (int i = 0; i < 500 && udpRuns.load() < 3; ++i)
        usleep(10000);
    ASSERT_EQ(udpRuns.load(), 3);
    retire("udpecho");
    EXPECT_EQ(ask(client, port, "c"), "run 3 c\n");
    EXPECT_EQ(daemon.finish(), 0);
    EXPECT_TRUE(log.contains("inetd: Cannot execute command [udpecho]"));
    close(client);
    EXPECT_EQ(testsupport::openDescriptors(), before + 1) << "the bound socket and every lent copy closed";
}

TEST_F(InetdTest, FailingUdpAppIsRestartedAfterAPause)
{
    Thread::addFunctionTableEntry("udpfail", udpfailApp, "UDP failure", 0, SCHED_RR);
    int port = freeLoopbackPort(SOCK_DGRAM);
    AppConsole daemon("inetd -u -p=" + std::to_string(port) + " udpfail");
    EXPECT_EQ(daemon.finish(), 0);
    std::lock_guard lock(startsMutex);
    ASSERT_EQ(failStarts.size(), 3u);
    for (size_t i = 1; i < failStarts.size(); ++i)
        EXPECT_GE(failStarts[i] - failStarts[i - 1], std::chrono::milliseconds(app::inetd::udpRestartPauseMs));
}

TEST_F(InetdTest, CreateSocketServesIpv4AndIpv6)
{
    int port = freeLoopbackPort(SOCK_STREAM);
    int fd = app::inetd::createSocket(SOCK_STREAM, std::to_string(port));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(listen(fd, 1), 0);
    EXPECT_EQ(app::inetd::createSocket(SOCK_STREAM, std::to_string(port)), -1) << "the port is taken";
    int client = connectTo(port);
    EXPECT_GE(client, 0) << "IPv4 peers reach the socket";
    close(client);
    close(fd);
    EXPECT_EQ(app::inetd::createSocket(SOCK_STREAM, "no-such-service"), -1);
}

}  // namespace
