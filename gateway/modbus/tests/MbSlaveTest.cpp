// The slave apps. mbtcpsl on one end of a socket pair as the inet daemon starts it
// (options, RTU encapsulation, the idle limit, refusals that close the connection)
// and behind a real inet daemon (the connection cap, stalled clients). mbrtusl on
// pseudo-terminals behind a recording serial driver, which keeps what a
// pseudo-terminal refuses (RS-485 mode, modem lines), and a fake sysfs tree for the
// interface selection.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/serial.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "AppInetd.h"
#include "AppMbtcpsl.h"
#include "AppRunner.h"
#include "ClassInifile.h"
#include "ClassIntVal.h"
#include "ClassMbRtu.h"
#include "CommsLib.h"
#include "Flood.h"
#include "MbAppRunner.h"
#include "ModbusTestUtil.h"
#include "RunProgram.h"
#include "TestSupport.h"

using mbtest::Bytes;
using mbtest::hex;
using mbtest::hexText;
using mbtest::runApp;
using namespace std::string_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Reads exactly n bytes from fd, waiting up to ms in all; fewer on end of input or
// time-out.
Bytes readBytes(int fd, size_t n, int ms = 10000)
{
    Bytes out(n);
    size_t got = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (got < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        ssize_t r = read(fd, out.data() + got, n - got);
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

bool sendBytes(int fd, const Bytes& bytes)
{
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string toHex(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

Bytes rtuFrame(const std::string& text)
{
    Bytes frame = hex(text);
    frame.resize(frame.size() + 2);
    MbRtu::appendCrc(frame.data(), static_cast<int>(frame.size() - 2));
    return frame;
}

// Objects that an app may use until the process ends (an RTU slave serves for
// ever): kept, and reachable, for the whole run.
template <class T>
T* keepForever(T* object)
{
    static auto* kept = new std::vector<std::shared_ptr<void>>;
    static std::mutex keptMutex;
    std::lock_guard lock(keptMutex);
    kept->emplace_back(object);
    return object;
}

// "master", the tag and the map of one test; HOLDING 0 is an INT16 holding 0x1234.
class SlaveFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the gateway does: a write to a connection its peer has closed fails.
        signal(SIGPIPE, SIG_IGN);
        mbtest::registerModbusApps();
        Thread::addFunctionTableEntry(app::inetd::name, inetdApp, app::inetd::desc, 0, SCHED_RR);
        app::mbtcpsl::idleLimitMs = app::mbtcpsl::defaultIdleLimitMs;
        app::mbtcpsl::requestLimitMs = MbTcp::defaultRequestLimitMs;
        mapName_ = mbtest::uniqueName("map");
    }
    void TearDown() override
    {
        Inifile::unload("master");
        app::mbtcpsl::idleLimitMs = app::mbtcpsl::defaultIdleLimitMs;
        app::mbtcpsl::requestLimitMs = MbTcp::defaultRequestLimitMs;
        unsetenv("KV3_LISTEN_HOST");
    }

    void loadMaster(const std::string& text)
    {
        Inifile::unload("master");
        device_.dir().write("master.ini", text);
        ASSERT_TRUE(Inifile::create("master", "Master configuration")->isRegistered());
    }
    /// The map and its tag live on after the test: an app that serves for ever, or
    /// a connection app still ending, may use them.
    ModbusMap* makeMap(const std::string& name)
    {
        auto* tag = keepForever(new IntVal(mbtest::uniqueName("reg"), "register", 0x1234));
        auto* map = keepForever(new ModbusMap(name, "Modbus Map", 10, 10, 10, 10, ModbusMap::NORMAL));
        int address = 0;
        EXPECT_EQ(map->addEntry(ModbusMap::HOLDING, address, tag->getName(), ModbusMap::INT16, ModbusMap::NONE, true,
                                ModbusMap::SZ16),
                  0);
        return map;
    }

    /// The map, "master" and an inet daemon that serves mbtcpsl on a loopback
    /// port, with an idle limit of 20 s; options are the slave's.
    void startDaemon(const std::string& options = "")
    {
        makeMap(mapName_);
        loadMaster("[SYSTEM]\nOPERMODE=0\n");
        app::mbtcpsl::idleLimitMs = 20000;
        daemonPort_ = startSlaveDaemon(options);
    }
    /// One more inet daemon of the slave, with the options; its port.
    uint16_t startSlaveDaemon(const std::string& options)
    {
        setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
        const uint16_t port = testsupport::freeLoopbackPort(SOCK_STREAM);
        EXPECT_TRUE(Thread::start("inetd -p=" + std::to_string(port) + " mbtcpsl " + mapName_ + options, true, -1, 0)
                        .created);
        return port;
    }
    /// A client of the daemon, once it listens; -1 when it does not.
    int connectClient() const
    {
        int fd = -1;
        testsupport::waitUntil([&] {
            fd = testsupport::connectFrom("127.0.0.1", daemonPort_);
            return fd >= 0;
        });
        return fd;
    }

    testsupport::DeviceDir device_;
    std::string mapName_;
    uint16_t daemonPort_ = 0;
};

// One mbtcpsl on a socket pair, started detached as the inet daemon starts it: its
// end closes the connection.
class TcpSlave {
public:
    explicit TcpSlave(const std::string& commandLine)
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        peer_ = pair[0];
        EXPECT_TRUE(Thread::start(commandLine, true, pair[1], 0).created);
    }
    ~TcpSlave() { close(peer_); }
    int peer() const { return peer_; }
    /// Sends a request, returns the reply of n bytes (fewer when none came).
    Bytes ask(const Bytes& request, size_t n)
    {
        EXPECT_TRUE(sendBytes(peer_, request));
        return readBytes(peer_, n);
    }
    /// True when the slave closed the connection within ms.
    bool closed(int ms = 10000) { return testsupport::peerClosed(peer_, ms); }

private:
    int peer_ = -1;
};

const char* const readRequest = "00 07 00 00 00 06 01 03 00 00 00 01";
const char* const readReply = "00 07 00 00 00 05 01 03 02 12 34";

}  // namespace

TEST_F(SlaveFixture, TcpSlaveServesAndEndsWithTheConnection)
{
    makeMap(mapName_);
    loadMaster("[SYSTEM]\nOPERMODE=0\n");
    testsupport::LogCapture log;
    const int before = app::mbtcpsl::connections.taken();
    {
        TcpSlave slave("mbtcpsl " + mapName_);
        EXPECT_EQ(hexText(slave.ask(hex(readRequest), 11)), readReply);
        EXPECT_EQ(hexText(slave.ask(hex("00 08 00 00 00 02 01 07"), 9)), "00 08 00 00 00 03 01 87 01");
        EXPECT_EQ(app::mbtcpsl::connections.taken(), before + 1);
        shutdown(slave.peer(), SHUT_WR);
        EXPECT_TRUE(slave.closed());
    }
    EXPECT_TRUE(testsupport::waitUntil([before] { return app::mbtcpsl::connections.taken() == before; }));
    // Only the thread layer's own line; the per-connection slave logs nothing.
    for (const std::string& text : log.texts()) {
        if (text.find("mbtcpsl") != std::string::npos) {
            EXPECT_EQ(text.rfind("mbtcpsl: Running with priority", 0), 0u) << text;
        }
    }
}

TEST_F(SlaveFixture, TcpSlaveOptions)
{
    makeMap(mapName_);
    loadMaster("SLAVE3=3\nSLAVE0=0\n[SYSTEM]\nOPERMODE=0\n[PORTS]\nRTU=3\n");

    // RTU frames inside TCP for the slave address of the option, an ini key's value
    // above 0, or 1.
    struct Case {
        std::string options;
        int address;
    };
    for (const Case& c : {Case{"-e=7", 7}, Case{"-e=SLAVE3", 3}, Case{"-e=PORTS:RTU", 3}, Case{"-e=SLAVE0", 1},
                          Case{"-e=NOSUCHKEY", 1}, Case{"-e=", 1}, Case{"-debug -m=0 -e=7", 7}}) {
        TcpSlave slave("mbtcpsl " + mapName_ + " " + c.options);
        const Bytes reply = slave.ask(rtuFrame(toHex(c.address) + " 03 00 00 00 01"), 7);
        EXPECT_EQ(hexText(reply), hexText(rtuFrame(toHex(c.address) + " 03 02 12 34"))) << c.options;
        // A frame for another slave ends the connection.
        EXPECT_TRUE(sendBytes(slave.peer(), rtuFrame(toHex(c.address + 1) + " 03 00 00 00 01")));
        EXPECT_TRUE(slave.closed()) << c.options;
    }

    // As the inet daemon passes options on: quoted, with empty arguments behind.
    std::string command = app::mbtcpsl::name;
    for (const char* arg : {"-e=7", "-m=0", mapName_.c_str()})
        app::inetd::appendArgument(command, arg);
    {
        TcpSlave slave(command);
        EXPECT_EQ(hexText(slave.ask(rtuFrame("07 03 00 00 00 01"), 7)), hexText(rtuFrame("07 03 02 12 34")));
    }

    // "-?" writes the usage and the slave goes on serving.
    {
        TcpSlave slave("mbtcpsl -? " + mapName_);
        const std::string usage =
            "\r\nSyntax:    mbtcpsl [<opts>] <name>\r\n"
            "Function:  Modbus tcp slave\r\n"
            "Arguments: \r\n"
            "    name      Modbus map name\r\n"
            "Options:\r\n"
            "    -?                 Show options\r\n"
            "    -d                 Enable debug [disabled]\r\n"
            "    -e=<addr>          RTU Encapsulated Mode with address [1]\r\n"
            "    -m=<min response>  Minimum response time [10]\r\n"
            "\r\n";
        EXPECT_EQ(testsupport::readUntil(slave.peer(), "[10]\r\n\r\n"), usage);
        EXPECT_EQ(hexText(slave.ask(hex(readRequest), 11)), readReply);
    }
}

TEST_F(SlaveFixture, TcpSlaveRefusalsCloseTheConnection)
{
    makeMap(mapName_);
    loadMaster("[SYSTEM]\nOPERMODE=0\n");
    for (const std::string& line : {"mbtcpsl " + mapName_ + " -d", std::string("mbtcpsl nosuchmap"), std::string("mbtcpsl")}) {
        TcpSlave slave(line);
        EXPECT_TRUE(slave.closed()) << line;
    }
    Inifile::unload("master");
    TcpSlave slave("mbtcpsl " + mapName_);
    EXPECT_TRUE(slave.closed()) << "without master";
}

// A slave whose map is not loaded closes each connection; the log names the map
// once per start of its inet daemon, however many masters connect.
TEST_F(SlaveFixture, AMissingMapIsLoggedOncePerDaemonStart)
{
    testsupport::LogCapture log;
    loadMaster("[SYSTEM]\nOPERMODE=0\n");
    const std::string missing = "mbtcpsl: Modbus map " + mapName_ + " not loaded: its connections are closed";
    auto countMissing = [&] {
        const std::vector<std::string> texts = log.texts();
        return std::count(texts.begin(), texts.end(), missing);
    };
    for (int daemon = 1; daemon <= 2; ++daemon) {
        daemonPort_ = startSlaveDaemon("");
        for (int connection = 0; connection < 3; ++connection) {
            const int fd = connectClient();
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(testsupport::peerClosed(fd, 10000)) << daemon << " " << connection;
            close(fd);
        }
        EXPECT_EQ(countMissing(), daemon);
    }
}

// An idle connection is closed after the idle limit, in either framing, with one log
// line each; a frame that has begun must be whole within the request limit, however
// long the idle limit is, and one that is not closes its connection with a log line
// of its own.
TEST_F(SlaveFixture, TcpSlaveClosesIdleAndStalledConnections)
{
    makeMap(mapName_);
    loadMaster("[SYSTEM]\nOPERMODE=0\n");
    testsupport::LogCapture log;
    // Idle closes logged, whatever their limit.
    auto countIdle = [&log] {
        const std::vector<std::string> texts = log.texts();
        return std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
            return text.starts_with("mbtcpsl: Slow connection closed: no request within");
        });
    };
    app::mbtcpsl::idleLimitMs = 300;
    for (const char* options : {"", " -e=1"}) {
        TcpSlave idle("mbtcpsl " + mapName_ + options);
        EXPECT_TRUE(idle.closed()) << options;
    }
    const std::vector<std::string> texts = log.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "mbtcpsl: Slow connection closed: no request within 300 ms"), 2);
    app::mbtcpsl::idleLimitMs = app::mbtcpsl::defaultIdleLimitMs;
    app::mbtcpsl::requestLimitMs = 300;
    {
        // A header that announces a PDU that never comes whole.
        TcpSlave stalled("mbtcpsl " + mapName_);
        EXPECT_TRUE(sendBytes(stalled.peer(), hex("00 01 00 00 00 06 01 03")));
        EXPECT_TRUE(stalled.closed());
        EXPECT_TRUE(log.waitFor("mbtcpsl: Slow connection closed: no whole request within 300 ms"));
    }
    {
        // A long frame whose bytes keep coming, one each 100 ms. 100 of its 253
        // bytes never make it whole: a slave that a loaded machine holds back still
        // closes it after them.
        TcpSlave slow("mbtcpsl " + mapName_);
        EXPECT_TRUE(sendBytes(slow.peer(), hex("00 01 00 00 00 fd 01")));
        bool closed = false;
        for (int i = 0; i < 100 && !closed; ++i)
            closed = send(slow.peer(), "\x10", 1, MSG_NOSIGNAL) != 1 || slow.closed(100);
        EXPECT_TRUE(closed || slow.closed(60000)) << "still open after 100 bytes";
    }
    {
        // An RTU frame ends at its first gap.
        TcpSlave stalled("mbtcpsl " + mapName_ + " -e=1");
        EXPECT_TRUE(sendBytes(stalled.peer(), hex("01 03")));
        EXPECT_TRUE(stalled.closed());
    }
    EXPECT_EQ(countIdle(), 2) << "only the idle connections are logged as idle";
}

// Behind the inet daemon: at most 100 connections are served; the next from the same
// address is closed at once; stalled frames are given up after the request limit and
// masters get in again.
TEST_F(SlaveFixture, ConnectionCapAndStalledClientsBehindTheInetDaemon)
{
    testsupport::LogCapture log;
    startDaemon();
    auto& connections = app::mbtcpsl::connections;
    // The cap's stalled clients keep their places while it is tested, however slowly
    // a loaded machine makes them: only the cap's rule closes connections then. Each
    // connection takes the limit in force when it is made.
    app::mbtcpsl::requestLimitMs = 600000;

    // 100 clients that each send a header and then stall. Each waits for its slave,
    // so that the daemon's listen backlog never overflows.
    std::vector<int> stalled;
    for (int i = 0; i < app::mbtcpsl::maxInstances; ++i) {
        int fd = connectClient();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendBytes(fd, hex("00 01 00 00 00 06 01 03")));
        stalled.push_back(fd);
        ASSERT_TRUE(testsupport::waitUntil([&connections, i] { return connections.taken() == i + 1; }));
    }
    // Every connection is in the middle of a request: the 101st is accepted and
    // closed at once, and every stalled one is still served.
    int extra = connectClient();
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(testsupport::peerClosed(extra, 60000));
    close(extra);
    EXPECT_TRUE(log.waitFor("mbtcpsl: Connection closed: 100 connections are served already"));
    EXPECT_EQ(connections.taken(), app::mbtcpsl::maxInstances);
    for (int fd : stalled) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "a stalled client was closed, or answered";
        close(fd);
    }
    ASSERT_TRUE(testsupport::waitUntil([&connections] { return connections.taken() == 0; }));

    // Stalled frames are given up after the request limit and their connections
    // closed, each with a log line: a master is served again.
    app::mbtcpsl::requestLimitMs = 300;
    stalled.clear();
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(connectClient());
        ASSERT_GE(stalled.back(), 0);
        ASSERT_TRUE(sendBytes(stalled.back(), hex("00 01 00 00 00 06 01 03")));
    }
    for (int fd : stalled) {
        EXPECT_TRUE(testsupport::peerClosed(fd, 60000));
        close(fd);
    }
    const std::string slow = "mbtcpsl: Slow connection closed: no whole request within 300 ms";
    EXPECT_TRUE(testsupport::waitUntil([&log, &slow] {
        const std::vector<std::string> texts = log.texts();
        return std::count(texts.begin(), texts.end(), slow) == 3;
    }));
    ASSERT_TRUE(testsupport::waitUntil([&connections] { return connections.taken() == 0; }));
    int master = connectClient();
    ASSERT_GE(master, 0);
    ASSERT_TRUE(sendBytes(master, hex(readRequest)));
    EXPECT_EQ(hexText(readBytes(master, 11)), readReply);
    close(master);
}

// 100 connections that send nothing hold no master off: a new connection takes the
// place of the one idle the longest, and mbpoll is served at once. A master in the
// middle of a request never gives way, however many come after it.
TEST_F(SlaveFixture, IdleConnectionsGiveWayToNewMasters)
{
    testsupport::LogCapture log;
    startDaemon();
    // Longer than the test, however slowly a loaded machine makes its connections:
    // only the cap's rule closes them.
    app::mbtcpsl::idleLimitMs = 600000;
    app::mbtcpsl::requestLimitMs = 600000;
    auto& connections = app::mbtcpsl::connections;
    std::vector<int> idle;
    for (int i = 0; i < app::mbtcpsl::maxInstances; ++i) {
        idle.push_back(connectClient());
        ASSERT_GE(idle.back(), 0);
        ASSERT_TRUE(testsupport::waitUntil([&connections, i] { return connections.idle() == i + 1; }));
    }
    const testsupport::ProgramRun poll = testsupport::runProgram(
        {"mbpoll", "-m", "tcp", "-p", std::to_string(daemonPort_), "-0", "-1", "-o", "10", "-r", "0", "127.0.0.1"});
    EXPECT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    EXPECT_NE(poll.out.find("[0]: \t4660"), std::string::npos) << poll.out;
    EXPECT_TRUE(testsupport::peerClosed(idle.front())) << "the connection idle the longest gave way";
    EXPECT_TRUE(log.waitFor("mbtcpsl: Idle connection closed: 100 connections are served already", 60000));

    // A master that has sent a header and its function code; the rest comes later.
    const int midRequest = connectClient();
    ASSERT_GE(midRequest, 0);
    ASSERT_TRUE(sendBytes(midRequest, hex("00 01 00 00 00 06 01 03")));
    // More masters than there are idle connections, each served and then idle: the
    // idle ones give way in turn, the newest last.
    std::vector<int> masters;
    for (int i = 0; i < app::mbtcpsl::maxInstances + 20; ++i) {
        masters.push_back(connectClient());
        ASSERT_GE(masters.back(), 0);
        ASSERT_TRUE(sendBytes(masters.back(), hex(readRequest)));
        ASSERT_EQ(hexText(readBytes(masters.back(), 11)), readReply) << i;
    }
    for (size_t i = 1; i < idle.size(); ++i)
        EXPECT_TRUE(testsupport::peerClosed(idle[i])) << i;
    ASSERT_TRUE(sendBytes(midRequest, hex("00 00 00 01")));
    EXPECT_EQ(hexText(readBytes(midRequest, 11)), "00 01 00 00 00 05 01 03 02 12 34");

    for (int fd : idle)
        close(fd);
    for (int fd : masters)
        close(fd);
    close(midRequest);
    EXPECT_TRUE(testsupport::waitUntil([&connections] { return connections.taken() == 0; }));
}

namespace {

using testsupport::Flood;
using testsupport::FloodPattern;

// The write of 123 registers: the header announces 253 bytes, 259 in all.
std::string slowWrite()
{
    std::string request = "\x00\x07\x00\x00\x00\xfd\x01\x10\x00\x14\x00\x7b\xf6"s;
    for (int i = 0; i < 123; ++i)
        request += "\x00\x01"s;
    return request;
}

std::string text(const char* hexBytes)
{
    const Bytes bytes = hex(hexBytes);
    return std::string(bytes.begin(), bytes.end());
}

// The libmodbus master that polls from its own address on one connection, in a
// process of its own, until it is stopped.
class PollingMaster {
public:
    PollingMaster(const std::string& source, uint16_t port)
        : thread_([this, source, port] {
              run_ = testsupport::runProgram(
                  {MB_LIBMODBUS_CLIENT, "poll-from", source, std::to_string(port), "0", dir_.file("stop")});
          })
    {
    }
    ~PollingMaster() { stop(); }
    /// Stops it: its run.
    const testsupport::ProgramRun& stop()
    {
        if (thread_.joinable()) {
            dir_.write("stop", "");
            thread_.join();
        }
        return run_;
    }

private:
    testsupport::TempDir dir_;
    testsupport::ProgramRun run_;
    std::thread thread_;
};

// A master of its own address that sends two requests at once and then reads both
// replies, over and over on one connection, until it is stopped; it counts the
// rounds not answered whole.
class PipeliningMaster {
public:
    PipeliningMaster(const std::string& source, uint16_t port)
        : fd_(testsupport::connectFrom(source, port)), thread_([this] { run(); })
    {
    }
    ~PipeliningMaster() { stop(); }
    /// Stops it; the rounds it had, and how many failed.
    std::pair<int, int> stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        return {rounds_.load(), failed_.load()};
    }

private:
    void run()
    {
        const std::string both = text("00 07 00 00 00 06 01 03 00 00 00 01 00 08 00 00 00 06 01 03 00 00 00 01");
        const std::string replies = text("00 07 00 00 00 05 01 03 02 12 34 00 08 00 00 00 05 01 03 02 12 34");
        while (!stop_ && failed_ == 0) {
            const Bytes got = fd_ >= 0 && testsupport::writeAll(fd_, both) ? readBytes(fd_, replies.size()) : Bytes{};
            if (std::string(got.begin(), got.end()) != replies)
                ++failed_;
            ++rounds_;
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    std::atomic<int> failed_{0};
    std::thread thread_;
};

struct FloodCase {
    const char* name;
    FloodPattern pattern;
    int addresses;  ///< 1: every connection from 127.0.0.1; else from 127.0.0.10 on
};

void PrintTo(const FloodCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<std::string> floodAddresses(int addresses)
{
    return addresses == 1 ? std::vector<std::string>{"127.0.0.1"} : testsupport::loopbackAddresses(10, addresses);
}

}  // namespace

// 100 connections that are never idle long, from one address or from 50 (two each),
// hold every place: a master of another address is served within 10 s each time it
// asks, and masters that poll on one connection all along, as masters do, one
// request at a time or two at once, are never closed.
class SlowPeersTest : public SlaveFixture, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(SlowPeersTest, AMasterOfAnotherAddressIsServedAndPollingMastersKept)
{
    const FloodCase& c = GetParam();
    testsupport::LogCapture log;
    startDaemon();
    // The flood keeps its places for the whole test, however slowly it is made on a
    // loaded machine: the cap's rule makes room, not the request limit.
    app::mbtcpsl::requestLimitMs = 600000;
    const std::string port = std::to_string(daemonPort_);
    auto& connections = app::mbtcpsl::connections;
    PollingMaster polling("127.0.0.3", daemonPort_);
    ASSERT_TRUE(testsupport::waitUntil([&connections] { return connections.taken() == 1; }));
    PipeliningMaster pipelining("127.0.0.4", daemonPort_);
    ASSERT_TRUE(testsupport::waitUntil([&connections] { return connections.taken() == 2; }));
    {
        Flood flood(daemonPort_, floodAddresses(c.addresses), app::mbtcpsl::maxInstances, c.pattern);
        // Every place taken; only the polling masters may be waiting.
        auto full = [&connections, &flood] {
            return flood.made() >= app::mbtcpsl::maxInstances - 2 && connections.taken() >= connections.limit() &&
                   connections.idle() <= 2;
        };
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(testsupport::waitUntil(full, 60000)) << round << ": " << flood.made() << " made, "
                                                             << connections.taken() << " places taken";
            const testsupport::ProgramRun run =
                testsupport::runProgram({MB_LIBMODBUS_CLIENT, "read-from", "127.0.0.2", port, "0", "10"});
            EXPECT_EQ(run.exitCode, 0) << round << ": " << run.out << run.err;
            EXPECT_NE(run.out.find("answered 4660"), std::string::npos) << run.out;
        }
        EXPECT_TRUE(log.waitFor("mbtcpsl: Busy connection closed: 100 connections are served already", 60000));
    }
    const auto [rounds, failed] = pipelining.stop();
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(failed, 0) << "the pipelining master was closed";
    const testsupport::ProgramRun& polled = polling.stop();
    EXPECT_EQ(polled.exitCode, 0) << polled.out << polled.err;
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, SlowPeersTest,
    ::testing::Values(
        // A write of 259 bytes: the header, then a byte each 0.5 s, the next header
        // with the last byte; and the same without it.
        FloodCase{"SlowWriteNextHeaderWithLastByte", {slowWrite(), 7, 500, true}, 1},
        FloodCase{"SlowWrite", {slowWrite(), 7, 500, false}, 1},
        FloodCase{"SlowWriteNextHeaderWithLastByteFrom50Addresses", {slowWrite(), 7, 500, true}, 50},
        FloodCase{"SlowWriteFrom50Addresses", {slowWrite(), 7, 500, false}, 50},
        // Reads that end within the request limit, each ending with the next header:
        // never idle, never too slow.
        FloodCase{"SlowReadsNextHeaderWithLastByte", {text(readRequest), 7, 500, true}, 1},
        // Whole requests back to back, the replies never read.
        FloodCase{"RequestsBackToBackRepliesNeverRead", {text(readRequest), 0, 0, false}, 1}),
    [](const ::testing::TestParamInfo<FloodCase>& param) { return std::string(param.param.name); });

// The RTU-in-TCP port shares the Modbus TCP slave's cap: while slow writers hold
// every place on the Modbus TCP port, an RTU master of another address is served.
TEST_F(SlaveFixture, RtuInTcpSharesTheCapWithModbusTcp)
{
    testsupport::LogCapture log;
    startDaemon();
    const uint16_t rtuPort = startSlaveDaemon(" -e=1");
    app::mbtcpsl::requestLimitMs = 600000;
    auto& connections = app::mbtcpsl::connections;
    Flood flood(daemonPort_, {"127.0.0.1"}, app::mbtcpsl::maxInstances, {slowWrite(), 7, 500, true});
    // Every place in a slow write: a connection whose thread has yet to take its
    // first request gives way as an idle one.
    ASSERT_TRUE(testsupport::waitUntil(
        [&connections] {
            return connections.taken() >= connections.limit() && connections.serving() == connections.limit();
        },
        60000))
        << connections.taken() << " places taken, " << connections.serving() << " in a request";
    const Bytes reply = rtuFrame("01 03 02 12 34");
    bool served = false;
    for (auto until = Clock::now() + std::chrono::seconds(10); !served && Clock::now() < until;) {
        const int master = testsupport::connectFrom("127.0.0.2", rtuPort);
        served = master >= 0 && sendBytes(master, rtuFrame("01 03 00 00 00 01")) &&
                 readBytes(master, reply.size(), 2000) == reply;
        if (master >= 0)
            close(master);
    }
    EXPECT_TRUE(served);
    // The line comes from the log's thread, after the connection it tells of, and that
    // thread may wait its turn behind the flood's real-time threads on a loaded
    // machine. Where it does not come, the slave's lines tell what it did instead.
    EXPECT_TRUE(log.waitFor("mbtcpsl: Busy connection closed: 100 connections are served already", 60000))
        << [&log] {
               std::string lines;
               for (const std::string& text : log.texts())
                   if (text.find("mbtcpsl: ") != std::string::npos && lines.size() < 4000)
                       lines += text + "\n";
               return lines;
           }();
}

// 101, 150 or 300 addresses that each hold one connection with a request begun (a
// header announcing 6 bytes, and one of them) that never ends, and connect again
// when the gateway closes it: a Modbus TCP master and an RTU-in-TCP master of
// addresses holding no place are each served, given a minute however slowly a
// loaded machine runs them, and a master polling on its own connection is kept.
class StalledAddressesTest : public SlaveFixture, public ::testing::WithParamInterface<int> {};

TEST_P(StalledAddressesTest, NewMastersAreServedAndAPollingMasterKept)
{
    const int addresses = GetParam();
    testsupport::LogCapture log;
    startDaemon();
    const uint16_t rtuPort = startSlaveDaemon(" -e=1");
    // Only the cap's rule closes the flood's connections, however slowly a loaded
    // machine makes them.
    app::mbtcpsl::requestLimitMs = 600000;
    auto& connections = app::mbtcpsl::connections;
    PollingMaster polling("127.0.0.3", daemonPort_);
    ASSERT_TRUE(testsupport::waitUntil([&connections] { return connections.taken() == 1; }));
    {
        Flood flood(daemonPort_, testsupport::loopbackAddresses(10, addresses), addresses,
                    {text(readRequest), 7, 600000, false});
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return flood.made() >= addresses && connections.taken() >= connections.limit(); }, 60000))
            << flood.made() << " made, " << connections.taken() << " places taken";

        const testsupport::ProgramRun run = testsupport::runProgram(
            {MB_LIBMODBUS_CLIENT, "read-from", "127.0.0.2", std::to_string(daemonPort_), "0", "60"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("answered 4660"), std::string::npos) << run.out;

        const Bytes reply = rtuFrame("01 03 02 12 34");
        bool served = false;
        for (auto until = Clock::now() + std::chrono::seconds(60); !served && Clock::now() < until;) {
            const int master = testsupport::connectFrom("127.0.0.5", rtuPort);
            served = master >= 0 && sendBytes(master, rtuFrame("01 03 00 00 00 01")) &&
                     readBytes(master, reply.size(), 2000) == reply;
            if (master >= 0)
                close(master);
        }
        EXPECT_TRUE(served) << "the RTU-in-TCP master";
        EXPECT_TRUE(log.waitFor("mbtcpsl: Busy connection closed: 100 connections are served already", 60000));
    }
    const testsupport::ProgramRun& polled = polling.stop();
    EXPECT_EQ(polled.exitCode, 0) << polled.out << polled.err;
    // The flood's last connections may wait in the daemon's backlog still: a master
    // after them is served once they have been taken, and then every connection's
    // thread ends before the test does.
    const testsupport::ProgramRun last = testsupport::runProgram(
        {MB_LIBMODBUS_CLIENT, "read-from", "127.0.0.2", std::to_string(daemonPort_), "0", "60"});
    EXPECT_EQ(last.exitCode, 0) << last.out << last.err;
    EXPECT_TRUE(testsupport::waitUntil([] { return app::inetd::liveThreads(app::mbtcpsl::name) == 0; }, 60000));
}

INSTANTIATE_TEST_SUITE_P(Floods, StalledAddressesTest, ::testing::Values(101, 150, 300),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return "From" + std::to_string(param.param) + "Addresses";
                         });

namespace {

// Keeps what a pseudo-terminal refuses or does not show: the settings applied per
// descriptor, RS-485 mode and the modem lines. Installed once for the process and
// never removed: an RTU slave serves for ever through it.
class RecordingDriver : public SerialDriver {
public:
    struct Port {
        std::string path;
        termios applied{};
        bool rs485 = false;
        int modemBits = TIOCM_RTS | TIOCM_DTR;
        long waits = 0;  ///< reads that asked for the bytes waiting
    };

    static RecordingDriver& install()
    {
        static RecordingDriver* driver = [] {
            auto* d = keepForever(new RecordingDriver);
            CommsLib::setDriver(d);
            return d;
        }();
        return *driver;
    }

    int open(const char* path, int flags) override
    {
        int fd = SerialDriver::open(path, flags);
        if (fd >= 0) {
            std::lock_guard lock(mutex_);
            ports_[fd] = Port{path};
        }
        return fd;
    }
    int setAttr(int fd, const termios* s) override
    {
        {
            std::lock_guard lock(mutex_);
            ports_[fd].applied = *s;
        }
        return SerialDriver::setAttr(fd, s);
    }
    int getRs485(int fd, serial_rs485* s) override
    {
        std::lock_guard lock(mutex_);
        *s = serial_rs485{};
        s->flags = ports_[fd].rs485 ? SER_RS485_ENABLED : 0;
        return 0;
    }
    int setRs485(int fd, const serial_rs485* s) override
    {
        std::lock_guard lock(mutex_);
        ports_[fd].rs485 = (s->flags & SER_RS485_ENABLED) != 0;
        return 0;
    }
    int getModemBits(int fd, int* bits) override
    {
        std::lock_guard lock(mutex_);
        *bits = ports_[fd].modemBits;
        return 0;
    }
    int setModemBits(int fd, const int* bits) override
    {
        std::lock_guard lock(mutex_);
        ports_[fd].modemBits = *bits;
        return 0;
    }

    int bytesWaiting(int fd, int* count) override
    {
        {
            std::lock_guard lock(mutex_);
            if (auto it = ports_.find(fd); it != ports_.end())
                ++it->second.waits;
        }
        return SerialDriver::bytesWaiting(fd, count);
    }

    /// The port last opened at path.
    bool find(const std::string& path, Port& out)
    {
        std::lock_guard lock(mutex_);
        bool found = false;
        for (const auto& [fd, port] : ports_)
            if (port.path == path) {
                out = port;
                found = true;
            }
        return found;
    }

private:
    std::mutex mutex_;
    std::map<int, Port> ports_;
};

// A pseudo-terminal whose slave side stands for /dev/ttyS<channel> under the
// device root. Kept open for the process: a slave app may serve it for ever.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string link;

    static Pty& make(const std::string& root, int channel)
    {
        auto* pty = keepForever(new Pty);
        char name[128] = {};
        EXPECT_EQ(openpty(&pty->master, &pty->slave, name, nullptr, nullptr), 0);
        std::filesystem::create_directories(root + "dev");
        pty->link = root + "dev/ttyS" + std::to_string(channel);
        std::filesystem::create_symlink(name, pty->link);
        return *pty;
    }
};

class RtuSlaveTest : public SlaveFixture {
protected:
    void SetUp() override
    {
        SlaveFixture::SetUp();
        driver_ = &RecordingDriver::install();
        for (int pin : {68, 69}) {
            device_.root().write("sys/class/gpio/gpio" + std::to_string(pin) + "/direction", "in");
            device_.root().write("sys/class/gpio/gpio" + std::to_string(pin) + "/value", "x");
        }
    }
    std::string gpio(int pin, const char* leaf)
    {
        return device_.root().read("sys/class/gpio/gpio" + std::to_string(pin) + "/" + leaf);
    }
    std::string root() { return device_.root().path(); }
    /// The last pin exported and unexported (sysfs takes one number per write).
    std::string gpioLog()
    {
        return device_.root().read("sys/class/gpio/export") + "|" + device_.root().read("sys/class/gpio/unexport");
    }
    void resetGpioLog()
    {
        device_.root().write("sys/class/gpio/export", "");
        device_.root().write("sys/class/gpio/unexport", "");
    }
    /// Starts an mbrtusl that serves the port whose requests come in on input: it
    /// is left running.
    void startServing(const std::string& commandLine, const Pty& input)
    {
        resetGpioLog();
        Thread::Start start = Thread::start(commandLine, false, -1, 0);
        ASSERT_TRUE(start.created);
        // Serving: it has looked for a request on its port (it serves for ever once
        // it does). One that ended would have stored its result.
        const bool reading = testsupport::waitUntil([&] {
            RecordingDriver::Port port;
            return start.thread->getResult() != 0 || (driver_->find(input.link, port) && port.waits > 0);
        });
        EXPECT_EQ(start.thread->getResult(), 0) << commandLine;
        EXPECT_TRUE(reading) << commandLine;
    }
    /// Runs an mbrtusl that ends; its result.
    int runEnding(const std::string& commandLine)
    {
        resetGpioLog();
        Thread::Start start = Thread::start(commandLine, false, -1, 0);
        EXPECT_TRUE(start.created);
        if (!start.thread)
            return -1;
        start.thread->wait(nullptr);
        int result = start.thread->getResult();
        delete start.thread;
        return result;
    }

    RecordingDriver* driver_ = nullptr;
};

}  // namespace

TEST_F(RtuSlaveTest, DefaultsServeRs422OnTwoPorts)
{
    // Only the port's mode in "master": every other setting is the default.
    makeMap(app::mbrtusl::sModbusMapName);
    loadMaster("[FIMPORT4]\nMODE=1\n");
    Pty& output = Pty::make(root(), 2);
    Pty& input = Pty::make(root(), 3);
    startServing("mbrtusl", input);

    // RS-422: 68 high, 69 low, each exported, made an output and unexported.
    EXPECT_EQ(gpio(68, "value"), "1");
    EXPECT_EQ(gpio(69, "value"), "0");
    EXPECT_EQ(gpio(68, "direction"), "out");
    EXPECT_EQ(gpio(69, "direction"), "out");
    EXPECT_EQ(gpioLog(), "69|69");

    RecordingDriver::Port out, in;
    ASSERT_TRUE(driver_->find(output.link, out));
    ASSERT_TRUE(driver_->find(input.link, in));
    for (const RecordingDriver::Port* p : {&out, &in}) {
        EXPECT_EQ(cfgetospeed(&p->applied), B9600) << p->path;
        EXPECT_EQ(p->applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_FALSE(p->applied.c_cflag & (PARENB | CSTOPB));
        EXPECT_TRUE(p->rs485) << "RS-485 mode is on for every interface";
    }

    // Requests come in on ttyS3, replies go out on ttyS2; slave address 1.
    ASSERT_TRUE(sendBytes(input.master, rtuFrame("01 03 00 00 00 01")));
    EXPECT_EQ(hexText(readBytes(output.master, 7)), "01 03 02 12 34 b5 33");
    // A frame for slave 2, then, after the gap a master leaves for that slave's
    // answer, one for this slave. No byte of the first is this slave's address: a
    // slave that reads both at once still finds the second.
    ASSERT_TRUE(sendBytes(input.master, rtuFrame("02 03 00 00 00 02")));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(sendBytes(input.master, rtuFrame("01 06 00 00 43 21")));
    EXPECT_EQ(hexText(readBytes(output.master, 8)), hexText(rtuFrame("01 06 00 00 43 21")));
    EXPECT_EQ(readBytes(output.master, 1, 200).size(), 0u) << "nothing for slave 2";
    // The map is in use: the map builder does not unload it.
    EXPECT_EQ(runApp("mb -u " + std::string(app::mbrtusl::sModbusMapName)).result, 47);
}

TEST_F(RtuSlaveTest, OptionsAndPortSettingsOnRs232)
{
    makeMap(mapName_);
    loadMaster("[FIMPORT4]\nMODE=1\nINTERFACE=0\nADDR=4\nBAUDRATE=4800\n");
    Pty& port = Pty::make(root(), 1);
    startServing("mbrtusl -c=1 -a=9 -b=19200 -d=7 -s=2 -p=2 -m=0 -mf -debug " + mapName_, port);

    EXPECT_EQ(gpio(68, "value"), "0");
    EXPECT_EQ(gpio(69, "value"), "0");
    RecordingDriver::Port p;
    ASSERT_TRUE(driver_->find(port.link, p));
    EXPECT_EQ(cfgetospeed(&p.applied), B19200);
    EXPECT_EQ(p.applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_TRUE(p.applied.c_cflag & CSTOPB);
    EXPECT_TRUE(p.applied.c_cflag & PARENB);
    EXPECT_FALSE(p.applied.c_cflag & PARODD);
    EXPECT_FALSE(p.applied.c_iflag & INPCK) << "input parity checking off";
    EXPECT_TRUE(p.rs485);
    EXPECT_FALSE(p.modemBits & TIOCM_RTS) << "RTS off on RS-232";
    EXPECT_TRUE(p.modemBits & TIOCM_DTR);

    // With -debug each frame is traced on the program's standard output.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sendBytes(port.master, rtuFrame("09 03 00 00 00 01")));
    const Bytes reply = readBytes(port.master, 7);
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(hexText(reply), hexText(rtuFrame("09 03 02 12 34")));
    EXPECT_EQ(trace, "RX: " + hexText(rtuFrame("09 03 00 00 00 01")) + " \r\nTX: " + hexText(reply) + " \r\n");

    // An exception reply carries its reason to the trace; the wire has the bare code.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sendBytes(port.master, rtuFrame("09 07")));
    const Bytes refusal = readBytes(port.master, 5);
    const std::string refusalTrace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(hexText(refusal), hexText(rtuFrame("09 87 01")));
    EXPECT_EQ(refusalTrace, "RX: " + hexText(rtuFrame("09 07")) + " \r\nEX: function not served\r\nTX: " +
                                hexText(refusal) + " \r\n");
}

TEST_F(RtuSlaveTest, SettingsFromMasterOnRs485)
{
    makeMap(mapName_);
    loadMaster("[FIMPORT4]\nMODE=1\nINTERFACE=2\nADDR=4\nBAUDRATE=4800\nDATABITS=8\nSTOPBITS=1\nPARITY=1\n");
    Pty& output = Pty::make(root(), 5);
    Pty& input = Pty::make(root(), 6);
    startServing("mbrtusl -c=5 " + mapName_, input);
    EXPECT_EQ(gpio(68, "value"), "1");
    EXPECT_EQ(gpio(69, "value"), "1");
    RecordingDriver::Port p;
    ASSERT_TRUE(driver_->find(input.link, p));
    EXPECT_EQ(cfgetispeed(&p.applied), B4800);
    EXPECT_TRUE(p.applied.c_cflag & PARODD);
    ASSERT_TRUE(sendBytes(input.master, rtuFrame("04 03 00 00 00 01")));
    EXPECT_EQ(hexText(readBytes(output.master, 7)), hexText(rtuFrame("04 03 02 12 34")));
}

TEST_F(RtuSlaveTest, AFailingPortDoesNotKeepTheSlaveSpinning)
{
    makeMap(mapName_);
    loadMaster("[FIMPORT4]\nMODE=1\nINTERFACE=0\n");
    Pty& port = Pty::make(root(), 10);
    startServing("mbrtusl -c=10 " + mapName_, port);
    // The other end goes: from now on every read of the port fails at once.
    close(port.master);
    port.master = -1;
    auto waits = [&] {
        RecordingDriver::Port p;
        EXPECT_TRUE(driver_->find(port.link, p));
        return p.waits;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = waits();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The slave pauses between failed reads (a slower machine only reads less).
    EXPECT_LT(waits() - before, 100) << "reads of a failing port in one second";
}

TEST_F(RtuSlaveTest, RefusalsAndQuietEnds)
{
    testsupport::LogCapture log;
    makeMap(mapName_);
    const std::string serving = "[FIMPORT4]\nMODE=1\n";
    struct Case {
        std::string master;  // empty: not loaded
        std::string line;
        int result;
    };
    const Case cases[] = {
        {serving, "mbrtusl -a=5 -i=2 " + mapName_, 39},  // shown in the usage, not an option
        {serving, "mbrtusl -st=5 " + mapName_, 39},
        {"", "mbrtusl " + mapName_, 45},
        {"[SYSTEM]\nOPERMODE=1\n[FIMPORT4]\nMODE=1\n", "mbrtusl " + mapName_, 32},
        {"[FIMPORT4]\nMODE=0\n", "mbrtusl " + mapName_, 32},
        {serving, "mbrtusl nosuchmap", 47},
        {serving, "mbrtusl -c=7 " + mapName_, 51},   // no /dev/ttyS7
        {serving, "mbrtusl -c=8 " + mapName_, 51},   // /dev/ttyS8 without /dev/ttyS9 for input
    };
    Pty::make(root(), 8);
    for (const Case& c : cases) {
        if (c.master.empty())
            Inifile::unload("master");
        else
            loadMaster(c.master);
        EXPECT_EQ(runEnding(c.line), c.result) << c.line;
    }
    RecordingDriver::Port ignored;
    EXPECT_FALSE(driver_->find(root() + "dev/ttyS2", ignored)) << "a quiet end opens no port";
    EXPECT_TRUE(log.contains("mbrtusl: Modbus map nosuchmap not loaded"));

    loadMaster(serving);
    const auto usage = runApp("mbrtusl -?");
    EXPECT_EQ(usage.result, 32);
    EXPECT_EQ(usage.output,
              "\r\nSyntax:    mbrtusl [<opts>] name\r\n"
              "Function:  Modbus RTU slave\r\n"
              "Arguments: \r\n"
              "    name   MODBUS map name[MBMAP1]\r\n"
              "Options:\r\n"
              "    -?                 Show options\r\n"
              "    -a=<address>       Address [1]\r\n"
              "    -b=<baud rate>     Baud rate [9600]\r\n"
              "    -c=<number>        Channel number (/com/?) [2]\r\n"
              "    -d=<data bits>     Data bits [8]\r\n"
              "    -debug             Enable debug [disabled]\r\n"
              "    -i=<interface>     Interface (RS232=0,RS422=1,RS485=2) [2]\r\n"
              "    -m=<min response>  Minimum response time [50]\r\n"
              "    -mf                Use manual flush\r\n"
              "    -p=<parity>        Parity\r\n"
              "    -s=<stop bits>     Stop bits [1]\r\n"
              "    -st=<delay>        Delay time in RS485 mode [5]\r\n"
              "\r\n");
}
