// The whole program as the device starts it: the watching parent, the child with
// its banner, definitions, apps and start-up script, the status LED and the exit
// paths. Each case runs the program in a process of its own.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <poll.h>
#include <thread>

#include "AppIntercom.h"
#include "AppRshell.h"
#include "AppRunner.h"
#include "ChildProcess.h"
#include "ClassInifile.h"
#include "IntercomClient.h"
#include "RunProgram.h"
#include "SmallFs.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "Flood.h"
#include "Startup.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testsupport::TempDir;

// A device directory and a fake sysfs tree, and the program running on them.
class Gateway {
public:
    // An empty script text leaves the device without a start-up script.
    explicit Gateway(const std::string& startupScript)
    {
        if (!startupScript.empty())
            device_.write("startup", startupScript);
        device_.write("master.ini",
                      "[DATABASES]\nSYS\n[SYS]\nNAME=SYS\nDATA=SYSDATA\n[SYSDATA]\n"
                      "SERIALNO,TYPE=1,DESC=Serial number,1234\n");
        root_.write("sys/class/gpio/export", "");
        root_.write("sys/class/gpio/gpio72/direction", "");
        root_.write("sys/class/gpio/gpio72/value", "");
    }

    ~Gateway()
    {
        if (pid_ > 0) {
            // The gateway child first: once its parent is gone it can no longer be found.
            if (int child = childPid(); child > 0)
                kill(child, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // addressSpace: the program's limit of address space in bytes (0: none).
    void start(rlim_t addressSpace = 0)
    {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            if (addressSpace != 0) {
                const rlimit limit{addressSpace, addressSpace};
                if (setrlimit(RLIMIT_AS, &limit) != 0)
                    _exit(99);
            }
            if (fullFlash_) {
                // The device directory's files on a small file system filled up.
                if (!testsupport::enterSmallFs("64k", flash_.path()))
                    _exit(77);
                for (const auto& entry : std::filesystem::directory_iterator(device_.path()))
                    if (entry.is_regular_file() &&
                        !testsupport::copyFile(entry.path(), flash_.file(entry.path().filename())))
                        _exit(78);
                if (!testsupport::fillUp(flash_.file("filler")))
                    _exit(79);
            }
            setenv("KV3_DIR", (fullFlash_ ? flash_ : device_).path().c_str(), 1);
            setenv("KV3_ROOT", root_.path().c_str(), 1);
            setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
            setenv("KV3_RSHELL_PORT", std::to_string(port_).c_str(), 1);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            // Nothing of the test runner's own output may stay open in the program.
            int err = open(device_.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(err, 2);
            close(err);
            std::string logPath = device_.file("log.txt");
            LogLib::setSink([logPath](const char* ident, int, int, int priority, const std::string& text) {
                int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                std::string line = std::string(ident) + "|" + std::to_string(priority) + "|" + text + "\n";
                (void)!write(fd, line.data(), line.size());
                close(fd);
            });
            _exit(gatewayMain());
        }
        close(out[1]);
        stdout_ = out[0];
    }

    // The next start runs the gateway on a full file system of its own holding a
    // copy of the device directory's files; flashFile() reads one of them while
    // the program runs.
    void onFullFlash() { fullFlash_ = true; }
    std::string flashFile(const std::string& name) const
    {
        return "/proc/" + std::to_string(pid_) + "/root" + flash_.file(name);
    }
    /// The path of a file of the full device directory as the program names it.
    std::string flashPath(const std::string& name) const { return flash_.file(name); }

    // The gateway child: the one child of the watching parent.
    int childPid() const
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            std::ifstream in(entry.path() / "stat");
            std::string stat;
            std::getline(in, stat);
            size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(close + 2));
            char state;
            int ppid = 0;
            fields >> state >> ppid;
            if (ppid == pid_)
                return std::stoi(entry.path().filename().string());
        }
        return 0;
    }

    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = 20s) const
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // The parent's exit status, or -1 when it has not ended within the limit.
    int waitForExit(std::chrono::milliseconds limit = 20s)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    // Whether the parent has ended, without waiting; status then holds its status.
    bool ended(int& status)
    {
        if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        pid_ = -1;
        return true;
    }

    // The LED is switched just after the message that announces it.
    bool waitForLed(const std::string& value, std::chrono::milliseconds limit = 20s) const
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (led() == value)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::string log() const { return device_.read("log.txt"); }
    std::string led() const { return root_.read("sys/class/gpio/gpio72/value"); }
    std::string standardOutput()
    {
        std::string text;
        char buf[4096];
        fcntl(stdout_, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = read(stdout_, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }

    TempDir& device() { return device_; }
    TempDir& root() { return root_; }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }

private:
    TempDir device_;
    TempDir root_;
    TempDir flash_;
    bool fullFlash_ = false;
    pid_t pid_ = -1;
    int stdout_ = -1;
    int port_ = testsupport::freeLoopbackPort(SOCK_STREAM);
};

// SIGTERM to the child ends the gateway cleanly: the child ends with 0 and says so.
void expectCleanEndOnSigterm(Gateway& gw)
{
    const int child = gw.childPid();
    ASSERT_GT(child, 0);
    kill(child, SIGTERM);
    const int status = gw.waitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(gw.log().find("Child process terminated with status: 0\n"), std::string::npos) << gw.log();
}

// Log texts in order, without ident, priority and thread id.
std::vector<std::string> texts(const std::string& log)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t second = line.find('|', line.find('|') + 1);
        out.push_back(testsupport::stripThreadId(line.substr(second + 1)));
    }
    return out;
}

TEST(Startup, BootsWatchesAndEndsOnSigterm)
{
    Gateway gw("ini -l master\ndb -l\n");
    gw.device().write("defs.ini", "[OLD]\nSTALE=1\n");
    gw.start();
    ASSERT_TRUE(gw.waitForLog(">>>> System started <<<<")) << gw.log();
    EXPECT_TRUE(gw.waitForLed("1"));

    // Banner: an empty line, the name line with the build date and time, the
    // notice line, an empty line.
    std::string out = gw.standardOutput();
    const std::string head = "\ntolMERiK: v6.5.2 [";
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
    size_t close = out.find("]\r\n", head.size());
    ASSERT_NE(close, std::string::npos) << out;
    EXPECT_EQ(close - head.size(), std::strlen("Sep 16 2024 07:42:21")) << out;
    size_t notice = close + 3;
    size_t noticeEnd = out.find("\r\n", notice);
    ASSERT_NE(noticeEnd, std::string::npos) << out;
    EXPECT_GT(noticeEnd, notice);
    EXPECT_EQ(out.substr(noticeEnd, 3), "\r\n\n") << out;

    // The messages of the start-up in their order.
    auto log = texts(gw.log());
    const std::vector<std::string> expected = {
        ">>>> System starting ... <<<<", "libInitilaise started", "Initialisation mutex created",
        "Created defs ini file",        "Created Thread table",  "libInitilaise complete",
        "libExe started",
        "libexe: Executing command [inetd -p=" + std::to_string(gw.port()) + " telnet rshell -l]",
        "db: Started",                  ">>>> System started <<<<"};
    size_t at = 0;
    for (const auto& text : log)
        if (at < expected.size() && text == expected[at])
            ++at;
    EXPECT_EQ(at, expected.size()) << "missing: " << (at < expected.size() ? expected[at] : "") << "\n"
                                   << gw.log();
    EXPECT_NE(gw.log().find("KV3+|6|{"), std::string::npos);

    // defs.ini holds exactly the 48 definitions.
    std::string defs = gw.device().read("defs.ini");
    EXPECT_EQ(defs.find("STALE"), std::string::npos);
    int items = 0;
    std::istringstream lines(defs);
    for (std::string line; std::getline(lines, line);)
        items += line.find('=') != std::string::npos;
    EXPECT_EQ(items, 48);
    for (const char* item : {"INT=1", "BACKUP=4", "CMDTRIG=256", "STRING=4", "EVENPARITY=2", "BRIDGE-C=2",
                             "MULTIPLEXER=3"})
        EXPECT_NE(defs.find(std::string("\n") + item + "\n"), std::string::npos) << item;

    expectCleanEndOnSigterm(gw);
}

// A gateway started on a full device directory replaces none of its files by a cut
// or empty one: the definitions and a map printed to a file stay as they were, each
// failure is logged with its reason, and nothing is logged as done that was not.
TEST(Startup, AFullDeviceDirectoryKeepsTheFilesItCannotReplaceWhole)
{
    Gateway gw("ini -l master\ndb -l\nmb -l\nmb -p=1 -f=MBMAP1.txt MBMAP1\n");
    gw.device().write("master.ini",
                      "[DATABASES]\nSYS\n[SYS]\nNAME=SYS\nDATA=SYSDATA\n[SYSDATA]\n"
                      "SERIALNO,TYPE=1,DESC=Serial number,1234\n[MODBUS]\nMBMAP1\n");
    std::string map;
    for (int address = 0; address < 200; ++address)
        map += "HOLDING," + std::to_string(address) + ",NONE,INT16,SYS:SERIALNO,Serial number,1\r\n";
    gw.device().write("MBMAP1.csv", map);
    const std::string earlierDefs = "[OLD]\nSTALE=1\n";
    const std::string earlierListing = "the map as printed before\r\n";
    gw.device().write("defs.ini", earlierDefs);
    gw.device().write("MBMAP1.txt", earlierListing);
    gw.onFullFlash();
    gw.start();

    int status = -1;
    testsupport::waitUntil([&] {
        return gw.log().find("mb: Cannot write") != std::string::npos || gw.ended(status);
    });
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 77)
        KV3_SKIP("no mount namespace can be made here");
    const std::string flash = gw.flashFile("");
    const std::string log = gw.log();
    for (const std::string& name : {"defs.ini"s, "MBMAP1.txt"s})
        EXPECT_NE(log.find("Cannot write " + gw.flashPath(name) + ": No space left on device"), std::string::npos)
            << name << "\n" << log;
    EXPECT_EQ(log.find("Created defs ini file"), std::string::npos) << log;

    EXPECT_EQ(testsupport::readFile(gw.flashFile("defs.ini")), earlierDefs);
    EXPECT_EQ(testsupport::readFile(gw.flashFile("MBMAP1.txt")), earlierListing);
    EXPECT_EQ(testsupport::readFile(gw.flashFile("MBMAP1.csv")), map);
    for (const auto& entry : std::filesystem::directory_iterator(flash))
        EXPECT_EQ(entry.path().filename().string().find("~kv3tmp"), std::string::npos) << entry.path();
}

// The parent blinks the LED after the child failed; read the pin until it has
// been seen on and off again.
bool blinks(Gateway& gw)
{
    bool on = false, off = false;
    return testsupport::waitUntil([&] {
        std::string v = gw.led();
        on = on || v == "1";
        off = off || (on && v == "0");
        return on && off;
    });
}

void expectBlinkingParent(Gateway& gw)
{
    EXPECT_TRUE(blinks(gw)) << gw.log();
    // The blinking parent has its signals back: it can be stopped.
    kill(gw.pid(), SIGTERM);
    int status = gw.waitForExit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST(Startup, MissingStartupScriptEndsTheChildAndTheLedBlinks)
{
    Gateway gw("");
    gw.start();
    ASSERT_TRUE(gw.waitForLog("!!!! System error : 40")) << gw.log();
    EXPECT_EQ(gw.log().find(">>>> System started <<<<"), std::string::npos);
    ASSERT_TRUE(gw.waitForLog("Child process terminated with status: 256\n")) << gw.log();
    expectBlinkingParent(gw);
}

TEST(Startup, FailingDetachedAppEndsTheChild)
{
    Gateway gw("ini -x &\n");
    gw.start();
    ASSERT_TRUE(gw.waitForLog("Child process terminated with status: 256\n")) << gw.log();
    EXPECT_NE(gw.log().find("ini: Terminated [39]"), std::string::npos);
    expectBlinkingParent(gw);
}

TEST(Startup, DetachedAppEndingWithThirtyTwoKeepsTheGatewayRunning)
{
    Gateway gw("db -? &\nnosuchcommand\n");
    gw.start();
    ASSERT_TRUE(gw.waitForLog(">>>> System started <<<<")) << gw.log();
    ASSERT_TRUE(gw.waitForLog("db: Terminated [32]")) << gw.log();
    EXPECT_TRUE(gw.waitForLed("1"));
    // An app that ends the gateway has signalled the child before its end is
    // logged, and the child takes that signal before a later SIGTERM: it ends
    // with 0 only when nothing else ended it.
    expectCleanEndOnSigterm(gw);
}

TEST(Startup, KilledChildMakesTheLedBlink)
{
    Gateway gw("db -l\n");
    gw.start();
    ASSERT_TRUE(gw.waitForLog(">>>> System started <<<<")) << gw.log();
    // Never kill(0): the test shares its process group with ctest and every test.
    const int child = gw.childPid();
    ASSERT_GT(child, 0);
    kill(child, SIGKILL);
    ASSERT_TRUE(gw.waitForLog("Child process terminated with status: 9\n")) << gw.log();
    expectBlinkingParent(gw);
}

// The state letter of a thread of a process from /proc, or 0 when it is gone.
char threadState(int pid, int tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool waitForState(int pid, const std::string& states)
{
    for (int i = 0; i < 2000; ++i) {
        char state = threadState(pid, pid);
        if (state == 0 || states.find(state) != std::string::npos)
            return state != 0;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A stopped and continued gateway (as a debugger or strace attaching does to it)
// goes on watching: its signal wait was only interrupted.
TEST(Startup, StopAndContinueKeepTheGatewayRunning)
{
    Gateway gw("db -l\n");
    gw.start();
    ASSERT_TRUE(gw.waitForLog(">>>> System started <<<<")) << gw.log();
    ASSERT_TRUE(gw.waitForLed("1"));
    int child = gw.childPid();
    ASSERT_GT(child, 0);
    // The main thread of the child waits for signals, sleeping.
    ASSERT_TRUE(waitForState(child, "S"));
    for (int round = 0; round < 2; ++round) {
        kill(child, SIGSTOP);
        ASSERT_TRUE(waitForState(child, "T"));
        kill(child, SIGCONT);
        ASSERT_TRUE(waitForState(child, "S")) << "the child ended after it was continued\n" << gw.log();
    }
    EXPECT_EQ(gw.log().find("Child process terminated"), std::string::npos) << gw.log();

    kill(child, SIGTERM);
    int status = gw.waitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Startup, FunctionTableAndDefinitions)
{
    testsupport::DeviceDir device;
    testsupport::LogCapture log;
    libInitilaise();
    for (const char* name : {"db", "portrx", "porttx", "hartprot", "ini", "intercom", "inetd", "mb", "mbrtusl",
                             "mbtcpsl", "kesl", "rshell", "syslogger", "telnet"})
        EXPECT_NE(Thread::findFunctionTableEntry(name), nullptr) << name;
    for (const char* name : {"ntpc", "xml", "tag", "setvers"})
        EXPECT_NE(Thread::findFunctionTableEntry(name), nullptr) << name;
    const auto* db = Thread::findFunctionTableEntry("db");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->description, "Database utility");
    EXPECT_EQ(db->priority, 0u);
    EXPECT_EQ(db->policy, static_cast<unsigned>(SCHED_RR));
    const auto* kesl = Thread::findFunctionTableEntry("kesl");
    ASSERT_NE(kesl, nullptr);
    EXPECT_EQ(kesl->description, "Advanced programming language interpreter");

    // defs.ini is usable from an include.
    device.dir().write("cfg.ini", "#include defs.ini\n[X]\nK=$(MODBUS:FLOAT)\n");
    Inifile cfg("cfg", "test");
    EXPECT_EQ(cfg.getValue("X:K"), "2");
    EXPECT_EQ(Inifile::findInifile("defs"), nullptr);  // not kept loaded
}

// --- The network services under a device's address space -------------------------

// The address space of the device's 32-bit process. A 32-bit build has no more
// (under the emulator a limit would bind the emulator's own 64-bit process), and
// the sanitizers' shadow memory alone takes far more, so those builds run the
// same traffic without a limit of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || UINTPTR_MAX == 0xFFFFFFFF
constexpr rlim_t kDeviceAddressSpace = 0;
#else
constexpr rlim_t kDeviceAddressSpace = 3000000000;
#endif

// The demo's configuration with telnet, intercom and the Modbus TCP slave.
class ServedGateway : public Gateway {
public:
    ServedGateway()
        : ServedGateway(testsupport::freeLoopbackPort(SOCK_STREAM), testsupport::freeLoopbackPort(SOCK_STREAM))
    {
    }
    ServedGateway(uint16_t intercomPort, uint16_t modbusPort)
        : Gateway("ini -l master\ndb -l\nmb -l\ninetd -p=" + std::to_string(modbusPort) + " mbtcpsl MBMAP1 &\n" +
                  "inetd -p=" + std::to_string(intercomPort) + " intercom &\n"),
          intercom(intercomPort),
          modbus(modbusPort)
    {
        device().write("master.ini", testsupport::readFile(std::string(KV3_DEMO_DEVICE_DIR) + "master.ini"));
        // The test holds hundreds of connections at once.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    void startServing()
    {
        start(kDeviceAddressSpace);
        ASSERT_TRUE(waitForLog(">>>> System started <<<<")) << log();
        for (uint16_t p : {static_cast<uint16_t>(port()), intercom, modbus})
            ASSERT_TRUE(testsupport::waitUntil([p] { return testsupport::portAccepts(p); })) << p << "\n" << log();
    }

    int connectTo(uint16_t p) const { return testsupport::IntercomClient::connectLoopback(p); }

    // Every service answers: the login screen, a tag list, a Modbus master's read.
    // The emulator on a loaded machine may still be working through the connections
    // of a flood: the answers are waited for as long as that takes.
    void expectEveryServiceAnswers()
    {
        const int telnet = connectTo(static_cast<uint16_t>(port()));
        ASSERT_GE(telnet, 0);
        EXPECT_NE(testsupport::readUntil(telnet, "Username : ", 60000).find("Username : "), std::string::npos)
            << "telnet\n" << log();
        close(telnet);
        testsupport::IntercomClient client(connectTo(intercom));
        EXPECT_TRUE(client.listAll(60000).ok) << "intercom";
        expectModbusServed(1);
        EXPECT_EQ(log().find("Child process terminated"), std::string::npos) << log();
    }

    // masters Modbus masters at once, each served one read.
    void expectModbusServed(int masters)
    {
        std::vector<std::thread> polls;
        std::vector<testsupport::ProgramRun> runs(static_cast<size_t>(masters));
        for (auto& run : runs)
            polls.emplace_back([&run, this] {
                run = testsupport::runProgram({"mbpoll", "-m", "tcp", "-p", std::to_string(modbus), "-0", "-1",
                                               "-t", "4", "-r", "10", "-c", "4", "-o", "10", "127.0.0.1"});
            });
        for (auto& t : polls)
            t.join();
        for (const auto& run : runs)
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    }

    const uint16_t intercom;
    const uint16_t modbus;
};

void closeAll(std::vector<int>& fds)
{
    for (int fd : fds)
        close(fd);
    fds.clear();
}

// Connections opened and dropped by the hundred, faster than their apps can start:
// a connection whose app finds no thread or memory ends alone, never the gateway.
TEST(Startup, ConnectionFloodLeavesEveryServiceAnswering)
{
    ServedGateway gw;
    ASSERT_NO_FATAL_FAILURE(gw.startServing());
    std::vector<int> open;
    for (int round = 0; round < 300; ++round) {
        const int intercom = gw.connectTo(gw.intercom);
        if (intercom >= 0) {
            (void)!write(intercom, "\xde\xad", 2);
            open.push_back(intercom);
        }
        if (const int telnet = gw.connectTo(static_cast<uint16_t>(gw.port())); telnet >= 0)
            open.push_back(telnet);
        if (open.size() >= 200)
            closeAll(open);
    }
    closeAll(open);
    gw.expectEveryServiceAnswers();
}

// Every connection cap full of 100 connections, and more coming: intercom's in the
// middle of a request (further ones refused), idle logins and Modbus connections
// (the longest idle giving way). The Modbus TCP slave still serves every master.
TEST(Startup, ModbusServedWithEveryConnectionCapFull)
{
    // The gateway (forked from here) lets its intercom connections stay in the
    // middle of a request, and its logins wait, for as long as a loaded machine takes
    // to make them all: only the caps' rule closes them. (The Modbus slave's idle
    // limit, 3 minutes, outlasts the test.)
    app::intercom::requestLimitMs = 600000;
    app::rshell::loginGraceMs = 600000;
    ServedGateway gw;
    ASSERT_NO_FATAL_FAILURE(gw.startServing());
    std::vector<int> open;
    for (int i = 0; i < 150; ++i) {
        const int intercom = gw.connectTo(gw.intercom);
        ASSERT_GE(intercom, 0);
        (void)!write(intercom, "\xde\xad", 2);
        open.push_back(intercom);
        const int telnet = gw.connectTo(static_cast<uint16_t>(gw.port()));
        ASSERT_GE(telnet, 0);
        open.push_back(telnet);
        const int modbus = gw.connectTo(gw.modbus);
        ASSERT_GE(modbus, 0);
        open.push_back(modbus);
    }
    ASSERT_TRUE(gw.waitForLog("rshell: Idle login closed: 100 logins are pending already", 60s)) << gw.log();
    ASSERT_TRUE(gw.waitForLog("intercom: Connection closed: 100 connections are served already", 60s)) << gw.log();
    ASSERT_TRUE(gw.waitForLog("mbtcpsl: Idle connection closed: 100 connections are served already", 60s)) << gw.log();
    gw.expectModbusServed(5);
    closeAll(open);
    gw.expectEveryServiceAnswers();
}

// 100 logins in the middle of their user names, whose peers all hang up while the
// gateway is held (as a loaded machine holds their threads back), and a new login
// from the same address meanwhile: it gets its login screen at once, the hung-up
// logins giving way whatever their threads are doing. Each of them still checks a
// password, one of many rounds, before it ends.
TEST(Startup, ALoginAfterHungUpLoginsGetsItsScreen)
{
    // The 100 logins are pending when their peers hang up, however long a loaded
    // machine takes to open them: no grace time has ended any of them by then.
    app::rshell::loginGraceMs = 600000;
    ServedGateway gw;
    auto area = std::make_unique<crypt_data>();
    const char* hash = crypt_r("Secr3t.pw", "$6$rounds=200000$kv3test$", area.get());
    ASSERT_NE(hash, nullptr);
    std::string master = testsupport::readFile(std::string(KV3_DEMO_DEVICE_DIR) + "master.ini");
    const size_t at = master.find("PASSHASH=");
    ASSERT_NE(at, std::string::npos);
    master.replace(at, master.find('\n', at) - at, std::string("PASSHASH=") + hash);
    gw.device().write("master.ini", master);
    ASSERT_NO_FATAL_FAILURE(gw.startServing());
    const uint16_t port = static_cast<uint16_t>(gw.port());
    std::vector<int> logins;
    for (int i = 0; i < app::rshell::maxLogins; ++i) {
        const int fd = gw.connectTo(port);
        ASSERT_GE(fd, 0);
        logins.push_back(fd);
        ASSERT_NE(testsupport::readUntil(fd, "Username : ", 60000).find("Username : "), std::string::npos)
            << i << "\n" << gw.log();
        ASSERT_TRUE(testsupport::writeAll(fd, "x"));
        ASSERT_NE(testsupport::readUntil(fd, "x", 60000).find('x'), std::string::npos) << i;
    }
    const int child = gw.childPid();
    ASSERT_GT(child, 0);
    kill(child, SIGSTOP);
    ASSERT_TRUE(waitForState(child, "T"));
    closeAll(logins);
    const int next = gw.connectTo(port);
    kill(child, SIGCONT);
    ASSERT_GE(next, 0);
    EXPECT_NE(testsupport::readUntil(next, "Username : ", 60000).find("Username : "), std::string::npos) << gw.log();
    close(next);
}

// A master polling once a second on its own connection, while more than 100
// addresses each hold one connection in the middle of a request and connect again,
// from the same address, when the gateway closes it (after the request limit, or at
// once when no place is free): the master's connection answers every poll.
struct PollingCase {
    const char* name;
    bool modbus;
};

void PrintTo(const PollingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PollingMasterTest : public ::testing::TestWithParam<PollingCase> {};

// n bytes from fd, waiting at most ms for each; fewer when the peer closes or the
// time is up.
std::string readBytes(int fd, size_t n, int ms = 60000)
{
    std::string bytes;
    char buf[256];
    while (bytes.size() < n) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, ms) <= 0)
            break;
        const ssize_t got = read(fd, buf, std::min(sizeof buf, n - bytes.size()));
        if (got <= 0)
            break;
        bytes.append(buf, static_cast<size_t>(got));
    }
    return bytes;
}

TEST_P(PollingMasterTest, KeepsItsConnectionWhileMoreThanAHundredAddressesHoldUnfinishedRequests)
{
    const bool modbus = GetParam().modbus;
    ServedGateway gw;
    ASSERT_NO_FATAL_FAILURE(gw.startServing());
    const uint16_t port = modbus ? gw.modbus : gw.intercom;
    const int master = testsupport::connectFrom("127.0.0.1", port);
    ASSERT_GE(master, 0);
    // The client owns the connection; a Modbus master writes and reads it as it is.
    testsupport::IntercomClient client(master);
    uint8_t transaction = 0;
    // A read of four holding registers, or a list of the tags.
    auto poll = [&] {
        if (!modbus)
            return client.listAll().ok;
        ++transaction;
        const std::string request{0, static_cast<char>(transaction), 0, 0, 0, 6, 1, 3, 0, 10, 0, 4};
        const std::string header{0, static_cast<char>(transaction), 0, 0, 0, 11, 1, 3, 8};
        return testsupport::writeAll(master, request) && readBytes(master, 17).substr(0, 9) == header;
    };
    ASSERT_TRUE(poll()) << gw.log();

    // Requests begun and never ended: an MBAP header, or an intercom frame's marker
    // and length.
    std::string request;
    size_t begun = 0;
    if (modbus) {
        request = std::string("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x02", 12);
        begun = 7;
    } else {
        const testsupport::Bytes frame = testsupport::framed(testsupport::lookUpRequest({"FLOOD:TAG:NAME1"}));
        request.assign(frame.begin(), frame.end());
        begun = 6;
    }
    constexpr int kAddresses = 120;
    testsupport::Flood flood(port, testsupport::loopbackAddresses(10, kAddresses), kAddresses,
                             {request, begun, 600000, false});
    // Until every connection of the flood has been closed twice over, on average.
    for (int polls = 1; polls < 10 || flood.closed() < 2 * kAddresses; ++polls) {
        ASSERT_LT(polls, 100) << flood.made() << " connections made, " << flood.closed() << " closed";
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(poll()) << "poll " << polls + 1 << ", " << flood.made() << " connections made, "
                            << flood.closed() << " closed\n"
                            << gw.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Startup, PollingMasterTest,
                         ::testing::Values(PollingCase{"Modbus", true}, PollingCase{"Intercom", false}),
                         [](const ::testing::TestParamInfo<PollingCase>& param) { return param.param.name; });

}  // namespace
