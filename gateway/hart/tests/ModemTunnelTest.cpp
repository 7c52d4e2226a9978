// The HART modem tunnel: modemrx cuts a PC's byte stream into frames of port words
// with the tunnel mark (read back from a stand-in port transmit queue), modemtx
// writes the loop's frames to the PC's port in the interface's manner, and the whole
// tunnel, serial and socket, carries a PC's request to the simulated field device
// and its reply back through the real port tasks and data link.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "AppHartprot.h"
#include "AppModemrx.h"
#include "AppModemtx.h"
#include "ClassEventFlags.h"
#include "ClassInifile.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "HartFixture.h"
#include "HartNames.h"
#include "HartSim.h"
#include "PortWord.h"
#include "PrivateNetwork.h"
#include "SockLib.h"
#include "TunnelPaths.h"

using testsupport::hex;
using testsupport::unhex;

namespace {

constexpr const char* kModemPort = "[SYSTEM]\nOPERMODE=0\n";

enum RxDiag { PC_BYTES = 0, SOCKET_BYTES = 1, IDLE_DROPS = 3, TIMEOUTS = 4, QUEUED = 6, ENDED = 7 };
enum TxDiag { WORDS = 0, BYTES = 1, FRAMES = 2 };

void registerTunnelApps()
{
    Thread::addFunctionTableEntry(app::modemrx::name, modemrxApp, app::modemrx::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::modemtx::name, modemtxApp, app::modemtx::desc, 0, SCHED_RR);
}

std::string wordsText(const std::vector<uint32_t>& words)
{
    std::ostringstream os;
    for (size_t i = 0; i < words.size(); ++i)
        os << (i ? " " : "") << std::hex << words[i];
    return os.str();
}

// A request frame on the wire: preambles, a short address, no data.
std::string request(uint8_t address, uint8_t command, int preambles = 2)
{
    hartsim::Frame f;
    f.address = {address};
    f.command = command;
    const std::vector<uint8_t> bytes = hartsim::encode(f, preambles);
    return std::string(bytes.begin(), bytes.end());
}

// The frames in a byte stream, as the simulator's parser finds them.
std::vector<hartsim::Frame> framesIn(const std::string& bytes)
{
    hartsim::Parser parser;
    std::vector<hartsim::Frame> frames;
    for (unsigned char b : bytes)
        if (auto f = parser.feed(b))
            frames.push_back(*f);
    return frames;
}

// Reads from fd until a frame of the kind arrives (or 20 s pass); all frames read.
std::vector<hartsim::Frame> readUntilFrame(int fd, hartsim::FrameKind kind)
{
    std::string bytes;
    testsupport::waitUntil([&] {
        bytes += testsupport::readQuiet(fd, 100);
        for (const auto& f : framesIn(bytes))
            if (f.kind == kind)
                return true;
        return false;
    });
    return framesIn(bytes);
}

// A connected TCP pair on loopback, as the inet daemon hands one to an app.
struct Connection {
    int client = -1;
    int server = -1;
};

Connection connectLoopback()
{
    Connection c;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || listen(listener, 1) != 0) {
        close(listener);
        return c;
    }
    c.client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(c.client, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        c.server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return c;
}

class ModemTunnelTest : public harttest::HartFixture {
protected:
    void SetUp() override
    {
        HartFixture::SetUp();
        registerTunnelApps();
        freshLog();
    }

    void TearDown() override
    {
        stopTunnel();
        HartFixture::TearDown();
        sim_.reset();
        queues_.clear();
        modemrxSetSerialPath(-1);
        unsetenv("KV3_LOCAL_INTERFACE");
        SockLib::setDeadPeerTimes({});
    }

    void reloadMaster(const std::string& text)
    {
        if (masterLoaded_)
            Inifile::unload(app::hart::masterIni);
        masterLoaded_ = false;
        loadMaster(text);
    }

    // A port queue made by the test in place of the task that makes it.
    Queue* standIn(const char* base, int channel)
    {
        queues_.push_back(std::make_unique<Queue>(app::hart::channelName(base, channel), "test", 1024, 4, true));
        return queues_.back().get();
    }

    // The PC's lines: its port at the modem channel and, for RS-422 and RS-485, the
    // port it is read on.
    void pcLines(int channel, bool twoPorts)
    {
        pcWrite_ = &line(channel);
        pcRead_ = twoPorts ? &line(channel + 1) : pcWrite_;
    }

    // The loop with the simulated field device behind the HART port.
    void startLoop(const char* hartprot)
    {
        harttest::Line& l = line(1, false);
        hartsim::Options options;
        sim_ = std::make_unique<hartsim::Simulator>(hartsim::DeviceDescription{}, options);
        ASSERT_TRUE(sim_->open(l.farPath));
        startDevice(*sim_);
        start("portrx");
        start("porttx");
        start(hartprot);
    }

    // A capture replaces the sink of the one before: that one goes first.
    void freshLog()
    {
        log_.reset();
        log_ = std::make_unique<testsupport::LogCapture>();
    }
    bool logged(const std::string& text) { return log_->waitFor(text, 10000); }

    // The tunnel apps wait on the PC's line and the modem queue without looking at
    // their own queue: the line hangs up and modemtx gets a byte to fail on.
    void stopTunnel()
    {
        for (harttest::Line* l : {pcWrite_, pcRead_})
            if (l) {
                if (l->far >= 0)
                    close(l->far);
                l->far = -1;
                l->socat->hangUp();
            }
        for (auto& a : apps_)
            if (a->thread && a->name == app::modemtx::name) {
                Msg stop(Msg::MSG_NONE);
                a->thread->getQueue()->tx(&stop);
                if (Queue* q = Queue::findObject("mptxq2")) {
                    const uint32_t ff = 0xFF;
                    q->tx(&ff);
                }
            }
        for (auto& a : apps_)
            if (a->thread && (a->name == app::modemrx::name || a->name == app::modemtx::name)) {
                a->thread->wait(nullptr);
                results_[a->name] = a->thread->getResult();
                delete a->thread;
                a->thread = nullptr;
                close(a->output);
            }
        pcWrite_ = pcRead_ = nullptr;
    }

    std::unique_ptr<testsupport::LogCapture> log_;
    std::unique_ptr<hartsim::Simulator> sim_;
    std::vector<std::unique_ptr<Queue>> queues_;
    harttest::Line* pcWrite_ = nullptr;
    harttest::Line* pcRead_ = nullptr;
};

TEST_F(ModemTunnelTest, StartFailuresAndUsage)
{
    // modemrx leaves 0 whatever ends it; its log line tells why.
    struct Case {
        const char* master;  // null: none loaded
        const char* command;
        const char* terminated;
    };
    const Case cases[] = {
        {nullptr, "modemrx", "modemrx: Terminated [45]"},
        {"[SYSTEM]\nOPERMODE=0\n[FIMPORT4]\nMODE=1\n", "modemrx", "modemrx: Terminated [32]"},
        {"[SYSTEM]\nOPERMODE=3\n", "modemrx -rs232", "modemrx: Terminated [32]"},
        {kModemPort, "modemrx -rs232", "modemrx: Terminated [51]"},  // no PC port
        {kModemPort, "modemrx -i", "modemrx: Terminated [39]"},
        {kModemPort, "modemrx x -q", "modemrx: Terminated [39]"},
    };
    for (const Case& c : cases) {
        if (c.master)
            reloadMaster(c.master);
        freshLog();
        EXPECT_EQ(run(c.command).first, 0) << c.command;
        EXPECT_TRUE(log_->contains(c.terminated)) << c.command << " with " << (c.master ? c.master : "no master");
    }

    const auto rx = run("modemrx -?");
    EXPECT_EQ(rx.first, 0);
    EXPECT_EQ(rx.second,
              "\r\nSyntax:    modemrx [<opts>]\r\nFunction:  Hart modem rx thread\r\nArguments:     None\r\n"
              "Options:\r\n"
              "    -?             Show options\r\n"
              "    -hc=<cha>      Hart channel number [1]\r\n"
              "    -mc=<cha>      Modem channel number [2]\r\n"
              "    -d             Enable debug mode\r\n"
              "    -rs232         Mode is RS232 [RS422]\r\n"
              "    -rs422         Mode is RS422 [RS422]\r\n"
              "    -rs485         Mode is RS485 [RS422]\r\n"
              "    -s             Socket mode\r\n"
              "    -i             HART IP\r\n\r\n");

    // With its port there but no port transmit queue it reports its start, then ends.
    pcLines(2, false);
    freshLog();
    EXPECT_EQ(run("modemrx -rs232").first, 0);
    EXPECT_TRUE(log_->contains("modemrx: Initialized"));
    EXPECT_TRUE(log_->contains("modemrx: Terminated [36]"));

    modemrxSetSerialPath(-1);
    EXPECT_EQ(run("modemtx").first, 32) << "no PC serial port";
    EXPECT_EQ(run("modemtx -x").first, 39);
    const auto tx = run("modemtx -?");
    EXPECT_EQ(tx.first, 32);
    EXPECT_EQ(tx.second,
              "\r\nSyntax:    modemtx [<opts>]\r\nFunction:  Modem tx thread\r\nArguments: None\r\nOptions:\r\n"
              "    -?               Show options\r\n"
              "    -d               Debug ON [Off]\r\n\r\n");
    Inifile::unload(app::hart::masterIni);
    masterLoaded_ = false;
    EXPECT_EQ(run("modemtx").first, 45);
}

TEST_F(ModemTunnelTest, PcBytesBecomeFramesOfTunnelWords)
{
    loadMaster(kModemPort);
    IntVal* diag = makeDiag(app::modemrx::diagsTagn);
    IntVal* stats = make<IntVal>(app::hart::loopTag("CSTATS"), "statistics", std::vector<int>(30, 0));
    Queue* words = standIn(app::porttx::txQueueHartName, 1);
    pcLines(2, false);
    harttest::RunningApp& rx = start("modemrx -rs232 -d");
    const int pc = pcWrite_->far;

    // The gateway's own master bit in a request cuts it: the data link would take the
    // device's reply for the gateway's.
    const uint8_t own = isPrimaryMaster() ? 0x80 : 0x00;
    const uint8_t other = own ^ 0x80;
    // Each case: the PC's bytes and how many of them go on, with the tunnel mark,
    // before the end word (-1: none go on).
    struct Case {
        std::string bytes;
        int passed;
    };
    const Case cases[] = {
        {unhex("00 41"), -1},         // nothing before a preamble reaches the loop
        {request(other, 0), 7},       // a whole request
        {request(own, 0), 4},         // cut after its address
        {unhex("ff 41"), 1},          // a preamble that leads nowhere still ends its frame
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(testsupport::writeAll(pc, c.bytes));
        std::vector<uint32_t> expected;
        for (int i = 0; i < c.passed; ++i)
            expected.push_back(portword::fromSerialTunnel | static_cast<uint8_t>(c.bytes[static_cast<size_t>(i)]));
        if (c.passed >= 0)
            expected.push_back(portword::serialTunnelEnd);
        EXPECT_EQ(wordsText(takeWords(words, expected.size())), wordsText(expected)) << hex(c.bytes);
    }
    // The cut request's rest and the bytes before a preamble are dropped.
    EXPECT_EQ(wordsText(takeWords(words, 1, 100)), "");

    // A pause of more than 20 ms ends the frame; what follows starts anew.
    ASSERT_TRUE(testsupport::writeAll(pc, unhex("ff ff 02")));
    EXPECT_EQ(wordsText(takeWords(words, 4)), "4ff 4ff 402 c00");
    EXPECT_EQ(element(diag, TIMEOUTS), 1);

    const int sent = 2 + 7 + 7 + 2 + 3;
    EXPECT_EQ(element(diag, PC_BYTES), sent);
    EXPECT_EQ(element(stats, 29), sent);
    EXPECT_EQ(element(diag, IDLE_DROPS), 2 + 3 + 1);
    EXPECT_EQ(element(diag, QUEUED), 7 + 4 + 1 + 3);
    EXPECT_EQ(element(diag, ENDED), 2);
    EXPECT_NE(element(diag, 20), 0) << "time of the last byte";

    const std::string debug = outputOf(rx, " Timeout\r\n");
    for (const char* line : {" [00] IDLE\r\n", " [FF]\r\n", " COMPLETE\r\n", " [41] IDLE\r\n", " Timeout\r\n"})
        EXPECT_NE(debug.find(line), std::string::npos) << line << " in\n" << debug;
    EXPECT_EQ(debug.rfind("TUN: ", 0), 0u);
}

TEST_F(ModemTunnelTest, InMultiplexerModeNothingIsCut)
{
    // The multiplexer's port channel is 2; a socket PC's words carry the socket mark.
    loadMaster("[SYSTEM]\nOPERMODE=3\n");
    Queue* words = standIn(app::porttx::txQueueHartName, 2);
    setenv("KV3_LOCAL_INTERFACE", "lo", 1);
    Connection pc = connectLoopback();
    ASSERT_GE(pc.server, 0);
    ASSERT_TRUE(Thread::start("modemrx -s", true, pc.server, 0).created);
    const uint8_t own = isPrimaryMaster() ? 0x80 : 0x00;
    const std::string bytes = request(own, 0);
    ASSERT_TRUE(testsupport::writeAll(pc.client, bytes));
    std::vector<uint32_t> expected;
    for (unsigned char b : bytes)
        expected.push_back(portword::fromSocketTunnel | b);
    expected.push_back(portword::socketTunnelEnd);
    EXPECT_EQ(wordsText(takeWords(words, expected.size())), wordsText(expected));
    close(pc.client);
    EXPECT_TRUE(logged("modemrx: Terminated [32]"));

    // A PC that hangs up in the middle of a frame still ends it: porttx would
    // otherwise keep the frame open and drop the gateway's own frames.
    ASSERT_EQ(modemrxGetSocketPath(), -1);
    freshLog();
    Connection gone = connectLoopback();
    ASSERT_GE(gone.server, 0);
    ASSERT_TRUE(testsupport::writeAll(gone.client, unhex("ff ff 02")));
    close(gone.client);
    ASSERT_TRUE(Thread::start("modemrx -s", true, gone.server, 0).created);
    EXPECT_EQ(wordsText(takeWords(words, 4)), "2ff 2ff 202 a00");
    EXPECT_TRUE(logged("modemrx: Terminated [32]"));
}

TEST_F(ModemTunnelTest, PcInterfaces)
{
    // RS-232 writes and reads one port and doubles a frame's first byte; RS-422 and
    // RS-485 read the next port and turn RTS around each frame. Each case has ports
    // of its own.
    loadMaster("[SYSTEM]\nOPERMODE=0\n[FIMPORT4]\nINTERFACE=2\n");
    standIn(app::porttx::txQueueHartName, 1);
    Queue* modemWords = standIn(app::portrx::txQueueModemName, 2);
    struct Case {
        int channel;
        const char* option;
        const char* gpio68;
        const char* gpio69;
        bool rts;
    };
    const Case cases[] = {
        {2, "-rs232", "0", "0", false},
        {4, "-rs422", "1", "0", true},
        {6, "", "1", "1", true},  // INTERFACE=2 of FIMPORT4: RS-485
    };
    std::vector<uint32_t> frameWords;
    std::string frameBytes;
    {
        hartsim::Frame f;
        f.kind = hartsim::FrameKind::reply;
        f.address = {0x80};
        f.data.assign(30, 0x5A);
        for (uint8_t b : hartsim::encode(f, 2)) {
            frameWords.push_back(b);
            frameBytes += static_cast<char>(b);
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option[0] ? c.option : "INTERFACE=2");
        pcLines(c.channel, c.rts);
        start("modemrx -mc=" + std::to_string(c.channel) + " " + c.option);
        EXPECT_EQ(device_.root().read("sys/class/gpio/gpio68/value"), c.gpio68);
        EXPECT_EQ(device_.root().read("sys/class/gpio/gpio69/value"), c.gpio69);
        EXPECT_EQ(modemrxGetSerialPortUseRts(), c.rts);
        testsupport::RecordingSerialDriver::Port port;
        ASSERT_TRUE(driver_->find(pcWrite_->device, port));
        EXPECT_EQ((port.modemBits & TIOCM_RTS) != 0, c.rts) << "RTS set while idle, cleared for RS-232";
        EXPECT_FALSE(port.rs485);
        const size_t idle = port.changes.size();
        // The whole frame waits in the queue before modemtx starts: it ends a frame
        // at a pause of 20 ms between words, which words queued one by one could
        // leave on a busy machine.
        for (uint32_t w : frameWords)
            modemWords->tx(&w);
        start("modemtx");

        const std::string first = testsupport::readBytes(pcWrite_->far, 1);
        ASSERT_TRUE(driver_->find(pcWrite_->device, port));
        // Turned around before the first byte went out, as the lines' record shows
        // however late the test looks; RS-232 keeps it cleared.
        const bool cleared = c.rts ? port.changes.size() > idle && (port.changes[idle].bits & TIOCM_RTS) == 0
                                   : (port.modemBits & TIOCM_RTS) == 0;
        EXPECT_TRUE(cleared) << "RTS cleared while the frame goes out";
        const std::string expected = c.rts ? frameBytes : "\xff" + frameBytes;
        EXPECT_EQ(hex(first + testsupport::readBytes(pcWrite_->far, expected.size() - 1)), hex(expected));
        if (c.rts && cleared) {
            ASSERT_TRUE(testsupport::waitUntil([&] {
                return driver_->find(pcWrite_->device, port) && port.changes.size() > idle + 1;
            })) << "RTS set again after the frame";
            const auto& down = port.changes[idle];
            const auto& up = port.changes[idle + 1];
            EXPECT_NE(up.bits & TIOCM_RTS, 0) << "RTS set again after the frame";
            // Held cleared for the frame's time on the line (9.2 ms a byte).
            EXPECT_GE(up.at - down.at, std::chrono::milliseconds(9 * static_cast<long>(expected.size())))
                << "RTS cleared while the frame goes out";
        }
        stopTunnel();
        modemrxSetSerialPath(-1);
    }
}

TEST_F(ModemTunnelTest, SerialTunnelEndToEnd)
{
    loadMaster(kModemPort);
    IntVal* txDiag = makeDiag(app::modemtx::diagsTagn);
    startLoop("hartprot -m");
    pcLines(2, false);
    start("modemrx -rs232");
    start("modemtx");
    const int pc = pcWrite_->far;

    // The PC, the loop's secondary master, asks the device; the device's reply comes
    // back to it.
    ASSERT_TRUE(testsupport::writeAll(pc, request(0x00, 0, 5)));
    ASSERT_TRUE(sim_->waitForRequests(1, 5000));
    std::vector<hartsim::Frame> seen = readUntilFrame(pc, hartsim::FrameKind::reply);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().command, 0);
    EXPECT_EQ(seen.back().data.size(), 2u + 22u) << "command 0's identity";
    const hartsim::Simulator::Stats stats = sim_->stats();
    EXPECT_EQ(stats.lastRequest.at(static_cast<size_t>(stats.lastRequestPreambles) + 1) & 0x80, 0)
        << "the PC's own master bit";

    // The gateway's own transaction shows to the PC as well: its request and the reply.
    Mutex* mutex = Mutex::findObject("htmutex0");
    Queue* tx = Queue::findObject("httxq0");
    EventFlags* events = EventFlags::findObject("htev0");
    ASSERT_TRUE(mutex && tx && events);
    mutex->get();
    Msg msg(Msg::MSG_BUFFER);
    const std::string own = request(0x80, 1, 5);
    msg.putBuf(own.data(), static_cast<uint32_t>(own.size()));
    tx->tx(&msg);
    uint32_t actual = 0;
    EXPECT_TRUE(tx->waitEmpty(5000));
    EXPECT_EQ(events->get(16, EventFlags::GET_ALL_CLEAR, &actual, 5000), 0);
    mutex->put();
    seen = readUntilFrame(pc, hartsim::FrameKind::reply);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2].kind, hartsim::FrameKind::request);
    EXPECT_EQ(seen[seen.size() - 2].command, 1);
    EXPECT_EQ(seen.back().command, 1);
    EXPECT_GE(element(txDiag, FRAMES), 3);
}

TEST_F(ModemTunnelTest, SocketTunnelOnePcFromTheLocalSubnet)
{
    loadMaster(kModemPort);
    IntVal* diag = makeDiag(app::modemrx::diagsTagn);
    startLoop("hartprot -m");

    // A PC outside the local interface's subnet is refused.
    setenv("KV3_LOCAL_INTERFACE", "nosuchif0", 1);
    Connection remote = connectLoopback();
    ASSERT_GE(remote.server, 0);
    ASSERT_TRUE(Thread::start("modemrx -s", true, remote.server, 0).created);
    EXPECT_EQ(testsupport::readToEnd(remote.client, 5000), "");
    EXPECT_TRUE(logged("modemrx: Remote peer refused"));
    EXPECT_TRUE(logged("modemrx: Terminated [32]"));
    close(remote.client);
    EXPECT_EQ(modemrxGetSocketPath(), -1);

    setenv("KV3_LOCAL_INTERFACE", "lo", 1);
    Connection pc = connectLoopback();
    ASSERT_GE(pc.server, 0);
    freshLog();
    ASSERT_TRUE(Thread::start("modemrx -s", true, pc.server, 0).created);
    EXPECT_GE(modemrxGetSocketPath(), 0);

    ASSERT_TRUE(testsupport::writeAll(pc.client, request(0x00, 0, 5)));
    std::vector<hartsim::Frame> seen = readUntilFrame(pc.client, hartsim::FrameKind::reply);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().command, 0);

    // A second PC is turned away; the first keeps the tunnel.
    Connection second = connectLoopback();
    ASSERT_GE(second.server, 0);
    ASSERT_TRUE(Thread::start("modemrx -s", true, second.server, 0).created);
    EXPECT_EQ(testsupport::readToEnd(second.client, 5000), "");
    EXPECT_TRUE(logged("modemrx: Terminated [32]"));
    close(second.client);

    ASSERT_TRUE(testsupport::writeAll(pc.client, request(0x00, 13, 5)));
    seen = readUntilFrame(pc.client, hartsim::FrameKind::reply);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().command, 13);
    EXPECT_EQ(sim_->stats().requests, 2);
    EXPECT_EQ(element(diag, SOCKET_BYTES), 2 * 10);

    // The PC hangs up: the tunnel ends and the port tasks stop copying to it.
    freshLog();
    close(pc.client);
    EXPECT_TRUE(logged("modemrx: Terminated [32]"));
    EXPECT_EQ(modemrxGetSocketPath(), -1);
}

// A PC that hung up holds the tunnel until its tunnel thread, serving at
// time-sharing, has seen the hang-up (here the path held on a connection whose
// client closed, let go a while later): a PC connecting meanwhile, as the same PC
// making its tunnel again does, waits for that and gets the tunnel. A holder that
// never lets go turns the next PC away after the wait.
TEST_F(ModemTunnelTest, APcThatHungUpLetsTheNextOneHaveTheTunnel)
{
    loadMaster(kModemPort);
    startLoop("hartprot -m");
    setenv("KV3_LOCAL_INTERFACE", "lo", 1);

    Connection old = connectLoopback();
    ASSERT_GE(old.server, 0);
    modemrxSetSocketPath(old.server);
    close(old.client);
    std::thread lateLook([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        modemrxSetSocketPath(-1);
    });
    Connection pc = connectLoopback();
    ASSERT_GE(pc.server, 0);
    freshLog();
    const bool started = Thread::start("modemrx -s", true, pc.server, 0).created;
    lateLook.join();
    close(old.server);
    ASSERT_TRUE(started);
    EXPECT_EQ(modemrxGetSocketPath(), pc.server);
    ASSERT_TRUE(testsupport::writeAll(pc.client, request(0x00, 0, 5)));
    std::vector<hartsim::Frame> seen = readUntilFrame(pc.client, hartsim::FrameKind::reply);
    ASSERT_FALSE(seen.empty()) << "the PC that came after the hang-up has no tunnel";
    EXPECT_EQ(seen.back().command, 0);
    close(pc.client);
    EXPECT_TRUE(logged("modemrx: Terminated [32]"));
    EXPECT_EQ(modemrxGetSocketPath(), -1);

    Connection stuck = connectLoopback();
    ASSERT_GE(stuck.server, 0);
    modemrxSetSocketPath(stuck.server);
    close(stuck.client);
    Connection next = connectLoopback();
    ASSERT_GE(next.server, 0);
    freshLog();
    ASSERT_TRUE(Thread::start("modemrx -s", true, next.server, 0).created);
    EXPECT_EQ(testsupport::readToEnd(next.client, 10000), "");
    EXPECT_TRUE(logged("modemrx: Terminated [32]"));
    EXPECT_EQ(modemrxGetSocketPath(), stuck.server);
    modemrxSetSocketPath(-1);
    close(stuck.server);
    close(next.client);
}

// A PC that is gone without a word (no FIN, no RST) is found by the keep-alive
// probes and gives the tunnel up, also while loop traffic is on its way to it; a PC
// that is there but idle keeps the tunnel for longer than the probes take.
TEST_F(ModemTunnelTest, SocketTunnelOfAVanishedPcIsFreed)
{
    testsupport::PrivateNetwork network;
    if (!network.ready())
        KV3_SKIP(network.error());
    SockLib::setDeadPeerTimes({1, 1, 2});
    loadMaster(kModemPort);
    standIn(app::porttx::txQueueHartName, 1);
    setenv("KV3_LOCAL_INTERFACE", testsupport::PrivateNetwork::localInterface, 1);

    const auto pc = network.connect();
    ASSERT_GE(pc.local, 0);
    ASSERT_TRUE(Thread::start("modemrx -s", true, pc.local, 0).created);
    ASSERT_GE(modemrxGetSocketPath(), 0);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_FALSE(log_->contains("modemrx: Terminated")) << "an idle PC that is there keeps the tunnel";
    EXPECT_GE(modemrxGetSocketPath(), 0);

    ASSERT_TRUE(network.vanish());
    const unsigned char loopFrame[] = {0xFF, 0xFF, 0x06, 0x80, 0x00, 0x00, 0x86};
    EXPECT_EQ(tunnelWriteSocket(loopFrame, sizeof loopFrame), 1);
    EXPECT_TRUE(log_->waitFor("modemrx: Terminated [32]", 60000)) << "the vanished PC still holds the tunnel";
    EXPECT_EQ(modemrxGetSocketPath(), -1);
    close(pc.peer);

    // The next PC gets the tunnel.
    freshLog();
    const auto next = network.connect(testsupport::PrivateNetwork::localAddress);
    ASSERT_GE(next.local, 0);
    ASSERT_TRUE(Thread::start("modemrx -s", true, next.local, 0).created);
    EXPECT_GE(modemrxGetSocketPath(), 0);
    EXPECT_FALSE(log_->contains("modemrx: Terminated"));
    close(next.peer);
    EXPECT_TRUE(logged("modemrx: Terminated [32]"));
}

}  // namespace
