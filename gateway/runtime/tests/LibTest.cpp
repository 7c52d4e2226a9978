#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <sstream>
#include <thread>

#include "CommandRunner.h"
#include "Conversions.h"
#include "DevicePaths.h"
#include "GPIOLib.h"
#include "ClassNet.h"
#include "SockLib.h"
#include "ClassSyslog.h"
#include "TestSupport.h"
#include "TimeLib.h"
#include "ClassVersion.h"

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(static_cast<uint8_t>(b));
    return v;
}

TEST(Net, Swaps)
{
    struct Case {
        const char* what;
        void (*swap)(void*, size_t);
        std::vector<uint8_t> in;
        size_t len;
        std::vector<uint8_t> out;
    };
    const Case cases[] = {
        {"int8", Net::intSwap, bytes({1, 2, 3, 4, 5, 6, 7, 8}), 8, bytes({4, 3, 2, 1, 8, 7, 6, 5})},
        {"double8", Net::doubleSwap, bytes({1, 2, 3, 4, 5, 6, 7, 8}), 8, bytes({8, 7, 6, 5, 4, 3, 2, 1})},
        {"int6", Net::intSwap, bytes({1, 2, 3, 4, 5, 6}), 6, bytes({4, 3, 2, 1, 6, 5})},
        {"int5", Net::intSwap, bytes({1, 2, 3, 4, 5}), 5, bytes({4, 3, 2, 1, 5})},
        {"byte3", Net::byteSwap, bytes({1, 2, 3}), 3, bytes({2, 1, 3})},
        {"double12", Net::doubleSwap, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 12,
         bytes({8, 7, 6, 5, 4, 3, 2, 1, 12, 11, 10, 9})},
    };
    for (const auto& c : cases) {
        auto buf = c.in;
        c.swap(buf.data(), c.len);
        EXPECT_EQ(buf, c.out) << c.what;
    }
}

TEST(Net, DoubleRoundTripsThroughNetworkOrder)
{
    double v = 1234.5678;
    uint8_t buf[8];
    std::memcpy(buf, &v, 8);
    Net::doubleSwap(buf, 8);
    uint64_t be = 0;
    for (uint8_t b : buf)
        be = be << 8 | b;
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    EXPECT_EQ(be, bits);  // the host is little-endian on both targets
}

TEST(Net, SingleValues)
{
    uint8_t b[4];
    Net::writeBE32(b, 0xDEADBEEF);
    EXPECT_EQ(bytes({b[0], b[1], b[2], b[3]}), bytes({0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(Net::readBE32(b), 0xDEADBEEFu);
    EXPECT_EQ(Net::readLE32(b), 0xEFBEADDEu);
    Net::writeLE16(b, 0x1234);
    EXPECT_EQ(Net::readBE16(b), 0x3412);
}

TEST(Conversions, Table)
{
    EXPECT_EQ(fromString("12ab"), 12);
    EXPECT_EQ(fromString("  -7"), -7);
    EXPECT_EQ(fromString("abc"), 0);
    EXPECT_EQ(fromString("99999999999"), 2147483647);
    EXPECT_EQ(fromString("-99999999999"), -2147483647 - 1);
    EXPECT_EQ(fromStringUnsigned("4294967295"), 4294967295u);
    EXPECT_EQ(fromStringUnsigned("50023x"), 50023u);
    EXPECT_EQ(fromStringHex("0x1F"), 31u);
    EXPECT_EQ(fromStringHex("ff"), 255u);
    EXPECT_EQ(fromStringHex("0XfFz"), 255u);
    EXPECT_EQ(toStringHex(255, 4), "0x00ff");
    EXPECT_EQ(toStringHex(0x1234, 2), "0x1234");
    EXPECT_EQ(toStringHex(0, 0), "0x0");
    EXPECT_EQ(toString(-5), "-5");
    EXPECT_EQ(toString(static_cast<uint16_t>(65535)), "65535");
}

TEST(TimeLib, MillisecondsWithBorrow)
{
    struct Case {
        timeval now, then;
        int ms;
    };
    const Case cases[] = {
        {{101, 500000}, {100, 0}, 1500},
        {{102, 100000}, {100, 600000}, 1500},  // microseconds of now below those of then
        {{100, 0}, {100, 0}, 0},
        {{100, 0}, {101, 0}, -1000},
        {{2147484, 0}, {0, 0}, -2147483296},  // wraps after about 24.8 days
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeLib::diffMS(c.now, c.then), c.ms);
}

TEST(TimeLib, StampsAreCutToTheirBuffer)
{
    char buf[40];
    TimeLib::getTS(buf, sizeof buf);
    EXPECT_EQ(std::strlen(buf), 26u);
    EXPECT_EQ(buf[4], '-');
    EXPECT_EQ(buf[19], '.');
    char cut[20];
    TimeLib::getTS(cut, sizeof cut);
    EXPECT_EQ(std::strlen(cut), 19u);
    char meas[32];
    TimeLib::getMeasTS(meas, sizeof meas);
    EXPECT_EQ(std::strlen(meas), 15u);
    EXPECT_EQ(meas[8], '-');
}

TEST(TimeLib, BaseRestarts)
{
    // The time of day measured around each count bounds it from above: a base that
    // did not restart would count the first 50 ms too.
    using std::chrono::system_clock;
    const auto msSince = [](system_clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(system_clock::now() - from).count();
    };
    TimeLib::setStartTime();
    TimeLib::sleepMS(50);
    const auto restart = system_clock::now();
    TimeLib::setStartTime();
    TimeLib::sleepMS(30);
    const int ms = TimeLib::getMS();
    EXPECT_GE(ms, 29);
    EXPECT_LE(ms, msSince(restart) + 1);
    const auto before = system_clock::now();
    timeval t;
    TimeLib::setStartTime(t);
    const int fromT = TimeLib::getMS(t);
    EXPECT_GE(fromT, 0);
    EXPECT_LE(fromT, msSince(before) + 1);
}

TEST(GPIOLib, WritesUnderTheDeviceRoot)
{
    testsupport::DeviceDir device;
    auto& root = device.root();
    // Without the sysfs tree every call fails.
    EXPECT_EQ(GPIOLib::exportPin(72), -1);
    EXPECT_EQ(GPIOLib::setBits(72), -1);

    root.write("sys/class/gpio/export", "");
    root.write("sys/class/gpio/unexport", "");
    root.write("sys/class/gpio/gpio72/direction", "in");
    root.write("sys/class/gpio/gpio72/value", "0");
    EXPECT_EQ(GPIOLib::exportPin(72), 0);
    EXPECT_EQ(root.read("sys/class/gpio/export"), "72");
    EXPECT_EQ(GPIOLib::unExportPin(68), 0);
    EXPECT_EQ(root.read("sys/class/gpio/unexport"), "68");
    EXPECT_EQ(GPIOLib::setDir(72, "out"), 0);
    EXPECT_EQ(root.read("sys/class/gpio/gpio72/direction"), "out");
    EXPECT_EQ(GPIOLib::setBits(72), 0);
    EXPECT_EQ(root.read("sys/class/gpio/gpio72/value"), "1");
    EXPECT_EQ(GPIOLib::clrBits(72), 0);
    EXPECT_EQ(root.read("sys/class/gpio/gpio72/value"), "0");
}

TEST(DevicePaths, DirectoryAndRoot)
{
    {
        testsupport::DeviceDir device;
        EXPECT_EQ(getKV3Dir(), device.dir().path());
        EXPECT_EQ(DevicePaths::resolve("/etc/httpd.conf"), device.root().path() + "etc/httpd.conf");
    }
    unsetenv("KV3_DIR");
    unsetenv("KV3_ROOT");
    EXPECT_EQ(getKV3Dir(), "/root/KV3/");
    EXPECT_EQ(DevicePaths::resolve("/sys/class/gpio/"), "/sys/class/gpio/");
    setenv("KV3_DIR", "/tmp/x", 1);
    EXPECT_EQ(getKV3Dir(), "/tmp/x/");
    unsetenv("KV3_DIR");

    for (const char* good : {"startup", "master.ini", "sub/file"})
        EXPECT_TRUE(DevicePaths::isSafeRelativeName(good)) << good;
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../b", "..", "a/.."})
        EXPECT_FALSE(DevicePaths::isSafeRelativeName(bad)) << bad;
}

TEST(CommandRunner, TestsReplaceTheShell)
{
    std::vector<std::string> ran;
    auto previous = CommandRunner::replace([&](const std::string& c) {
        ran.push_back(c);
        return 7;
    });
    EXPECT_EQ(CommandRunner::run("hwclock -w"), 7);
    CommandRunner::replace(previous);
    EXPECT_EQ(ran, std::vector<std::string>{"hwclock -w"});
    EXPECT_EQ(CommandRunner::run("exit 0"), 0);
}

TEST(Syslog, IdentsAndPrefixes)
{
    testsupport::LogCapture log;
    debug(3, "plain %d%%", 5);
    tdebug(6, "%s: Started", "db");
    Syslog(3, "rate 100% bad");
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].ident, "KV3+");
    EXPECT_EQ(entries[0].text, "plain 5%");
    EXPECT_EQ(entries[0].priority, 3);
    EXPECT_EQ(entries[1].text, "{" + std::to_string(LogLib::threadId()) + "} db: Started");
    EXPECT_EQ(entries[2].ident, "n/a");
    EXPECT_EQ(entries[2].text, "rate 100% bad");  // a text, never a format
    EXPECT_EQ(Syslog::mOption, LOG_PID | LOG_CONS);
    EXPECT_EQ(Syslog::mFacilty, LOG_USER);
}

// A log that takes no more lines keeps no thread waiting: the lines beyond the
// queue are dropped, and told in one line once the log goes on.
TEST(Syslog, AStalledLogDropsLinesAndTellsHowMany)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    std::vector<std::string> texts;
    LogLib::Sink previous = LogLib::setSink([&](const char*, int, int, int, const std::string& text) {
        std::unique_lock lock(mutex);
        if (!entered) {
            entered = true;
            changed.notify_all();
            // Bounds only a hang, where a log call waits for the sink.
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
        }
        texts.push_back(text);
    });
    debug(6, "line 0");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
    }
    // The queue takes 1,000 while the sink holds line 0.
    for (int i = 1; i <= 1100; ++i)
        debug(6, "line %d", i);
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    EXPECT_TRUE(LogLib::flush());
    debug(6, "after");
    EXPECT_TRUE(LogLib::flush());
    LogLib::setSink(previous);
    ASSERT_EQ(texts.size(), 1003u);
    EXPECT_EQ(texts[1000], "line 1000");
    EXPECT_EQ(texts[1001], "100 log lines dropped");
    EXPECT_EQ(texts[1002], "after");
}

// The logging thread never reads the environment, which the program's own threads
// may change: the system log's first line reads TZ, and a getenv beside a setenv can
// follow a pointer the setenv has freed. Each child starts its logging thread with a
// line for the system log and adds variables beside it; about 1 in 100 died before.
// The thread checker neither sees into the C library nor starts a thread in the
// child of a fork. Under the emulator each child costs a hundred times as much (a
// third of a second on a loaded machine): there a few children check the arm
// build, and the native build's three hundred catch the race.
#if !defined(__SANITIZE_THREAD__)
TEST(Syslog, TheLoggingThreadLeavesTheEnvironmentAlone)
{
#if defined(KV3_UNDER_EMULATOR)
    constexpr int kChildren = 30;
#else
    constexpr int kChildren = 300;
#endif
    int died = 0;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            debug(LOG_INFO, "environment check %d", i);
            for (int k = 0; k < 40; ++k)
                setenv(("KV3_ENV_CHECK_" + std::to_string(k)).c_str(), "a value", 1);
            LogLib::flush();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        died += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(died, 0) << "of " << kChildren;
}
#endif

TEST(Version, Banner)
{
    Version v("tolMERiK", "", "v6.5.2");
    EXPECT_EQ(Version::getProduct(), "v6.5.2");
    EXPECT_EQ(Version::getVersion(), "v6.5.2");
    std::ostringstream out;
    out << v;
    std::string text = out.str();
    std::string head = "tolMERiK: v6.5.2 [" + std::string(__DATE__).substr(0, 0);
    EXPECT_EQ(text.rfind("tolMERiK: v6.5.2 [", 0), 0u);
    size_t close = text.find("]\r\n");
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(close - std::strlen("tolMERiK: v6.5.2 ["), std::strlen("Sep 16 2024 07:42:21"));
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    Version other("n", "Product", "v1");
    EXPECT_EQ(Version::getProduct(), "Product");
}

TEST(SockLib, SubnetTest)
{
    auto addr = [](const char* text) {
        in_addr a{};
        inet_pton(AF_INET, text, &a);
        return a;
    };
    struct Case {
        const char* mask;
        const char* peer;
        int octets;
        bool remote;
    };
    for (const Case& c : {Case{"255.255.255.0", "192.168.1.7", 3, false}, Case{"255.255.255.0", "192.168.2.7", 3, true},
                          Case{"0.0.0.0", "10.0.0.1", 0, false}, Case{"255.255.0.255", "192.168.9.250", 2, false},
                          Case{"255.255.0.255", "192.169.1.250", 2, true}}) {
        SockLib::netInfo info;
        SockLib::describe(info, addr("192.168.1.250"), addr(c.mask));
        EXPECT_EQ(info.maskOctets, c.octets) << c.mask;
        EXPECT_EQ(SockLib::isRemote(info, addr(c.peer)), c.remote) << c.mask << " " << c.peer;
    }
}

TEST(SockLib, LoopbackPeerIsLocal)
{
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(server, reinterpret_cast<sockaddr*>(&sa), &len);
    listen(server, 1);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    int accepted = accept(server, nullptr, nullptr);
    EXPECT_FALSE(SockLib::isSockIpRemote(accepted, "lo"));
    EXPECT_TRUE(SockLib::isSockIpRemote(accepted, "nosuchif0"));
    close(accepted);
    close(client);
    close(server);
}

// The inet daemon listens on IPv6: its IPv4 peers arrive as mapped addresses.
TEST(SockLib, MappedIpv4PeerIsJudgedByItsIpv4Address)
{
    int server = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    int off = 0;
    setsockopt(server, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &sa.sin6_addr), 1);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(server, reinterpret_cast<sockaddr*>(&sa), &len);
    listen(server, 1);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = sa.sin6_port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    int accepted = accept(server, nullptr, nullptr);
    EXPECT_FALSE(SockLib::isSockIpRemote(accepted, "lo"));
    EXPECT_TRUE(SockLib::isSockIpRemote(accepted, "nosuchif0"));
    close(accepted);
    close(client);
    close(server);
}

}  // namespace
