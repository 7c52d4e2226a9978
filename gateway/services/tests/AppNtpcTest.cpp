#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "AppNtpc.h"
#include "AppRunner.h"
#include "ClassInifile.h"
#include "ClassIntVal.h"
#include "ClassThread.h"
#include "CommandRecorder.h"
#include "InitLib.h"
#include "TagFixture.h"
#include "TestSupport.h"

extern char** environ;

namespace {

using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t ntp2024 = 3913056000u;  // 2024-01-01 00:00:00 UTC

// A reply as a server builds it: leap indicator, version 4, mode, stratum and the
// transmit time stamp's seconds; length bytes in all.
Bytes reply(uint32_t seconds, uint8_t mode = 4, uint8_t stratum = 2, size_t length = 48)
{
    Bytes b(48, 0);
    b[0] = static_cast<uint8_t>(4 << 3 | mode);
    b[1] = stratum;
    for (int i = 0; i < 4; ++i)
        b[40 + i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
    b[44] = 0x80;  // half a second
    b.resize(length, 0xEE);
    return b;
}

int loopbackUdp(uint16_t port = 0)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

uint16_t portOf(int fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// A time server on a loopback port that answers the first request with the given
// bytes, or not at all.
class FakeTimeServer {
public:
    explicit FakeTimeServer(Bytes answer, bool answers = true) : fd_(loopbackUdp())
    {
        EXPECT_EQ(pipe(stop_), 0);
        thread_ = std::thread([this, answer, answers] {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, 20000) < 1 || !(p[0].revents & POLLIN))
                return;
            uint8_t buf[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0)
                request_.assign(buf, buf + n);
            if (answers)
                sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        });
    }
    ~FakeTimeServer()
    {
        stop();
        close(fd_);
        close(stop_[0]);
        close(stop_[1]);
    }
    uint16_t port() const { return portOf(fd_); }
    /// The request it received (once the exchange is over).
    const Bytes& request()
    {
        stop();
        return request_;
    }

private:
    void stop()
    {
        if (thread_.joinable()) {
            EXPECT_EQ(write(stop_[1], "x", 1), 1);
            thread_.join();
        }
    }

    int fd_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    Bytes request_;
};

// chronyd serving its own time on a loopback port, started for the test: it never
// controls the clock (-x), keeps every file in the test's directory and opens no
// command socket. It needs root; elsewhere it runs in a user namespace of its own.
class ChronyServer {
public:
    ChronyServer() : port_(testsupport::freeLoopbackPort(SOCK_DGRAM))
    {
        const std::string conf = dir_.file("chrony.conf");
        dir_.write("chrony.conf", "port " + std::to_string(port_) +
                                      "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\n"
                                      "cmdport 0\nbindcmdaddress /\npidfile " +
                                      dir_.file("chronyd.pid") + "\n");
        std::vector<std::string> args;
        if (geteuid() != 0)
            args = {"/usr/bin/unshare", "--user", "--map-root-user"};
        for (const char* a : {chronyd, "-x", "-d", "-u", "root", "-f"})
            args.push_back(a);
        args.push_back(conf);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, dir_.file("chronyd.log").c_str(), O_WRONLY | O_CREAT, 0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChronyServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    static constexpr const char* chronyd = "/usr/sbin/chronyd";
    uint16_t port() const { return port_; }
    std::string log() const { return dir_.read("chronyd.log"); }

    /// Asks until the server answers (it starts within a second or two).
    bool ready()
    {
        if (pid_ <= 0)
            return false;
        int fd = loopbackUdp();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port_);
        uint8_t packet[48];
        app::ntpc::buildRequest(packet);
        bool answered = false;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answered && std::chrono::steady_clock::now() < until) {
            sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            pollfd p{fd, POLLIN, 0};
            answered = poll(&p, 1, 200) == 1;
        }
        close(fd);
        return answered;
    }

private:
    testsupport::TempDir dir_;
    uint16_t port_;
    pid_t pid_ = -1;
};

class AppNtpcTest : public testsupport::TagFixture {
protected:
    static void SetUpTestSuite()
    {
        Thread::addFunctionTableEntry(app::ntpc::name, ntpcApp, app::ntpc::desc, 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }

    // A server of the test answers however late a loaded machine lets it run: the
    // client's time-out is waited out only where no answer comes.
    static constexpr int answerWaitMs = 20000;

    void SetUp() override
    {
        TagFixture::SetUp();
        count = make<IntVal>("SYS:SYNCTIMECOUNT", "", 7);
        app::ntpc::replyTimeoutMs = answerWaitMs;
    }

    void TearDown() override
    {
        app::ntpc::replyTimeoutMs = app::ntpc::defaultReplyTimeoutMs;
        Inifile::unload("master");
        TagFixture::TearDown();
    }

    void master(const std::string& content)
    {
        Inifile::unload("master");
        dev.dir().write("master.ini", content);
        Inifile::create("master", "test");
    }

    static std::string server(uint16_t port)
    {
        return "[NTP]\nENABLE=1\nSERVER=127.0.0.1:" + std::to_string(port) + "\n";
    }

    struct Run : testsupport::AppRun {
        int result = -1;  // from "ntpc: Terminated [n]", the last one
    };

    Run run(const std::string& arguments)
    {
        size_t seen = log.texts().size();
        Run r{testsupport::runApp("ntpc " + arguments)};
        std::vector<std::string> texts = log.texts();
        for (size_t i = seen; i < texts.size(); ++i)
            if (texts[i].rfind("ntpc: Terminated [", 0) == 0)
                r.result = std::stoi(texts[i].substr(18));
        return r;
    }

    int value()
    {
        int v = -1;
        count->readValue(v, 0, true);
        return v;
    }

    testsupport::DeviceDir dev;
    testsupport::LogCapture log;
    testsupport::CommandRecorder shell;
    IntVal* count = nullptr;
};

TEST(SntpPackets, RequestRepliesAndClockCommand)
{
    uint8_t request[app::ntpc::packetSize];
    std::memset(request, 0xAA, sizeof request);
    app::ntpc::buildRequest(request);
    EXPECT_EQ(Bytes(request, request + 48), [] {
        Bytes b(48, 0);
        b[0] = 0x1B;
        return b;
    }());

    struct R {
        const char* what;
        Bytes bytes;
        uint32_t seconds;
    };
    const R replies[] = {
        {"server reply", reply(ntp2024), ntp2024},
        {"stratum 1", reply(ntp2024, 4, 1), ntp2024},
        {"stratum 15", reply(ntp2024, 4, 15), ntp2024},
        {"short", reply(ntp2024, 4, 2, 47), 0},
        {"empty", {}, 0},
        {"client mode", reply(ntp2024, 3), 0},
        {"broadcast mode", reply(ntp2024, 5), 0},
        {"kiss-o'-death", reply(ntp2024, 4, 0), 0},
        {"unsynchronised", reply(ntp2024, 4, 16), 0},
        {"no transmit time", reply(0), 0},
    };
    for (const R& r : replies)
        EXPECT_EQ(app::ntpc::replySeconds(r.bytes.data(), r.bytes.size()), r.seconds) << r.what;

    EXPECT_EQ(app::ntpc::clockCommand(ntp2024), "date --utc --set \"2024.01.01-00:00:00\" && hwclock -w -u\n");
    EXPECT_EQ(app::ntpc::clockCommand(ntp2024 + 86399 + 59 * 86400),
              "date --utc --set \"2024.02.29-23:59:59\" && hwclock -w -u\n");
    EXPECT_EQ(app::ntpc::clockCommand(2208988800u), "date --utc --set \"1970.01.01-00:00:00\" && hwclock -w -u\n");
    // On into the next NTP era (from 2036-02-07 06:28:16 UTC) as far as time_t
    // reaches: a 32-bit one ends at 2038-01-19 03:14:07.
    EXPECT_EQ(app::ntpc::clockCommand(0), "date --utc --set \"2036.02.07-06:28:16\" && hwclock -w -u\n");
    const uint32_t ntp2038 = 2208988800u + 0x80000000u;  // wraps: 2^31 Unix seconds
    if (sizeof(time_t) >= 8)
        EXPECT_EQ(app::ntpc::clockCommand(ntp2038), "date --utc --set \"2038.01.19-03:14:08\" && hwclock -w -u\n");
    else
        EXPECT_EQ(app::ntpc::clockCommand(ntp2038), "");

    struct S {
        const char* text;
        const char* host;
        int port;
    };
    for (const S& s : {S{"pool.ntp.org", "pool.ntp.org", 123}, S{"10.0.0.1:1123", "10.0.0.1", 1123},
                       S{"host:", "host", 0}, S{"host:12:34", "host", 12}, S{":99", "", 99}}) {
        app::ntpc::Server server = app::ntpc::splitServer(s.text);
        EXPECT_EQ(server.host, s.host) << s.text;
        EXPECT_EQ(server.port, s.port) << s.text;
    }
}

TEST_F(AppNtpcTest, UsageAndOptions)
{
    Run usage = run("-?");
    EXPECT_EQ(usage.result, 32);
    EXPECT_EQ(usage.exitValue, 0);
    EXPECT_EQ(usage.output,
              "\r\nSyntax:    ntpc [<opts>]\r\n"
              "Function:  ntpc client\r\n"
              "Options:\r\n"
              "    -?        Show options\r\n"
              "    -b        Run in background to kee\r\n"
              "\r\n");
    for (const char* args : {"-x", "-?x", "-b -q"}) {
        Run bad = run(args);
        EXPECT_EQ(bad.result, 39) << args;
        EXPECT_EQ(bad.exitValue, 0) << args;  // always 0
        EXPECT_EQ(bad.output, "") << args;
    }
    EXPECT_FALSE(log.contains("ntpc: Initialised"));
    EXPECT_EQ(value(), 7);
}

TEST_F(AppNtpcTest, ConfigurationDecides)
{
    EXPECT_EQ(run("-f").result, 45);

    struct Case {
        const char* ntp;  // the section's lines; "SERVER" is added
        const char* args;
        int result;
        int count;
    };
    const Case cases[] = {
        {"", "", 32, 7},
        {"ENABLE=0\n", "-f", 32, 7},
        {"ENABLE=\n", "-force", 0, 1},
        {"", "-f ignored", 0, 1},
        {"ENABLE=1\n", "", 0, 1},
        {"ENABLE=2\n", "", 0, 1},
    };
    for (const Case& c : cases) {
        count->writeValue(7, 0, true, true);
        FakeTimeServer fake(reply(ntp2024));
        master("[NTP]\n" + std::string(c.ntp) + "SERVER=127.0.0.1:" + std::to_string(fake.port()) + "\n");
        Run r = run(c.args);
        EXPECT_EQ(r.result, c.result) << c.ntp << c.args;
        EXPECT_EQ(r.exitValue, 0) << c.ntp << c.args;
        EXPECT_EQ(value(), c.count) << c.ntp << c.args;
    }
}

TEST_F(AppNtpcTest, SetsTheClockFromTheServersReply)
{
    FakeTimeServer fake(reply(ntp2024));
    master(server(fake.port()));
    Run r = run("");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.exitValue, 0);
    EXPECT_EQ(r.output, "");
    Bytes expected(48, 0);
    expected[0] = 0x1B;
    EXPECT_EQ(fake.request(), expected);
    EXPECT_EQ(shell.commands(),
              std::vector<std::string>{"date --utc --set \"2024.01.01-00:00:00\" && hwclock -w -u\n"});
    EXPECT_EQ(value(), 1);  // reset, then one synchronisation
    EXPECT_EQ(count->getWriteCounter(), 2u);
    for (const char* line : {"ntpc: Started", "ntpc: Time synchronized", "ntpc: Terminated [0]"})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_FALSE(log.contains("ntpc: Initialised"));

    // Without the counter tag the clock is set all the same.
    Dbase::deleteObject("SYS:SYNCTIMECOUNT");
    FakeTimeServer again(reply(ntp2024 + 61));
    master(server(again.port()));
    EXPECT_EQ(run("").result, 0);
    EXPECT_EQ(shell.commands().back(), "date --utc --set \"2024.01.01-00:01:01\" && hwclock -w -u\n");
}

TEST_F(AppNtpcTest, AnUnusableReplyIsAFailedSynchronisation)
{
    struct Case {
        const char* what;
        Bytes bytes;
        bool answers;
    };
    const Case cases[] = {
        {"silence", reply(ntp2024), false},
        {"short", reply(ntp2024, 4, 2, 20), true},
        {"garbage", Bytes(48, 0xFF), true},
        {"client mode", reply(ntp2024, 3), true},
        {"kiss-o'-death", reply(ntp2024, 4, 0), true},
        {"unsynchronised", reply(ntp2024, 4, 16), true},
        {"no transmit time", reply(0), true},
    };
    for (const Case& c : cases) {
        FakeTimeServer fake(c.bytes, c.answers);
        master(server(fake.port()));
        app::ntpc::replyTimeoutMs = c.answers ? answerWaitMs : app::ntpc::defaultReplyTimeoutMs;
        Run r = run("");
        EXPECT_EQ(r.result, 59) << c.what;
        EXPECT_EQ(r.exitValue, 0) << c.what;
        EXPECT_EQ(fake.request().size(), 48u) << c.what;
        EXPECT_EQ(value(), 0) << c.what;  // reset, not counted
    }
    EXPECT_TRUE(shell.commands().empty());
    EXPECT_FALSE(log.contains("ntpc: Time synchronized"));
}

TEST_F(AppNtpcTest, UnreachableServers)
{
    // Nobody on the port (refused), a port out of range, no port, no host.
    app::ntpc::replyTimeoutMs = app::ntpc::defaultReplyTimeoutMs;
    int unused = loopbackUdp();
    const std::string closedPort = std::to_string(portOf(unused));
    close(unused);
    for (const std::string& text : {"127.0.0.1:" + closedPort, "127.0.0.1:70000"s, "127.0.0.1:"s, ":123"s}) {
        master("[NTP]\nENABLE=1\nSERVER=" + text + "\n");
        Run r = run("");
        EXPECT_EQ(r.result, 59) << text;
        EXPECT_EQ(r.exitValue, 0) << text;
    }
    EXPECT_TRUE(shell.commands().empty());
}

// In background mode only a socket that cannot be made ends the app.
TEST_F(AppNtpcTest, BackgroundEndsWhenNoSocketCanBeMade)
{
    master("[NTP]\nENABLE=1\nSERVER=127.0.0.1:123\n");
    // No tag either: the sanitizers' checks of a virtual call need a descriptor.
    Dbase::deleteObject("SYS:SYNCTIMECOUNT");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    // Every descriptor below the lowest free one is taken: a limit there leaves none.
    const int lowestFree = dup(0);
    close(lowestFree);
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    Thread::Start start = Thread::start("ntpc -b");
    const int exitValue = testsupport::finishApp(start.thread);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(start.created);
    EXPECT_EQ(exitValue, 0);
    EXPECT_TRUE(log.contains("ntpc: Terminated [32]"));
    EXPECT_TRUE(shell.commands().empty());
}

// A real SNTP peer: chronyd serving its own time on a loopback port.
TEST_F(AppNtpcTest, SynchronisesWithChrony)
{
    ASSERT_EQ(access(ChronyServer::chronyd, X_OK), 0) << "chronyd (package chrony) is needed";
    ChronyServer chrony;
    ASSERT_TRUE(chrony.ready()) << chrony.log();
    master(server(chrony.port()));
    Run r = run("");
    ASSERT_EQ(r.result, 0) << chrony.log();
    EXPECT_EQ(value(), 1);
    const std::vector<std::string> commands = shell.commands();
    ASSERT_EQ(commands.size(), 1u);

    // The date is the server's clock, which is this machine's: the same day.
    tm given{};
    ASSERT_EQ(std::sscanf(commands[0].c_str(), "date --utc --set \"%d.%d.%d-%d:%d:%d\"", &given.tm_year,
                          &given.tm_mon, &given.tm_mday, &given.tm_hour, &given.tm_min, &given.tm_sec),
              6)
        << commands[0];
    given.tm_year -= 1900;
    given.tm_mon -= 1;
    const double apart = std::difftime(timegm(&given), std::time(nullptr));
    EXPECT_LT(std::abs(apart), 3600.0) << commands[0];
    EXPECT_EQ(commands[0].substr(commands[0].size() - 19), "\" && hwclock -w -u\n");
}

}  // namespace
