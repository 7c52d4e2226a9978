// zkvsp and loopscan against real peers: the gateway program with its HART loop
// and the modem tunnel in socket mode, the simulated field device with a
// multiplexer beside it on a socat line, socat as the virtual COM port's tunnel.
// loopscan's requests go COM entry -> socat -> gateway tunnel -> loop -> hartsim,
// between the gateway's own polls of the field device.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "AppRunner.h"
#include "ChildProcess.h"
#include "FieldPriority.h"
#include "HartSimFrame.h"
#include "RunProgram.h"
#include "SerialPeer.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

constexpr const char* kMultiplexer =
    "polling_address = 1\n"
    "rebuild_ms = 20000\n"
    "device = 0, 0, 2A0B000011, TT201, Temperature, main\n"
    "device = 3, 0, 2A0B000012, PT301, Pressure\n"
    "device = 5, 2, 2A0B000013, FT501, Flow\n";

bool programInstalled(const std::string& name)
{
    return testsupport::runProgram({"sh", "-c", "command -v " + name}).exitCode == 0;
}

bool alive(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class MultiplexerScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"socat"})
            if (!programInstalled(tool))
                KV3_SKIP(std::string(tool) + " is not installed");
        tunnelPort_ = testsupport::freeLoopbackPort(SOCK_STREAM);
        const std::string startup = "ini -l master\ndb -l\ndb -r\nportrx &\nporttx &\nhartprot -m &\nhartdrv &\n"
                                    "inetd -p=" + std::to_string(tunnelPort_) + " modemrx -s &\n";
        gateway_ = std::make_unique<testsupport::GatewayProcess>(
            GATEWAY_PROGRAM, testsupport::readFile(std::string(KV3_SOURCE_DIR) + "/demo/device/master.ini"), startup);
        dir_.write("mux.txt", kMultiplexer);
        mkdir(dir_.file("com").c_str(), 0700);
        mkdir((gateway_->root().path() + "dev").c_str(), 0700);
        field_ = std::make_unique<testsupport::SocatPair>(gateway_->root().path() + "dev/ttyS1", dir_.file("field"));
        ASSERT_TRUE(field_->ok());
        hartsim_.setRealTimePriority(testsupport::fieldPriority);
        ASSERT_TRUE(hartsim_.start(HARTSIM_PROGRAM,
                                   {"--device=" + std::string(KV3_SOURCE_DIR) + "/demo/field-device.txt",
                                    "--multiplexer=" + dir_.file("mux.txt"), dir_.file("field")}));
        ASSERT_TRUE(hartsim_.waitFor("multiplexer at polling address 1"));
        // A PC on loopback is on the tunnel's local subnet.
        setenv("KV3_LOCAL_INTERFACE", "lo", 1);
        ASSERT_TRUE(gateway_->start(gateway_->rshellPort()));
        for (int i = 0; i < 200 && !testsupport::portListening(tunnelPort_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(testsupport::portListening(tunnelPort_));
    }

    void TearDown() override
    {
        tool("zkvsp", {"-d"});
        unsetenv("KV3_LOCAL_INTERFACE");
    }

    testsupport::ProgramRun tool(const std::string& name, const std::vector<std::string>& args,
                                 const std::string& settleMs = "")
    {
        std::vector<std::string> argv = {std::string(STANDINS_DIR) + "/" + name};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::runProgram(argv, dir_.path(),
                                       {{"KV3_COM_DIR", dir_.file("com")},
                                        {"KV3_HOSTS", dir_.file("hosts")},
                                        {"KV3_STANDIN_LOG", dir_.file("calls.log")},
                                        {"KV3_ZKVSP_SETTLE_MS", settleMs},
                                        {"PATH", std::string(STANDINS_DIR) + ":" + std::getenv("PATH")}});
    }

    TempDir dir_;
    uint16_t tunnelPort_ = 0;
    std::unique_ptr<testsupport::GatewayProcess> gateway_;
    std::unique_ptr<testsupport::SocatPair> field_;
    testsupport::ChildProcess hartsim_;
};

TEST_F(MultiplexerScan, ScanRebuildAndRemoveTheTunnel)
{
    const std::string port = std::to_string(tunnelPort_);
    // COM1 exists on this PC (an entry of the directory): a tunnel never takes it.
    dir_.write("com/COM1", "");
    EXPECT_NE(tool("zkvsp", {"COM1", "127.0.0.1", "-p=" + port}).exitCode, 0);
    EXPECT_EQ(tool("zkvsp", {"-g"}).out, "");
    // Refused before anything starts: a bad name, address or port.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"COM0", "127.0.0.1", "-p=" + port}, {"COM2", "127.0.0.1,fork", "-p=" + port},
          {"COM2", "127.0.0.1", "-p=70000"}, {"COM2", "127.0.0.1", "-p=" + port + ";x"}}) {
        EXPECT_NE(tool("zkvsp", args).exitCode, 0) << args[1] << " " << args[2];
        EXPECT_FALSE(dir_.exists("com/COM2"));
    }

    // While another PC holds the gateway's tunnel, the gateway closes the connection:
    // no virtual port is made.
    {
        const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(tunnelPort_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The other PC holds the tunnel once the loop's frames reach it: here the
        // multiplexer's answer to its command 0.
        hartsim::Frame identify;
        identify.address = {0x01};
        identify.command = 0;
        const std::vector<uint8_t> request = hartsim::encode(identify, 5);
        ASSERT_TRUE(testsupport::writeAll(other, std::string(request.begin(), request.end())));
        std::string answer;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                answer += testsupport::readQuiet(other, 100);
                hartsim::Parser parser;
                for (unsigned char b : answer)
                    if (auto f = parser.feed(b); f && f->kind == hartsim::FrameKind::reply)
                        return true;
                return false;
            },
            60000));
        // However long the gateway takes to close it, the refused connection is told
        // as such.
        testsupport::ProgramRun refused = tool("zkvsp", {"COM2", "127.0.0.1", "-p=" + port}, "60000");
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_NE(refused.err.find("closed the tunnel"), std::string::npos) << refused.err;
        EXPECT_FALSE(dir_.exists("com/COM2"));
        EXPECT_FALSE(dir_.exists("com/zkvsp.state"));
        close(other);
    }

    // The other PC gone, the gateway takes this one once it noticed the hang-up.
    ASSERT_TRUE(testsupport::waitUntil([this] { return testsupport::portServesNoConnection(tunnelPort_); }));
    testsupport::ProgramRun created = tool("zkvsp", {"COM2", "127.0.0.1", "-p=" + port});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    testsupport::ProgramRun current = tool("zkvsp", {"-g"});
    EXPECT_EQ(current.out, "COM2 127.0.0.1:" + port + " connected\n");
    const std::string state = dir_.read("com/zkvsp.state");
    const size_t pidAt = state.find("PID=");
    ASSERT_NE(pidAt, std::string::npos);
    const int socatPid = std::atoi(state.c_str() + pidAt + 4);
    EXPECT_TRUE(alive(socatPid));

    testsupport::ProgramRun list = tool("loopscan", {"COM2", "-rdl"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out, "Multiplexer = 204D000101\n"
                        "Device = 2A0B000011,0,0,TT201,Temperature, main\n"
                        "Device = 2A0B000012,3,0,PT301,Pressure\n"
                        "Device = 2A0B000013,5,2,FT501,Flow\n");

    // Rebuild every loop, only devices at address 0: FT501 (address 2) is not found
    // again. The status shows 40 while the rebuild runs, then clears.
    testsupport::ProgramRun rebuild =
        tool("loopscan", {"COM2", "-wm=1", "-wrl=1:1", "-wmm=1", "-wlm=0", "-rl=65535"});
    ASSERT_EQ(rebuild.exitCode, 0) << rebuild.err;
    testsupport::ProgramRun status = tool("loopscan", {"COM2", "-rads"});
    EXPECT_EQ(status.out, "Additional device status : 40 00 00 00 00\n") << status.err;
    EXPECT_NE(tool("loopscan", {"COM2", "-rdl"}).exitCode, 0) << "busy while it rebuilds";
    for (int i = 0; i < 60 && status.out != "Additional device status : 00 00 00 00 00\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        status = tool("loopscan", {"COM2", "-rads"});
    }
    EXPECT_EQ(status.out, "Additional device status : 00 00 00 00 00\n") << status.err;
    list = tool("loopscan", {"COM2", "-rdl"});
    EXPECT_EQ(list.out, "Multiplexer = 204D000101\n"
                        "Device = 2A0B000011,0,0,TT201,Temperature, main\n"
                        "Device = 2A0B000012,3,0,PT301,Pressure\n")
        << list.err;
    EXPECT_NE(dir_.read("calls.log").find("loopscan\tcwd=" + dir_.path().substr(0, dir_.path().size() - 1) +
                                          "\tZK_SSH_PORT=\targ=COM2\targ=-wm=1\targ=-wrl=1:1\targ=-wmm=1\targ=-wlm=0"
                                          "\targ=-rl=65535\n"),
              std::string::npos)
        << dir_.read("calls.log");

    // Another name's delete leaves it; the delete of its own name removes socat,
    // the link and the state file.
    EXPECT_NE(tool("zkvsp", {"COM3", "-d"}).exitCode, 0);
    EXPECT_TRUE(alive(socatPid));
    EXPECT_EQ(tool("zkvsp", {"COM2", "-d"}).exitCode, 0);
    EXPECT_FALSE(alive(socatPid));
    struct stat st {};
    EXPECT_NE(lstat(dir_.file("com/COM2").c_str(), &st), 0);
    EXPECT_FALSE(dir_.exists("com/zkvsp.state"));
    EXPECT_EQ(tool("zkvsp", {"-g"}).out, "");
    EXPECT_NE(tool("loopscan", {"COM2", "-rads"}).exitCode, 0);
}

// A gateway of the host table runs on this machine: its tunnel is reached on
// loopback, whatever address names it; a tunnel made again, or under another name,
// replaces the one before.
TEST_F(MultiplexerScan, TunnelToAHostOfTheTable)
{
    const std::string port = std::to_string(tunnelPort_);
    dir_.write("hosts/192.168.1.250/host.ini", "DEVICE_DIR=" + gateway_->device().path() + "\nROOT=" +
                                                   gateway_->root().path() + "\n");
    testsupport::ProgramRun created = tool("zkvsp", {"COM1", "192.168.1.250", "-p=" + port});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(tool("zkvsp", {"-g"}).out, "COM1 192.168.1.250:" + port + " connected\n");
    testsupport::ProgramRun list = tool("loopscan", {"COM1", "-rdl"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out.substr(0, list.out.find('\n')), "Multiplexer = 204D000101");

    for (const char* com : {"COM1", "COM2"}) {
        created = tool("zkvsp", {com, "192.168.1.250", "-p=" + port});
        ASSERT_EQ(created.exitCode, 0) << com << ": " << created.err;
        EXPECT_EQ(tool("zkvsp", {"-g"}).out, std::string(com) + " 192.168.1.250:" + port + " connected\n");
        list = tool("loopscan", {com, "-rdl"});
        EXPECT_EQ(list.exitCode, 0) << com << ": " << list.err;
    }
    struct stat st {};
    EXPECT_NE(lstat(dir_.file("com/COM1").c_str(), &st), 0);
}

// How zkvsp tells its failures apart does not hang on when it looks: a gateway
// that took the connection and closed it may have made socat end, link and all,
// before zkvsp saw the link (here a socat that ends at once, as it does then).
TEST(VirtualComPort, AClosedTunnelIsToldAsSuchHoweverLateZkvspLooks)
{
    if (!programInstalled("socat"))
        KV3_SKIP("socat is not installed");
    TempDir dir;
    mkdir(dir.file("com").c_str(), 0700);
    mkdir(dir.file("ended").c_str(), 0700);
    dir.write("ended/socat", "#!/bin/sh\nexit 0\n");
    chmod(dir.file("ended/socat").c_str(), 0755);
    // A gateway slow to close: the link stands a while before socat ends.
    mkdir(dir.file("late").c_str(), 0700);
    dir.write("late/socat", "#!/bin/sh\nlink=${3#PTY,link=}; link=${link%%,*}\n"
                            "ln -s /dev/null \"$link\"; sleep 2; rm -f \"$link\"\n");
    chmod(dir.file("late/socat").c_str(), 0755);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const std::string port = std::to_string(testsupport::freeLoopbackPort(SOCK_STREAM));  // nobody listens
    const struct {
        std::string pathFirst;
        std::string settleMs;
        std::string err;
    } cases[] = {
        {dir.file("ended"), "", "The gateway at 127.0.0.1:" + port + " closed the tunnel\n"},
        {dir.file("late"), "600000", "The gateway at 127.0.0.1:" + port + " closed the tunnel\n"},
        {"", "", "Cannot connect to 127.0.0.1:" + port + "\n"},
    };
    for (const auto& c : cases) {
        const testsupport::ProgramRun run =
            testsupport::runProgram({std::string(STANDINS_DIR) + "/zkvsp", "COM2", "127.0.0.1", "-p=" + port},
                                    dir.path(),
                                    {{"KV3_COM_DIR", dir.file("com")},
                                     {"KV3_ZKVSP_SETTLE_MS", c.settleMs},
                                     {"PATH", c.pathFirst.empty() ? path : c.pathFirst + ":" + path}});
        EXPECT_EQ(run.exitCode, 1) << c.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(dir.exists("com/COM2"));
        EXPECT_FALSE(dir.exists("com/zkvsp.state"));
    }
}

// A gateway's tunnel serves one PC and sees a PC's hang-up only when it next looks
// (here 300 ms after it closed a second PC): a tunnel made again to it, replacing
// the one before, is closed until then, and zkvsp tries again for that while.
TEST(VirtualComPort, ATunnelMadeAgainWaitsForTheGatewayToLetTheOldOneGo)
{
    if (!programInstalled("socat"))
        KV3_SKIP("socat is not installed");
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    std::atomic<bool> stop{false};
    std::atomic<int> closedWhileHeld{0};
    // The stand-in refuses a second PC from a thread of its own, and zkvsp counts a
    // tunnel kept once its connection stayed open for its settling time: that thread
    // runs at a real-time priority where the test may give it one, and zkvsp settles
    // for 4 s, so that a loaded machine holding the thread back cannot make a
    // refused tunnel pass for kept.
    std::thread tunnel([&] {
        sched_param param{};
        param.sched_priority = 50;  // a gateway's apps run at this middle priority
        pthread_setschedparam(pthread_self(), SCHED_RR, &param);  // refused without the right: runs as it is
        using Clock = std::chrono::steady_clock;
        int served = -1;
        bool looking = false;
        Clock::time_point lookAt{};
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                const int peer = accept(listener, nullptr, nullptr);
                if (served < 0) {
                    served = peer;
                } else {
                    close(peer);
                    ++closedWhileHeld;
                    looking = true;
                    lookAt = Clock::now() + std::chrono::milliseconds(300);
                }
            }
            if (served >= 0 && looking && Clock::now() >= lookAt) {
                looking = false;
                char byte;
                if (recv(served, &byte, 1, MSG_DONTWAIT) == 0) {
                    close(served);
                    served = -1;
                }
            }
        }
        if (served >= 0)
            close(served);
    });

    TempDir dir;
    mkdir(dir.file("com").c_str(), 0700);
    auto zkvsp = [&](std::vector<std::string> args) {
        args.insert(args.begin(), std::string(STANDINS_DIR) + "/zkvsp");
        return testsupport::runProgram(args, dir.path(),
                                       {{"KV3_COM_DIR", dir.file("com")}, {"KV3_ZKVSP_SETTLE_MS", "4000"}});
    };
    testsupport::ProgramRun first = zkvsp({"COM1", "127.0.0.1", "-p=" + port});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    for (const char* com : {"COM1", "COM2"}) {
        const testsupport::ProgramRun again = zkvsp({com, "127.0.0.1", "-p=" + port});
        EXPECT_EQ(again.exitCode, 0) << com << ": " << again.err;
        EXPECT_EQ(zkvsp({"-g"}).out, std::string(com) + " 127.0.0.1:" + port + " connected\n");
    }
    EXPECT_GE(closedWhileHeld.load(), 2) << "each tunnel made again is closed while the old one is held";
    EXPECT_EQ(zkvsp({"-d"}).exitCode, 0);

    stop = true;
    tunnel.join();
    close(listener);
}

}  // namespace
