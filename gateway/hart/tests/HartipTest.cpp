// The HART-IP server with a raw client over UDP and TCP on loopback: sessions,
// the commands answered from built-in data and the device tags, command 77 passed
// to the simulated field device through the real port tasks and data link, the
// bounds on every length from the wire, UDP clients served side by side with a
// pass-through kept to its asker and a flood of command 77 beside them, long frames
// on the line, and a capture of the exchange decoded by tshark's HART-IP dissector.
//
// TCP sessions wait for a UDP instance to have run (a process-wide rule): the test
// that shows it comes first, and each test sets a short start delay.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AppHartip.h"
#include "AppHartprot.h"
#include "ClassEventFlags.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "ClassStrVal.h"
#include "HartCapture.h"
#include "HartDriver.h"
#include "HartDriverPreambles.h"
#include "HartIpClient.h"
#include "HartFixture.h"
#include "HartIpSessions.h"
#include "HartNames.h"
#include "HartSim.h"
#include "PrivateNetwork.h"
#include "RawDatagram.h"
#include "SockLib.h"

using testsupport::hex;
using testsupport::unhex;
using namespace testsupport::hartipclient;

namespace {

constexpr const char* kModemPort = "[SYSTEM]\nOPERMODE=0\n";
constexpr uint32_t kReplyWithinMs = 60000;
// The gateway's own long address, as its command 0 gives it.
const std::vector<uint8_t> kGatewayAddress = {0xB9, 0x82, 0x01, 0x02, 0x03};

// A UDP or TCP socket bound to a free loopback port, as the inet daemon makes it.
int boundSocket(int type, uint16_t& port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return fd;
}

struct DeviceTags {
    int revision = 7;
    int deviceType = 0xE0A5;
    int manufacturer = 0xE0;
    int deviceId = 0x123456;
    std::vector<int> longAddress = {0x20, 0xA5, 0x12, 0x34, 0x56};
    int online = 1;
};

class HartipTest : public harttest::HartFixture {
protected:
    void SetUp() override
    {
        HartFixture::SetUp();
        Thread::addFunctionTableEntry(app::hartip::name, hartipApp, app::hartip::desc, 0, SCHED_RR);
        hartipSetStartDelay(0);
        // Replies come at the pace of the test or of a loaded machine; the tests of
        // a silent device shorten the wait again.
        hartipSetResponseWait(kReplyWithinMs);
        // Pass-throughs follow each other at once but for the test of the loop's share.
        hartipSetDriverShare(0);
        // No HART master driver runs here: none has sent a device anything.
        for (int i = 0; i < app::hartdrv::maxDevices; ++i)
            app::hartdrv::notePreamblesSent(app::hart::loopNumber, i, 0);
        log_ = std::make_unique<testsupport::LogCapture>();
    }

    void TearDown() override
    {
        stopServers();
        hartipSetSessionlessLimit(app::hartip::sessionlessLimitMs);
        hartipSetResponseWait(app::hartip::responseWaitMs);
        hartipSetDriverShare(app::hartip::driverShareFactor);
        SockLib::setDeadPeerTimes({});
        HartFixture::TearDown();
        sim_.reset();
        standIns_.clear();
        events_.reset();
        mutex_.reset();
    }

    // The tags of loop 0 with one device record per entry.
    void makeTags(const std::vector<DeviceTags>& devices, int masterAddress = 1)
    {
        defer_ = make<IntVal>("SYS:DEFERDELAY", "deferral", std::vector<int>{0, 0});
        make<IntVal>("L0:MAXDEV", "devices", static_cast<int>(devices.size()));
        make<IntVal>("L0:MADDR", "master address", masterAddress);
        stats_ = make<IntVal>("L0:CSTATS", "statistics", std::vector<int>(30, 0));
        for (size_t i = 0; i < devices.size(); ++i) {
            const DeviceTags& d = devices[i];
            const std::string p = "L0D" + std::to_string(i) + ":";
            make<IntVal>(p + "DEVSTAT", "", 0x0040 + static_cast<int>(i));
            make<IntVal>(p + "MANDTCODE", "", d.deviceType);
            make<IntVal>(p + "MANIDCODE", "", d.manufacturer);
            make<IntVal>(p + "DEVIDNO", "", d.deviceId);
            make<IntVal>(p + "UNICMDREV", "", d.revision);
            make<IntVal>(p + "DEVSPECCMDREV", "", 3);
            make<IntVal>(p + "DEVPROFILE", "", 65);
            make<IntVal>(p + "PLDCODE", "", 0x0077);
            make<StrVal>(p + "LTAG", "", std::string(32, '\0'))->writeValue(std::string("LONG TAG OF DEVICE"), 0, true,
                                                                             true);
            make<StrVal>(p + "MSG", "", std::string(32, '\0'))->writeValue(std::string("MESSAGE OF DEVICE"), 0, true,
                                                                            true);
            online_.push_back(make<IntVal>(p + "ONLINE", "", d.online));
            make<IntVal>(p + "LADDR", "", d.longAddress);
        }
    }

    // The loop objects of hartprot, for tests that never reach the loop.
    void standInLoop()
    {
        loadMaster(kModemPort);
        for (const char* name : {"htrxq0", "httxq0"})
            standIns_.push_back(std::make_unique<Queue>(name, "test", 1, static_cast<int>(sizeof(Msg)), true));
        events_ = std::make_unique<EventFlags>("htev0", "test");
        mutex_ = std::make_unique<Mutex>("htmutex0", "test", 1);
    }

    // The real loop: port tasks, data link and the simulated field device.
    void startLoop(const char* hartprot)
    {
        loadMaster(kModemPort);
        harttest::Line& l = line(1, false);
        sim_ = std::make_unique<hartsim::Simulator>(hartsim::DeviceDescription{}, hartsim::Options{});
        ASSERT_TRUE(sim_->open(l.farPath));
        startDevice(*sim_);
        start("portrx");
        start("porttx");
        start(hartprot);
    }

    /// A UDP instance, serving once its start delay has passed, as the inet daemon
    /// starts it; the port it serves. socket (optional) is given the test's own
    /// descriptor of that socket, to send from the instance's address.
    uint16_t startUdp(int* socket = nullptr)
    {
        uint16_t port = 0;
        const int fd = boundSocket(SOCK_DGRAM, port);
        EXPECT_GE(fd, 0);
        udpPort_ = port;
        Thread::Start s = Thread::start("hartip -u", false, dup(fd), 0, true);
        EXPECT_TRUE(s.created);
        udpServers_.push_back({fd, s.thread});
        if (socket)
            *socket = fd;
        return port;
    }

    /// A TCP connection handed to a detached instance, as the inet daemon does; the
    /// client sends first (if any) as soon as it has connected.
    std::unique_ptr<Client> connectTcp(const std::string& first = "")
    {
        if (tcpListener_ < 0) {
            tcpListener_ = boundSocket(SOCK_STREAM, tcpPort_);
            listen(tcpListener_, 4);
        }
        auto client = std::make_unique<Client>(SOCK_STREAM, tcpPort_);
        if (!first.empty()) {
            EXPECT_TRUE(client->send(first));
        }
        const int accepted = accept4(tcpListener_, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(accepted, 0);
        EXPECT_TRUE(Thread::start("hartip", true, accepted, 0, true).created);
        ++tcpStarted_;
        return client;
    }

    /// Log lines beginning with line.
    int logged(const std::string& line) const
    {
        int n = 0;
        for (const std::string& t : log_->texts())
            n += t.starts_with(line);
        return n;
    }
    int terminated() const { return logged("hartip: Terminated"); }
    /// The priorities of the log lines beginning with line.
    std::vector<int> priorities(const std::string& line) const
    {
        std::vector<int> p;
        for (const auto& e : log_->entries())
            if (testsupport::stripThreadId(e.text).starts_with(line))
                p.push_back(e.priority);
        return p;
    }

    bool waitForTerminated(int n)
    {
        for (int i = 0; i < 1000 && terminated() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return terminated() >= n;
    }

    // Every TCP client is closed by its test; the UDP instance sees its socket shut.
    void stopServers()
    {
        for (const auto& [fd, server] : udpServers_) {
            shutdown(fd, SHUT_RDWR);
            if (server) {
                server->wait(nullptr);
                delete server;
            }
            close(fd);
        }
        EXPECT_TRUE(waitForTerminated(tcpStarted_ + static_cast<int>(udpServers_.size())))
            << "a TCP instance still runs";
        udpServers_.clear();
        if (tcpListener_ >= 0)
            close(tcpListener_);
        tcpListener_ = -1;
    }

    // Command 77 repeated, as a client does, while the answer is a delayed response
    // (33 or 34), for as long as a loaded machine may take; the codes seen on the way
    // go to codes.
    std::optional<Reply> passThrough(Client& c, const std::string& request, std::vector<int>* codes = nullptr,
                                     const std::vector<uint8_t>& outer = kGatewayAddress)
    {
        std::optional<Reply> r;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWithinMs);
        while (std::chrono::steady_clock::now() < until) {
            r = c.command(77, request, outer);
            if (!r || (r->code != 33 && r->code != 34))
                return r;
            if (codes)
                codes->push_back(r->code);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return r;
    }

    static std::vector<uint8_t> simAddress()
    {
        return hartsim::DeviceDescription{}.longAddress();
    }

    /// The primary master's request of command to the simulated device.
    static hartsim::Frame simRequest(uint8_t command)
    {
        hartsim::Frame f;
        f.longAddress = true;
        f.address = simAddress();
        f.address[0] |= 0x80;
        f.command = command;
        return f;
    }

    /// The simulated device's reply frame to this master, without preambles.
    static std::vector<uint8_t> simReply(std::vector<uint8_t> data, uint8_t command = 0)
    {
        hartsim::Frame answer;
        answer.kind = hartsim::FrameKind::reply;
        answer.longAddress = true;
        answer.address = simAddress();
        answer.address[0] |= isPrimaryMaster() ? 0x80 : 0x00;
        answer.command = command;
        answer.data = std::move(data);
        return hartsim::encode(answer, 0);
    }

    /// Hands a whole frame to the receive queue, as the data link does.
    static void deliverFrame(Queue* rx, const std::vector<uint8_t>& bytes)
    {
        Msg m(Msg::MSG_BUFFER);
        m.putBuf(bytes.data(), static_cast<uint32_t>(bytes.size()));
        rx->tx(&m);
    }

    std::unique_ptr<testsupport::LogCapture> log_;
    std::unique_ptr<hartsim::Simulator> sim_;
    std::vector<std::unique_ptr<Queue>> standIns_;
    std::unique_ptr<EventFlags> events_;
    std::unique_ptr<Mutex> mutex_;
    IntVal* defer_ = nullptr;
    IntVal* stats_ = nullptr;
    std::vector<IntVal*> online_;
    // The UDP instances: the test's descriptor of each one's socket, and its thread.
    std::vector<std::pair<int, Thread*>> udpServers_;
    uint16_t udpPort_ = 0;
    int tcpListener_ = -1;
    uint16_t tcpPort_ = 0;
    int tcpStarted_ = 0;
};

TEST_F(HartipTest, TcpWaitsForTheUdpInstance)
{
    makeTags({DeviceTags{}});
    standInLoop();

    // No UDP instance has run yet: a TCP session ends at once, quietly.
    auto early = connectTcp();
    EXPECT_EQ(testsupport::readToEnd(early->fd(), 5000), "");
    EXPECT_TRUE(waitForTerminated(1));
    EXPECT_TRUE(log_->contains("hartip: Initialized"));
    EXPECT_TRUE(log_->contains("hartip: Terminated [0]"));
    early->closeNow();

    hartipSetStartDelay(300);
    Client udp(SOCK_DGRAM, startUdp());
    const std::string answer = udp.exchange(initiate(0));
    EXPECT_EQ(byteAt(answer, 3), 0) << "answered once the start delay is over";

    // Now TCP is served, one session at a time.
    auto tcp = connectTcp();
    const std::string tcpAnswer = tcp->exchange(initiate(0));
    EXPECT_EQ(hex(tcpAnswer.substr(0, 4)), "01 01 00 00");
    auto second = connectTcp();
    EXPECT_EQ(testsupport::readToEnd(second->fd(), 5000), "");
    EXPECT_TRUE(log_->waitFor("hartip: Terminated [32]"));
    second->closeNow();

    // A second initiate on the TCP session: all sessions in use; a close ends it.
    EXPECT_EQ(byteAt(tcp->exchange(initiate(0)), 3), 15);
    EXPECT_EQ(hex(tcp->exchange(message(0, 1, ""))), hex(message(1, 1, "")));
    EXPECT_EQ(testsupport::readToEnd(tcp->fd(), 5000), "");
    tcp->closeNow();

    // What every connection brings stays out of the system log: the course lines
    // of the refused connections and of the served one are debug lines.
    EXPECT_TRUE(waitForTerminated(3));
    for (const char* line : {"hartip: Started", "hartip: Initialized", "hartip: Terminated"}) {
        const std::vector<int> p = priorities(line);
        EXPECT_GE(p.size(), 3u) << line;
        for (int priority : p)
            EXPECT_EQ(priority, LOG_DEBUG) << line;
    }
}


TEST_F(HartipTest, PassThroughInTheSecondaryMastersName)
{
    // hartprot runs as secondary master: the request goes out with the master bit
    // clear, or hartprot would never hand the device's reply over.
    makeTags({DeviceTags{}}, 0);
    startLoop("hartprot -s");
    Client c(SOCK_DGRAM, startUdp());
    ASSERT_EQ(byteAt(c.exchange(initiate(0)), 3), 0);
    const auto r = passThrough(c, command77(0, simAddress()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0);
    ASSERT_GE(r->data.size(), 3u);
    EXPECT_EQ(byteAt(r->data, 2), 0x86) << "the device's reply frame";
    const hartsim::Simulator::Stats stats = sim_->stats();
    EXPECT_EQ(stats.lastRequest.at(static_cast<size_t>(stats.lastRequestPreambles) + 1) & 0x80, 0);
}

// The messages of a capture as tshark's HART-IP dissector reads them: every one a
// HART-IP message of the direction it went, none malformed.
void expectDecoded(const std::vector<testsupport::HartIpPacket>& packets)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeHartIpMessages(dir.file("hartip.pcap"), packets));
    const auto rows = testsupport::tsharkFields(dir.file("hartip.pcap"),
                                                {"hart_ip.message_type", "hart_ip.message_id", "_ws.malformed"});
    std::string sent;
    for (const auto& p : packets)
        sent += hex(p.message) + "\n";
    ASSERT_EQ(rows.size(), packets.size()) << sent;
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u);
        const std::string& m = packets[i].message;
        EXPECT_EQ(rows[i][0], std::to_string(byteAt(m, 1))) << i << ": " << hex(m);
        EXPECT_EQ(rows[i][1], std::to_string(byteAt(m, 2))) << i << ": " << hex(m);
        EXPECT_EQ(rows[i][2], "") << "malformed " << i << ": " << hex(m);
    }
}

TEST_F(HartipTest, SessionMessages)
{
    makeTags({DeviceTags{}});
    standInLoop();
    Client c(SOCK_DGRAM, startUdp());
    const std::string cmd0 = pdu(frame(0, ""));
    // A NAK: the request's header alone, with type 15.
    auto nak = [](const std::string& request) {
        std::string m = request.substr(0, 8);
        m[1] = 15;
        m[6] = 0;
        m[7] = 8;
        return m;
    };

    struct Case {
        std::string request;
        std::string reply;  // empty: none
    };
    const std::string twelve = message(0, 0, std::string("\x01\x00\x00\x00", 4));
    std::string tooShort = twelve;
    tooShort[1] = 1;
    tooShort[3] = 5;
    const Case cases[] = {
        {cmd0, nak(cmd0)},                                   // no session yet
        {twelve, tooShort},                                  // initiate too short: status 5, no session
        {cmd0, nak(cmd0)},
        {message(0, 2, "ab"), message(1, 2, "ab")},          // keep-alive
        {message(0, 9, "xyz"), nak(message(0, 9, "xyz"))},  // an id it does not know
        {message(1, 3, "echo"), ""},                         // responses, publishes and NAKs: nothing
        {message(2, 0, "data"), ""},
        {message(15, 0, ""), ""},
        {message(3, 0, "x"), ""},                            // types 3 to 14: nothing
        {message(0, 2, "ab").substr(0, 9), ""},              // length not the byte count's
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(c.send(k.request));
        const auto r = c.receive(k.reply.empty() ? 300 : 5000);
        EXPECT_EQ(hex(r.value_or("")), hex(k.reply)) << hex(k.request);
    }

    // A 13-byte initiate opens the session, as primary master.
    const std::string request = initiate(5000);
    const std::string opened = c.exchange(request);
    ASSERT_EQ(opened.size(), 13u);
    EXPECT_EQ(hex(opened.substr(0, 4)), "01 01 00 00");
    EXPECT_EQ(byteAt(opened, 8), 1);
    EXPECT_EQ(hex(opened.substr(9)), hex(request.substr(9)));
    EXPECT_EQ(byteAt(c.exchange(cmd0), 1), 1) << "a session answers commands";
    EXPECT_EQ(element(defer_, 1), 0) << "the deferral is withdrawn after every reply";

    // The inactivity time taken, as the reply tells it: 5 minutes at most, and for
    // a client that asks for none.
    for (const auto& [asked, taken] : {std::pair{0u, 300000u}, {1u, 1u}, {300000u, 300000u}, {300001u, 300000u},
                                       {0xFFFFFFFFu, 300000u}}) {
        const std::string reply = c.exchange(initiate(asked));
        EXPECT_EQ(byteAt(reply, 3), 0) << asked;
        EXPECT_EQ(hex(reply.substr(9)), hex(initiate(taken).substr(9))) << asked;
    }

    // Closed, it answers as before.
    EXPECT_EQ(hex(c.exchange(message(0, 1, ""))), hex(message(1, 1, "")));
    EXPECT_EQ(hex(c.exchange(cmd0)), hex(nak(cmd0)));

    int sent = 0;
    std::vector<testsupport::HartIpPacket> wellFormed;
    for (const auto& p : c.packets()) {
        if (!p.fromServer)
            sent += static_cast<int>(p.message.size());
        // tshark knows message ids 0 to 3 and no message type 3.
        const size_t count = (byteAt(p.message, 6) << 8) | byteAt(p.message, 7);
        if (byteAt(p.message, 1) != 3 && byteAt(p.message, 2) <= 3 && count == p.message.size())
            wellFormed.push_back(p);
    }
    EXPECT_EQ(element(stats_, 29), sent) << "every byte received is counted";
    expectDecoded(wellFormed);
}

// A message that is itself an answer (a response, a publish, a NAK) gets none: two
// servers that answered each other's answers would do so for ever, and a spoofed
// sender would make the gateway send to a third party. A request still gets its
// answer, first, over UDP and TCP.
TEST_F(HartipTest, AnswersAreNotAnswered)
{
    makeTags({DeviceTags{}});
    standInLoop();
    int aSocket = -1;
    const uint16_t a = startUdp(&aSocket);
    const uint16_t b = startUdp();
    // The request's answer is told from the answers sent by its sequence number.
    const std::string keepAlive = message(0, 2, "", 7);
    const std::string keptAlive = message(1, 2, "", 7);
    const std::string answers[] = {message(1, 2, ""), message(2, 0, "data"), message(15, 3, "")};
    int sent = 0;

    // Each sent to instance B from instance A's address, as another server's answer
    // would come: were B to answer, A would answer B's answer, and so on.
    sockaddr_in toB{};
    toB.sin_family = AF_INET;
    toB.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    toB.sin_port = htons(b);
    for (const std::string& m : answers) {
        ASSERT_EQ(sendto(aSocket, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&toB), sizeof toB),
                  static_cast<ssize_t>(m.size()));
        sent += static_cast<int>(m.size());
    }
    // And from a client: its request after them is answered first.
    Client client(SOCK_DGRAM, b);
    for (const std::string& m : answers) {
        ASSERT_TRUE(client.send(m));
        sent += static_cast<int>(m.size());
    }
    EXPECT_EQ(hex(client.exchange(keepAlive)), hex(keptAlive));
    Client ofA(SOCK_DGRAM, a);
    EXPECT_EQ(hex(ofA.exchange(keepAlive)), hex(keptAlive));
    sent += 2 * static_cast<int>(keepAlive.size());
    EXPECT_EQ(element(stats_, 29), sent) << "the two instances answered each other";

    // A TCP session alike.
    auto tcp = connectTcp();
    ASSERT_EQ(byteAt(tcp->exchange(initiate(0)), 3), 0);
    for (const std::string& m : answers)
        ASSERT_TRUE(tcp->send(m));
    EXPECT_EQ(hex(tcp->exchange(keepAlive)), hex(keptAlive));
    tcp->closeNow();
}

TEST_F(HartipTest, CommandsAnsweredInPlace)
{
    DeviceTags rev4;
    rev4.revision = 4;
    rev4.deviceType = 0x2A07;
    makeTags({DeviceTags{}, rev4}, 1);
    standInLoop();
    Client c(SOCK_DGRAM, startUdp());
    ASSERT_EQ(byteAt(c.exchange(initiate(0)), 3), 0);

    // Command 0 by short and long frame: the response delimiter, the address echoed.
    const std::string identity = unhex("fe f9 82 05 07 01 00 06 04 01 02 03 05 00 00 00 00 00 f9 00 f9 04");
    for (const std::vector<uint8_t>& address : {std::vector<uint8_t>{0x80}, kGatewayAddress}) {
        const auto r = c.command(0, "", address);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->delimiter, address.size() == 5 ? 0x86 : 0x06);
        EXPECT_EQ(r->address, std::string(address.begin(), address.end()));
        EXPECT_EQ(r->code, 0);
        EXPECT_EQ(hex(r->data), hex(identity));
        EXPECT_TRUE(r->checkOk);
    }

    auto packed = [](const char* text, size_t chars) {
        const std::vector<uint8_t> p = hartsim::packAscii(text, chars);
        return std::string(p.begin(), p.end());
    };
    struct Case {
        uint8_t command;
        std::string data;
        int code;
        int status;
        std::string reply;
    };
    const std::string tddWritten = unhex("11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 10 20 30 01 02 7c");
    const std::string ltagWritten = "GATEWAY LONG TAG WRITTEN BY PC  ";
    std::string cmd48(25, '\0');
    cmd48[11] = 1;
    const std::string cmd84Own =
        unhex("00 00 00 00 00 f9 f9 82 01 02 03 07") + "LONG TAG" + std::string(24, '\0') + unhex("01 04 00 f9");
    const std::string cmd84Dev0 = unhex("00 01 00 00 00 e0 e0 a5 12 34 56 07") + "LONG TAG OF DEVICE" +
                                  std::string(14, '\0') + unhex("03 41 00 77");
    // Below HART 5 the message stands for the long tag; below 7 the profile is 1 and
    // the manufacturer comes from the device type.
    const std::string cmd84Dev1 = unhex("00 02 00 00 00 2a 2a 07 12 34 56 04") + "MESSAGE OF DEVICE" +
                                  std::string(15, '\0') + unhex("03 01 00 2a");
    const Case cases[] = {
        {8, "", 0, 0, std::string(4, '\xfa')},
        {12, "", 0, 0, packed("HART IP GATEWAY DEFAULT MESSAGE ", 32)},
        {13, "", 0, 0, packed("KV3 PLUS", 8) + packed("HART IP GATEWAY ", 16) + std::string(3, '\0')},
        {18, tddWritten.substr(0, 20), 5, 0, ""},  // one byte short: nothing stored
        {13, "", 0, 0, packed("KV3 PLUS", 8) + packed("HART IP GATEWAY ", 16) + std::string(3, '\0')},
        {18, tddWritten, 0, 0, tddWritten},
        {13, "", 0, 0, tddWritten},
        {20, "", 0, 0, std::string(32, '\0')},
        {22, ltagWritten.substr(0, 31), 5, 0, ""},
        {22, ltagWritten, 0, 0, ltagWritten},
        {20, "", 0, 0, ltagWritten},
        {48, "", 0, 0, cmd48},
        {74, "", 0, 0, unhex("01 01 0f 00 03 02 01 02")},  // two devices and the gateway; master address 1
        {84, unhex("00 00"), 0, 0, cmd84Own},
        {84, unhex("00 01"), 0, 0x40, cmd84Dev0},  // response code and status from DEVSTAT
        {84, unhex("00 02"), 0, 0x41, cmd84Dev1},
        {84, unhex("00 03"), 2, 0, ""},  // no such device
        {84, unhex("00"), 5, 0, ""},
        {3, "", 64, 0, ""},
        {77, "", 5, 0, ""},
    };
    for (const Case& k : cases) {
        const auto r = c.command(k.command, k.data);
        ASSERT_TRUE(r) << int(k.command);
        EXPECT_TRUE(r->checkOk) << int(k.command);
        EXPECT_EQ(r->command, k.command);
        EXPECT_EQ(r->code, k.code) << int(k.command) << " " << hex(k.data);
        EXPECT_EQ(r->status, k.status) << int(k.command) << " " << hex(k.data);
        EXPECT_EQ(hex(r->data), hex(k.reply)) << int(k.command) << " " << hex(k.data);
    }
    expectDecoded(c.packets());

    // A frame whose byte count runs past the message: too few data bytes.
    std::string cut = frame(18, tddWritten);
    cut.resize(10);
    const auto r = hartReply(c.exchange(pdu(cut)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 5);
    // One that ends before its byte count cannot be answered at all.
    ASSERT_TRUE(c.send(pdu(cut.substr(0, 3))));
    EXPECT_FALSE(c.receive(300));
}

// The test plays the data link: it takes the request from httxq0 (what was delivered
// before goes with the taking), reports it sent and delivers replies into htrxq0,
// other commands' among them.
TEST_F(HartipTest, PassThroughKeepsTheMasterContract)
{
    DeviceTags offline;
    offline.longAddress = {0x21, 0x01, 0x02, 0x03, 0x04};
    offline.online = 0;
    makeTags({DeviceTags{}, offline});
    standInLoop();
    Queue* tx = standIns_[1].get();
    Queue* rx = standIns_[0].get();
    EventFlags* events = events_.get();
    Client c(SOCK_DGRAM, startUdp());
    ASSERT_EQ(byteAt(c.exchange(initiate(0)), 3), 0);

    // Devices not on line or not in the table are dead at once, the loop untouched.
    for (const auto& address : {offline.longAddress, std::vector<int>{0x22, 9, 9, 9, 9}}) {
        const auto r = c.command(77, command77(0, std::vector<uint8_t>(address.begin(), address.end())),
                                 kGatewayAddress);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, 35);
    }
    EXPECT_EQ(tx->count(), 0) << "nothing queued";

    const uint8_t own = isPrimaryMaster() ? 0x80 : 0x00;
    auto deliver = [&](uint8_t command, const std::vector<uint8_t>& data) {
        const std::vector<uint8_t> bytes = simReply(data, command);
        deliverFrame(rx, bytes);
        return std::string(bytes.begin(), bytes.end());
    };
    auto isSet = [&](uint32_t bit) {
        uint32_t actual = 0;
        events->get(bit, EventFlags::GET_ALL, &actual, 0);
        return (actual & bit) != 0;
    };

    // A new transaction: the request goes out and is answered "running" at once,
    // before the test, as data link, has reported it sent; the pass-through then
    // takes the report.
    const std::string request = command77(0, simAddress(), 7);
    Msg taken;
    auto sent = [&] {
        events->set(16, EventFlags::SET_OR);
        return testsupport::waitUntil([&] { return !isSet(16); }, kReplyWithinMs);
    };
    auto begin = [&](std::string* wire, const std::function<void()>& beforeSent = {}) {
        if (!c.send(pdu(frame(77, request, kGatewayAddress))))
            return -1;
        if (tx->rx(&taken, 5000) != 0)
            return -2;
        if (wire)
            *wire = std::string(reinterpret_cast<const char*>(taken.getBufPtr()), taken.getBufLen());
        if (beforeSent)
            beforeSent();
        const auto r = hartReply(c.receive().value_or(""));
        if (!sent())
            return -4;
        return r ? int(r->code) : -3;
    };
    auto poll = [&] {
        const auto r = c.command(77, request, kGatewayAddress);
        return r ? int(r->code) : -3;
    };
    // Asked again while the answer is "running": the code once it is another.
    auto told = [&] {
        int code = -3;
        testsupport::waitUntil(
            [&] {
                code = poll();
                return code != 34;
            },
            kReplyWithinMs);
        return code;
    };
    // What was delivered has been taken.
    auto consumed = [&] { return testsupport::waitUntil([&] { return rx->count() == 0; }, kReplyWithinMs); };

    // Leftovers of an earlier transaction, a reply and both events, are gone before
    // the request is queued.
    deliver(0, {0, 0, 0xEE});
    events->set(16 | 4, EventFlags::SET_OR);
    std::string wire;
    EXPECT_EQ(begin(&wire,
                    [&] {
                        EXPECT_FALSE(isSet(16));
                        EXPECT_FALSE(isSet(4));
                        EXPECT_EQ(rx->count(), 0);
                    }),
              34);

    // The request as it goes on the wire: its preambles, the gateway's master role,
    // a check byte of its own.
    std::vector<uint8_t> address = simAddress();
    address[0] |= own;
    EXPECT_EQ(hex(wire), hex(std::string(7, '\xff') + frame(0, "", address)));

    EXPECT_EQ(poll(), 34) << "no reply yet";
    deliver(1, {0, 0, 0xEE});
    EXPECT_TRUE(consumed());
    EXPECT_EQ(poll(), 34) << "a reply to another command is not this one's";
    // The device's reply comes back after card and channel, without its check byte.
    events->set(4, EventFlags::SET_OR);
    std::string reply = deliver(0, {0, 0x10, 0xFE, 0xE0, 0xA5});
    auto r = passThrough(c, request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0);
    reply.pop_back();
    EXPECT_EQ(hex(r->data), hex(std::string(2, '\0') + reply));
    EXPECT_FALSE(isSet(4)) << "the frame-start event is consumed";

    // The device's reply, its frame begun after the request was taken, delivered
    // before the worker has seen the request leave (a worker held back on a busy
    // machine): it is this request's reply, not a leftover of an earlier one.
    std::string early;
    EXPECT_EQ(begin(nullptr,
                    [&] {
                        events->set(4, EventFlags::SET_OR);
                        early = deliver(0, {0, 0x10, 0xFE, 0xE0, 0xA6});
                    }),
              34);
    r = passThrough(c, request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0);
    early.pop_back();
    EXPECT_EQ(hex(r->data), hex(std::string(2, '\0') + early));

    // The device's delayed-response codes: 33 sends the request again, 32 and 34 to
    // 36 end the transaction with the device's code.
    EXPECT_EQ(begin(nullptr), 34);
    deliver(0, {33, 0});
    EXPECT_EQ(told(), 33);
    ASSERT_EQ(tx->rx(&taken, 5000), 0) << "asked again";
    ASSERT_TRUE(sent());
    deliver(0, {36, 0});
    EXPECT_EQ(told(), 36);

    // A reply too long for command 77's byte count ends as dead, not cut short.
    EXPECT_EQ(begin(nullptr), 34);
    std::vector<uint8_t> big(252, 0x55);
    big[0] = 0;
    deliver(0, big);
    EXPECT_EQ(told(), 35);

    // Each transaction gave the mutex back.
    Mutex* mutex = mutex_.get();
    EXPECT_EQ(mutex->get(), 0);
    mutex->put();
    expectDecoded(c.packets());
}

TEST_F(HartipTest, PassThroughToTheLoopDevice)
{
    makeTags({DeviceTags{}});
    startLoop("hartprot -m");
    Client c(SOCK_DGRAM, startUdp());
    ASSERT_EQ(byteAt(c.exchange(initiate(0)), 3), 0);

    // The device's own answer, as the simulator gives it to the gateway's request.
    const hartsim::Frame asked = simRequest(13);
    hartsim::Device twin{hartsim::DeviceDescription{}};
    std::vector<uint8_t> expected = hartsim::encode(twin.answer(asked), 0);
    expected.pop_back();

    for (const auto& outer : {kGatewayAddress, std::vector<uint8_t>{0x80}}) {
        const auto r = passThrough(c, command77(13, simAddress()), nullptr, outer);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, 0);
        EXPECT_EQ(r->delimiter, outer.size() == 5 ? 0x86 : 0x06);
        EXPECT_EQ(hex(r->data), hex(std::string(2, '\0') + std::string(expected.begin(), expected.end())));
    }

    // A device that answers with delayed responses is asked again until it answers.
    sim_->inject(hartsim::Fault{hartsim::Fault::DELAYED, 2, 0});
    std::vector<int> codes;
    const auto r = passThrough(c, command77(13, simAddress()), &codes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 33), codes.end());
    EXPECT_EQ(sim_->stats().requests, 2 + 3);
    expectDecoded(c.packets());
}

// The other master gives up a request while it is on the line (100 preambles, a
// second there): a pass-through of the same command to the same device, queued
// then, gets its own request's reply, not the answer to the request given up. The
// device's value is a step further in it.
TEST_F(HartipTest, APassThroughAfterARequestGivenUpOnTheLineGetsItsOwnReply)
{
    makeTags({DeviceTags{}});
    startLoop("hartprot -m");
    Client c(SOCK_DGRAM, startUdp());
    ASSERT_EQ(byteAt(c.exchange(initiate(0)), 3), 0);

    const hartsim::Frame asked = simRequest(1);
    hartsim::Device twin{hartsim::DeviceDescription{}};
    (void)twin.answer(asked);  // the request given up
    std::vector<uint8_t> own = hartsim::encode(twin.answer(asked), 0);
    own.pop_back();

    Mutex* mutex = Mutex::findObject("htmutex0");
    Queue* tx = Queue::findObject("httxq0");
    ASSERT_TRUE(mutex && tx);
    mutex->get();
    const std::vector<uint8_t> bytes = hartsim::encode(asked, 100);
    Msg m(Msg::MSG_BUFFER);
    m.putBuf(bytes.data(), static_cast<uint32_t>(bytes.size()));
    tx->tx(&m);
    const bool taken = tx->waitEmpty(10000);
    // The client's pass-through waits for the loop, which the other master then
    // leaves without waiting for its request's report.
    const auto waiting = c.command(77, command77(1, simAddress()));
    mutex->put();
    ASSERT_TRUE(taken) << "the data link did not take the request";
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->code, 34);

    const auto r = passThrough(c, command77(1, simAddress()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0);
    EXPECT_EQ(hex(r->data), hex(std::string(2, '\0') + std::string(own.begin(), own.end())));
    EXPECT_EQ(sim_->stats().requests, 2);
}

TEST_F(HartipTest, SilentDeviceAndSilentClient)
{
    makeTags({DeviceTags{}});
    startLoop("hartprot -m");
    sim_->inject(hartsim::Fault{hartsim::Fault::SILENCE, 0, 0});
    Client c(SOCK_DGRAM, startUdp());
    ASSERT_EQ(byteAt(c.exchange(initiate(0)), 3), 0);
    Mutex* mutex = Mutex::findObject("htmutex0");
    ASSERT_NE(mutex, nullptr);
    auto mutexComesBack = [mutex] {
        std::atomic<bool> got{false};
        std::thread taker([&] {
            mutex->get();
            got = true;
            mutex->put();
        });
        for (int i = 0; i < 1500 && !got; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool back = got;
        if (!back)
            ADD_FAILURE() << "the transaction mutex is still held";
        taker.join();
        return back;
    };

    // A client that goes quiet in a transaction gives the loop back after 5 s, also
    // while another client keeps talking (the device's silence would take longer).
    const std::string request = command77(0, simAddress());
    EXPECT_EQ(c.command(77, request, kGatewayAddress)->code, 34);
    std::atomic<bool> chatting{true};
    std::thread chatter([&] {
        Client other(SOCK_DGRAM, udpPort_);
        while (chatting) {
            other.exchange(message(0, 2, ""));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    EXPECT_TRUE(mutexComesBack());
    chatting = false;
    chatter.join();

    // A device that stays silent is dead after the response wait, and off line.
    hartipSetResponseWait(app::hartip::responseWaitMs);
    std::optional<Reply> r;
    for (int i = 0; i < 100; ++i) {
        r = c.command(77, request, kGatewayAddress);
        if (!r || r->code != 34)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 35);
    EXPECT_EQ(element(online_[0], 0), 0);
    EXPECT_TRUE(mutexComesBack());
}

// A pass-through holds the loop for the device's transaction at most, whatever its
// client sends meanwhile, over UDP and TCP: another master gets the loop while the
// client keeps its session alive or asks other commands, the device that did not
// answer is off line, the log says why, and the client's next command 77 is
// answered 35.
TEST_F(HartipTest, PassThroughHoldsTheLoopForItsLifeAtMost)
{
    makeTags({DeviceTags{}});
    startLoop("hartprot -m");
    sim_->inject(hartsim::Fault{hartsim::Fault::SILENCE, 0, 0});
    hartipSetResponseWait(app::hartip::responseWaitMs);
    Client udp(SOCK_DGRAM, startUdp());
    ASSERT_EQ(initiated(udp.exchange(initiate(0))), 0);  // clears the start wait for TCP
    auto tcp = connectTcp();
    ASSERT_EQ(initiated(tcp->exchange(initiate(0))), 0);
    Mutex* mutex = Mutex::findObject("htmutex0");
    ASSERT_NE(mutex, nullptr);
    const std::string request = command77(0, simAddress());

    struct Case {
        const char* name;
        Client* client;
        std::string meanwhile;
    };
    const Case cases[] = {{"UDP, keep-alives", &udp, message(0, 2, "")},
                          {"TCP, command 0", tcp.get(), pdu(frame(0, ""))}};
    for (const Case& k : cases) {
        const int asked = sim_->stats().requests;
        ASSERT_EQ(k.client->command(77, request, kGatewayAddress).value_or(Reply{}).code, 34) << k.name;
        // The pass-through holds the loop: its request is on the line.
        ASSERT_TRUE(sim_->waitForRequests(asked + 1, static_cast<int>(kReplyWithinMs))) << k.name;
        std::atomic<bool> got{false};
        std::thread other([&] {
            mutex->get();
            got = true;
            mutex->put();
        });
        for (int i = 0; i < 150 && !got; ++i) {
            EXPECT_EQ(byteAt(k.client->exchange(k.meanwhile), 1), 1) << k.name;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(got) << k.name << ": the loop is still held";
        if (!got)
            k.client->exchange(message(0, 1, ""));  // the close lets the other master in
        other.join();
        EXPECT_EQ(k.client->command(77, request, kGatewayAddress).value_or(Reply{}).code, 35) << k.name;
        EXPECT_EQ(element(online_[0], 0), 0) << k.name;
        online_[0]->writeValue(1, 0, false, false);
    }
    testsupport::waitUntil([&] { return logged("hartip: Command 77 dead: no reply from the device") >= 2; });
    EXPECT_EQ(logged("hartip: Command 77 dead: no reply from the device"), 2);
}

TEST_F(HartipTest, UdpClientsAreServedInTurn)
{
    makeTags({DeviceTags{}});
    standInLoop();
    const uint16_t port = startUdp();

    // A client that opens a session for 24.8 days and goes away shuts nobody out.
    {
        Client gone(SOCK_DGRAM, port);
        ASSERT_EQ(byteAt(gone.exchange(initiate(0x7FFFFFFF)), 3), 0);
    }
    Client a(SOCK_DGRAM, port);
    Client b(SOCK_DGRAM, port);
    const std::string initiated = b.exchange(initiate(0));
    EXPECT_EQ(hex(initiated.substr(0, 4)), "01 01 00 00");
    ASSERT_EQ(byteAt(a.exchange(initiate(0)), 3), 0);

    // Each request is answered to its own sender, in turn.
    for (uint16_t sequence = 1; sequence <= 3; ++sequence) {
        for (Client* c : {&a, &b}) {
            const uint16_t own = static_cast<uint16_t>(sequence * 2 + (c == &b));
            const std::string answer = c->exchange(pdu(frame(13, ""), own));
            const auto r = hartReply(answer);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->command, 13);
            EXPECT_EQ((byteAt(answer, 4) << 8) | byteAt(answer, 5), own);
        }
    }
    EXPECT_EQ(byteAt(b.exchange(message(0, 2, "")), 1), 1);
    EXPECT_FALSE(a.receive(200)) << "no answer went astray";
    EXPECT_FALSE(b.receive(0));
}

// The test plays the data link, as in PassThroughKeepsTheMasterContract.
TEST_F(HartipTest, PassThroughRepliesReachOnlyTheAsker)
{
    makeTags({DeviceTags{}});
    standInLoop();
    const uint16_t port = startUdp();
    Client asker(SOCK_DGRAM, port);
    Client other(SOCK_DGRAM, port);
    ASSERT_EQ(byteAt(asker.exchange(initiate(0)), 3), 0);
    ASSERT_EQ(byteAt(other.exchange(initiate(0)), 3), 0);

    Queue* tx = standIns_[1].get();
    Queue* rx = standIns_[0].get();
    const std::string request = command77(0, simAddress());
    auto begin77 = [&](Client& c) {
        if (!c.send(pdu(frame(77, request, kGatewayAddress))))
            return -1;
        Msg taken;
        if (tx->rx(&taken, 5000) != 0)
            return -2;  // nothing went to the loop
        const auto reply = hartReply(c.receive().value_or(""));
        // The request is reported sent, and the pass-through takes the report.
        events_->set(16, EventFlags::SET_OR);
        if (!testsupport::waitUntil(
                [&] {
                    uint32_t actual = 0;
                    events_->get(16, EventFlags::GET_ALL, &actual, 0);
                    return (actual & 16) == 0;
                },
                kReplyWithinMs))
            return -4;
        return reply ? int(reply->code) : -3;
    };
    auto deliver = [&](const std::vector<uint8_t>& data) { deliverFrame(rx, simReply(data)); };

    // While the asker's transaction runs, the command 77 of another port of its host
    // meets a conflict and leaves it alone; its other commands are served.
    ASSERT_EQ(begin77(asker), 34);
    deliver({0, 0, 0xEE});
    auto r = other.command(77, request, kGatewayAddress);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 36);
    EXPECT_EQ(tx->count(), 0);
    r = other.command(13);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, 13);
    r = passThrough(asker, request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0);
    EXPECT_EQ(byteAt(r->data, r->data.size() - 1), 0xEE) << "the device's reply, to the asker";
    EXPECT_FALSE(other.receive(200));

    // Another client's close or empty datagram leaves the transaction running; the
    // asker's close ends it, and its late reply is never given to the next asker.
    ASSERT_EQ(begin77(asker), 34);
    ASSERT_TRUE(other.send(""));
    EXPECT_EQ(byteAt(other.exchange(message(0, 1, "")), 1), 1);
    ASSERT_EQ(byteAt(asker.exchange(initiate(0)), 3), 0);
    r = asker.command(77, request, kGatewayAddress);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 34) << "still the asker's";
    EXPECT_EQ(byteAt(asker.exchange(message(0, 1, "")), 1), 1);
    ASSERT_EQ(byteAt(other.exchange(initiate(0)), 3), 0);
    deliver({0, 0, 0xEE});
    EXPECT_EQ(begin77(other), 34);
    EXPECT_EQ(rx->count(), 0) << "the closed transaction's reply is dropped";
    EXPECT_FALSE(asker.receive(200));
}

// The test plays the data link and a driver that always wants the loop. A UDP and
// a TCP client run pass-throughs back to back; the reply to each is delivered only
// once the driver waits for the loop, and the pass-through has had the loop for a
// while. Each pass-through is then followed by the driver's turn, and the next
// pass-through's request comes only after the loop has been the driver's for three
// times as long as the one before had it: from the request to the reply at least.
TEST_F(HartipTest, PassThroughsLeaveTheDriverThreeTimesTheirTimeOnTheLoop)
{
    makeTags({DeviceTags{}});
    standInLoop();
    hartipSetDriverShare(app::hartip::driverShareFactor);
    Queue* tx = standIns_[1].get();
    Queue* rx = standIns_[0].get();
    Mutex* loop = mutex_.get();
    Client udp(SOCK_DGRAM, startUdp());
    ASSERT_EQ(initiated(udp.exchange(initiate(0))), 0);
    auto tcp = connectTcp();
    ASSERT_EQ(initiated(tcp->exchange(initiate(0))), 0);

    using Clock = std::chrono::steady_clock;
    struct PassThrough {
        Clock::time_point request, reply;
    };
    std::mutex turnsMutex;
    std::string turns;  // D: the driver's turn, P: a pass-through's
    std::vector<PassThrough> passThroughs;
    auto turn = [&](char who) {
        std::lock_guard lock(turnsMutex);
        turns += who;
    };
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        while (!stop) {
            loop->get();
            turn('D');
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            loop->put();
        }
    });
    std::thread dataLink([&] {
        Msg request;
        while (!stop) {
            if (tx->rx(&request, 100) != 0)
                continue;
            const Clock::time_point taken = Clock::now();
            turn('P');
            events_->set(16, EventFlags::SET_OR);
            // The reply comes once the request is known to have left (16 taken), once
            // the driver waits for the loop (the second ticket is the driver's, as
            // the pass-through holds the loop) and 50 ms after the request.
            auto waiting = [&] {
                uint32_t actual = 0;
                events_->get(16, EventFlags::GET_ALL, &actual, 0);
                return (actual & 16) != 0 || loop->tickets() < 2 ||
                       Clock::now() < taken + std::chrono::milliseconds(50);
            };
            while (!stop && waiting())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            {
                std::lock_guard lock(turnsMutex);
                passThroughs.push_back({taken, Clock::now()});
            }
            deliverFrame(rx, simReply({0, 0, 0xEE}));
        }
    });

    constexpr int kRounds = 4;
    std::atomic<int> replied{0};
    auto client = [&](Client& c) {
        const std::string request = command77(0, simAddress());
        for (int i = 0; i < kRounds; ++i) {
            // Asked again while the answer is "running", however long a loaded
            // machine keeps the loop's share from it.
            std::optional<Reply> r;
            for (int k = 0; k < 3000 && (!r || r->code == 34); ++k) {
                if (k > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                r = c.command(77, request, kGatewayAddress);
            }
            replied += r && r->code == 0;
        }
    };
    std::thread udpClient([&] { client(udp); });
    client(*tcp);
    udpClient.join();
    stop = true;
    driver.join();
    dataLink.join();

    EXPECT_EQ(replied, 2 * kRounds);
    const std::string seen = turns.substr(0, turns.rfind('P') + 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 'P'), 2 * kRounds) << seen;
    EXPECT_EQ(seen.find("PP"), std::string::npos) << seen;
    ASSERT_EQ(passThroughs.size(), static_cast<size_t>(2 * kRounds));
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    for (size_t i = 1; i < passThroughs.size(); ++i) {
        const PassThrough& before = passThroughs[i - 1];
        const Clock::duration held = before.reply - before.request;
        EXPECT_GE(passThroughs[i].request - before.reply, held * app::hartip::driverShareFactor)
            << "pass-through " << i << " came " << ms(passThroughs[i].request - before.reply)
            << " ms after the one before, which had the loop for " << ms(held) << " ms";
    }
}

// A master sends at most 20 preambles: a command 77 asking for more is answered 2
// (invalid selection) and nothing goes to the loop, in a long or a short outer
// frame; 20 still go out.
TEST_F(HartipTest, PassThroughPreamblesAreBounded)
{
    makeTags({DeviceTags{}});
    standInLoop();
    Queue* tx = standIns_[1].get();
    Client c(SOCK_DGRAM, startUdp());
    ASSERT_EQ(byteAt(c.exchange(initiate(0)), 3), 0);

    struct Case {
        const char* name;
        std::string frame;
    };
    const Case cases[] = {
        {"21 preambles", frame(77, command77(0, simAddress(), 21), kGatewayAddress)},
        {"255 preambles", frame(77, command77(0, simAddress(), 255), kGatewayAddress)},
        {"255 preambles, short outer frame", unhex("02 80 4d 0b 00 00 ff 82 a0 a5 12 34 56 03 00 cf")},
    };
    for (const Case& k : cases) {
        const auto r = hartReply(c.exchange(pdu(k.frame)));
        ASSERT_TRUE(r) << k.name;
        EXPECT_EQ(r->code, 2) << k.name;
        EXPECT_EQ(r->data, "") << k.name;
        EXPECT_EQ(tx->count(), 0) << k.name << ": sent to the loop";
    }

    ASSERT_TRUE(c.send(pdu(frame(77, command77(0, simAddress(), 20), kGatewayAddress))));
    Msg taken;
    ASSERT_EQ(tx->rx(&taken, 5000), 0) << "20 preambles go out";
    const std::string wire(reinterpret_cast<const char*>(taken.getBufPtr()), taken.getBufLen());
    EXPECT_EQ(wire.find_first_not_of('\xff'), 20u) << hex(wire);
    events_->set(16, EventFlags::SET_OR);
    const auto r = hartReply(c.receive().value_or(""));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 34);
}

// A long request takes more than 2 s on the line at 1200 baud (20 preambles and 240
// data bytes: 2.5 s), and the data link reports it sent once its last byte has
// left. It is answered with the device's reply, as the device got it, under the
// loop's own limits.
TEST_F(HartipTest, LongRequestIsToldTheDevicesReply)
{
    makeTags({DeviceTags{}});
    startLoop("hartprot -m");
    hartipSetResponseWait(app::hartip::responseWaitMs);
    Client c(SOCK_DGRAM, startUdp());
    ASSERT_EQ(initiated(c.exchange(initiate(0))), 0);

    const auto r = passThrough(c, command77(17, simAddress(), 20, std::string(240, 'A')));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0) << "the device answered";
    EXPECT_EQ(byteAt(r->data, 2), 0x86) << "the device's reply frame";
    EXPECT_EQ(byteAt(r->data, 8), 17);
    const hartsim::Simulator::Stats stats = sim_->stats();
    EXPECT_EQ(stats.requests, 1);
    EXPECT_EQ(stats.lastRequest.size(), 20u + 8 + 240 + 1) << "the whole request reached the device";
    EXPECT_EQ(logged("hartip: Command 77 dead"), 0);
    EXPECT_EQ(element(online_[0], 0), 1);
}

// The test plays the data link. A long reply comes whole 2.2 s after its beginning
// (230 data bytes at 1200 baud): it is told, not taken for no reply.
TEST_F(HartipTest, LongReplyIsTold)
{
    makeTags({DeviceTags{}});
    standInLoop();
    hartipSetResponseWait(app::hartip::responseWaitMs);
    Queue* tx = standIns_[1].get();
    Queue* rx = standIns_[0].get();
    Client c(SOCK_DGRAM, startUdp());
    ASSERT_EQ(initiated(c.exchange(initiate(0))), 0);

    const std::string request = command77(0, simAddress());
    ASSERT_TRUE(c.send(pdu(frame(77, request, kGatewayAddress))));
    Msg taken;
    ASSERT_EQ(tx->rx(&taken, 5000), 0);
    events_->set(16 | 4, EventFlags::SET_OR);  // sent, and the reply has begun
    ASSERT_EQ(hartReply(c.receive().value_or("")).value_or(Reply{}).code, 34);

    std::vector<uint8_t> data(230, 0x5A);
    data[0] = 0;
    std::vector<uint8_t> bytes = simReply(data);
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    deliverFrame(rx, bytes);

    const auto r = passThrough(c, request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0);
    bytes.pop_back();
    EXPECT_EQ(hex(r->data), hex(std::string(2, '\0') + std::string(bytes.begin(), bytes.end())));
    EXPECT_EQ(logged("hartip: Command 77 dead"), 0);
}

// The test plays the data link, which takes the request only once the loop is free,
// 3 s after it was queued, and reports it sent 3.5 s later. The request has its time
// to leave from its taking: its reply is told, not the request taken for one that
// did not leave.
TEST_F(HartipTest, ARequestTakenLateHasItsTimeToLeaveFromItsTaking)
{
    makeTags({DeviceTags{}});
    standInLoop();
    hartipSetResponseWait(5000);
    Queue* tx = standIns_[1].get();
    Queue* rx = standIns_[0].get();
    Client c(SOCK_DGRAM, startUdp());
    ASSERT_EQ(initiated(c.exchange(initiate(0))), 0);

    std::vector<uint8_t> bytes = simReply({0, 0, 0x11});
    std::thread link([&] {
        if (!testsupport::waitUntil([&] { return tx->count() > 0; }))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        Msg request;
        if (tx->rx(&request, 0) != 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        events_->set(4, EventFlags::SET_OR);
        deliverFrame(rx, bytes);
        events_->set(16, EventFlags::SET_OR);
    });
    const auto r = passThrough(c, command77(0, simAddress()));
    link.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0);
    bytes.pop_back();
    EXPECT_EQ(hex(r->data), hex(std::string(2, '\0') + std::string(bytes.begin(), bytes.end())));
    EXPECT_EQ(logged("hartip: Command 77 dead"), 0);
}

// A command 77 whose transmit preambles its device could not read goes on the loop
// with as many as the HART master driver sends that device (at least the driver's 5
// before it has sent any): the device answers and stays on line. A larger count
// goes as asked.
TEST_F(HartipTest, PassThroughPreamblesAreRaisedToTheDrivers)
{
    makeTags({DeviceTags{}});
    startLoop("hartprot -m");
    hartipSetResponseWait(app::hartip::responseWaitMs);
    Client c(SOCK_DGRAM, startUdp());
    ASSERT_EQ(initiated(c.exchange(initiate(0))), 0);

    struct Case {
        int driverSent;  // 0: the driver has sent the device nothing
        int asked;
        int onTheLine;
    };
    const Case cases[] = {{0, 0, 5}, {0, 1, 5}, {0, 3, 5}, {9, 0, 9}, {9, 1, 9}, {9, 8, 9}, {9, 12, 12}, {25, 20, 25}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.asked << " asked, the driver sends " << k.driverSent);
        app::hartdrv::notePreamblesSent(app::hart::loopNumber, 0, k.driverSent);
        const auto r = passThrough(c, command77(0, simAddress(), k.asked));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, 0) << "the device answered";
        EXPECT_EQ(sim_->stats().lastRequestPreambles, k.onTheLine);
        EXPECT_EQ(element(online_[0], 0), 1);
    }
    EXPECT_EQ(logged("hartip: Command 77 dead"), 0);
}

// No datagram takes the UDP instance down or costs anyone but its sender: a reply
// that cannot be sent (to port 0, to an address nothing routes to) is that one
// reply's loss, and so is the error a peer's ICMP message leaves on the socket (of
// an instance whose socket asks for such errors). A session beside them is answered
// throughout and keeps its place. The first lost reply is logged at once, the
// others together, at the end at the latest.
TEST_F(HartipTest, NoPeerEndsTheUdpInstance)
{
    testsupport::PrivateNetwork network;
    if (!network.ready())
        KV3_SKIP(network.error());
    makeTags({DeviceTags{}});
    standInLoop();

    // A port nobody listens on: a reply to it comes back as port unreachable.
    uint16_t closedPort = 0;
    close(boundSocket(SOCK_DGRAM, closedPort));
    struct Case {
        const char* what;
        const char* from;
        uint16_t fromPort;
        int datagrams;
        std::string firstLine;  // "" for none
        std::string lastLine;
    };
    const Case cases[] = {
        {"keep-alives from port 0", "127.0.0.1", 0, 20,
         "hartip: Reply to 127.0.0.1 port 0 not sent: Invalid argument",
         "hartip: 19 replies not sent, the last to 127.0.0.1 port 0: Invalid argument"},
        {"a keep-alive from an address nothing routes to", "192.0.2.1", 5094, 1,
         "hartip: Reply to 192.0.2.1 port 5094 not sent: Network is unreachable", ""},
        {"a keep-alive from a port nobody listens on", "127.0.0.1", closedPort, 1, "", ""},
    };
    uint16_t sequence = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int socket = -1;
        const uint16_t port = startUdp(&socket);
        const int on = 1;
        ASSERT_EQ(setsockopt(socket, SOL_IP, IP_RECVERR, &on, sizeof on), 0);
        Client c(SOCK_DGRAM, port);
        ASSERT_EQ(initiated(c.exchange(initiate(300000))), 0);
        for (int i = 0; i < k.datagrams; ++i)
            ASSERT_EQ(testsupport::sendRawUdp(k.from, k.fromPort, "127.0.0.1", port, message(0, 2, "", ++sequence)),
                      "");
        for (int i = 0; i < 3; ++i) {
            const std::string kept = c.exchange(message(0, 2, "", ++sequence));
            EXPECT_EQ(byteAt(kept, 1), 1) << "the session's keep-alive answered";
            EXPECT_EQ(byteAt(kept, 5), sequence & 0xFF);
        }
        const auto r = c.command(0);
        EXPECT_TRUE(r && r->code == 0) << "the session stays";
        if (!k.firstLine.empty()) {
            EXPECT_EQ(logged(k.firstLine), 1);
        }
    }
    EXPECT_EQ(terminated(), 0);
    stopServers();
    for (const Case& k : cases) {
        if (!k.lastLine.empty()) {
            EXPECT_EQ(logged(k.lastLine), 1) << k.what;
        }
    }
    int told = 0;
    for (const std::string& t : log_->texts())
        told += t.find(" not sent") != std::string::npos;
    EXPECT_EQ(told, 3) << "no more lines";
}

TEST_F(HartipTest, InactivityEndsTheSession)
{
    makeTags({DeviceTags{}});
    standInLoop();
    const uint16_t port = startUdp();
    Client udp(SOCK_DGRAM, port);
    ASSERT_EQ(byteAt(udp.exchange(initiate(0)), 3), 0);  // clears the start wait for TCP
    ASSERT_EQ(byteAt(udp.exchange(message(0, 1, "")), 1), 1);
    auto tcp = connectTcp();
    const std::string cmd0 = pdu(frame(0, ""));

    for (Client* c : {&udp, tcp.get()}) {
        // The deferral below must be set while the session runs: its time is long
        // beside any wait for the CPU on a busy machine.
        ASSERT_EQ(byteAt(c->exchange(initiate(2000)), 3), 0);
        // Element 1 of SYS:DEFERDELAY goes back to 0 when the session times out.
        defer_->writeValue(7, 1, false, false);
        for (int i = 0; i < 1000 && element(defer_, 1) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(element(defer_, 1), 0);
        EXPECT_EQ(byteAt(c->exchange(cmd0), 1), 15) << "the session is over; the connection stays";
        ASSERT_EQ(byteAt(c->exchange(initiate(60000)), 3), 0);
        EXPECT_EQ(byteAt(c->exchange(cmd0), 1), 1) << "a new session on the same connection answers";
    }
    tcp->closeNow();
}

// A UDP session is its sender's: another sender's close, empty datagram, initiate
// or short inactivity time leave it alone, and each session ends by its own close
// or silence, whatever the others send meanwhile.
TEST_F(HartipTest, UdpSessionsBelongToTheirSenders)
{
    makeTags({DeviceTags{}});
    standInLoop();
    const uint16_t port = startUdp();
    Client a(SOCK_DGRAM, port);
    Client b(SOCK_DGRAM, port);
    auto served = [](Client& c) { return byteAt(c.exchange(pdu(frame(0, ""))), 1) == 1; };
    auto quiet = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    ASSERT_EQ(byteAt(a.exchange(initiate(60000)), 3), 0);
    ASSERT_TRUE(served(a));

    EXPECT_EQ(byteAt(b.exchange(message(0, 1, "")), 1), 1);
    EXPECT_TRUE(served(a)) << "a close from a sender without a session";
    ASSERT_TRUE(b.send(""));
    EXPECT_TRUE(served(a)) << "another sender's empty datagram";
    ASSERT_EQ(byteAt(b.exchange(initiate(1)), 3), 0);
    quiet(200);
    EXPECT_TRUE(served(a)) << "another sender's session of 1 ms";
    EXPECT_FALSE(served(b)) << "which has ended by its own silence";
    ASSERT_EQ(byteAt(b.exchange(initiate(60000)), 3), 0);
    EXPECT_EQ(byteAt(b.exchange(message(0, 1, "")), 1), 1);
    EXPECT_TRUE(served(a)) << "another sender's close of its own session";
    EXPECT_FALSE(served(b));

    // A falls silent for its 300 ms while B talks on; B's session stays.
    ASSERT_EQ(byteAt(a.exchange(initiate(300)), 3), 0);
    ASSERT_EQ(byteAt(b.exchange(initiate(60000)), 3), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(served(b));
        quiet(50);
    }
    EXPECT_FALSE(served(a)) << "A's session ended by its own silence";
    EXPECT_TRUE(served(b));
    ASSERT_EQ(byteAt(a.exchange(initiate(60000)), 3), 0);
    EXPECT_EQ(byteAt(a.exchange(message(0, 1, "")), 1), 1);
    EXPECT_FALSE(served(a)) << "A's session ended by its own close";
    EXPECT_TRUE(served(b));
}

// The UDP sessions fill a table of their own. A sender that never initiated takes
// no place; when the table is full a new port of the one host holding it takes the
// place of that host's session quiet the longest, and so does a client of another
// host, which keeps its place while the flood goes on.
TEST_F(HartipTest, UdpSessionPlacesAreSharedBetweenHosts)
{
    makeTags({DeviceTags{}});
    standInLoop();
    const uint16_t port = startUdp();
    const std::string cmd0 = pdu(frame(0, ""));
    auto served = [&cmd0](Client& c) { return byteAt(c.exchange(cmd0), 1) == 1; };
    constexpr int kFlood = hartip::UdpSessions::capacity + 8;
    std::vector<std::unique_ptr<Client>> flood;
    for (int i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<Client>(SOCK_DGRAM, port));
        ASSERT_EQ(byteAt(flood.back()->exchange(message(0, 2, "")), 1), 1);
        ASSERT_EQ(byteAt(flood.back()->exchange(message(0, 1, "")), 1), 1);
        ASSERT_FALSE(served(*flood.back()));
    }
    Client first(SOCK_DGRAM, port);
    ASSERT_EQ(byteAt(first.exchange(initiate(60000)), 3), 0) << "the senders without a session hold no place";
    ASSERT_EQ(byteAt(first.exchange(message(0, 1, "")), 1), 1);

    std::vector<int> statuses;
    for (auto& c : flood)
        statuses.push_back(byteAt(c->exchange(initiate(300000)), 3));
    EXPECT_EQ(statuses, std::vector<int>(kFlood, 0));
    constexpr int kGaveWay = kFlood - hartip::UdpSessions::capacity;
    EXPECT_FALSE(served(*flood[kGaveWay - 1])) << "the host's quietest sessions gave way to its newest";
    EXPECT_TRUE(served(*flood[kGaveWay]));

    Client other(SOCK_DGRAM, port, "127.0.0.2");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(byteAt(other.exchange(initiate(60000)), 3), 0);
    EXPECT_TRUE(served(other));
    EXPECT_FALSE(served(*flood[kGaveWay + 1])) << "the session quiet the longest gave way";
    EXPECT_TRUE(served(*flood[kGaveWay + 2]));
    for (auto& c : flood)
        c->exchange(initiate(300000));
    EXPECT_TRUE(served(other)) << "the flood took no place from another host";
    Client third(SOCK_DGRAM, port, "127.0.0.3");
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(byteAt(third.exchange(initiate(60000)), 3), 0);
    EXPECT_TRUE(served(third));
    EXPECT_TRUE(served(other));
}

// Host B opens sessions of 1 ms from four ports, 50 a second each, and never reads
// the answers. Client A's requests are answered within a few seconds meanwhile,
// however many initiates came before them.
TEST_F(HartipTest, InitiatesOfOneHostDelayNoOtherClient)
{
    makeTags({DeviceTags{}});
    standInLoop();
    const uint16_t port = startUdp();
    std::vector<std::unique_ptr<Client>> flooders;
    for (int i = 0; i < 4; ++i) {
        flooders.push_back(std::make_unique<Client>(SOCK_DGRAM, port, "127.0.0.2"));
        ASSERT_TRUE(flooders.back()->ok());
    }
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        while (!stop) {
            for (auto& c : flooders)
                sent += c->send(initiate(1)) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto endFlood = [&] {
        stop = true;
        flood.join();
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return sent >= 100; })) << (endFlood(), "B sent nothing");

    // A's request is sent again every second until the answer with its sequence
    // number comes: a datagram may be lost.
    Client a(SOCK_DGRAM, port);
    auto ask = [&a](const std::string& request) -> std::optional<std::string> {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (!a.send(request))
                return std::nullopt;
            for (auto answer = a.receive(1000); answer; answer = a.receive(1000))
                if (answer->substr(4, 2) == request.substr(4, 2))
                    return answer;
        }
        return std::nullopt;
    };
    std::vector<int> answers{initiated(ask(initiate(60000, 1)))};
    for (uint16_t sequence = 2; sequence <= 4 && answers.back() == 0; ++sequence) {
        const auto r = hartReply(ask(pdu(frame(0, ""), sequence)).value_or(""));
        answers.push_back(r && r->command == 0 ? r->code : -1);
    }
    endFlood();
    EXPECT_EQ(answers, (std::vector<int>{0, 0, 0, 0})) << "the initiate's status, then command 0's response codes";
}

// Host B's client sends command 77 without reading the answers, while its
// pass-throughs run on the simulated device: ordinary requests 200 a second, or
// requests of 200 data bytes 50 a second. Meanwhile every keep-alive of client A,
// which has a session, is answered, and so is every newcomer's initiate, and a
// client of host C gets its own pass-through answered by the device.
TEST_F(HartipTest, ACommand77FloodDelaysNoOtherClient)
{
    makeTags({DeviceTags{}});
    startLoop("hartprot -m");
    const uint16_t port = startUdp();
    Client a(SOCK_DGRAM, port);
    ASSERT_EQ(initiated(a.exchange(initiate(300000))), 0);
    // The answer to the request with this sequence number, skipping late ones; none
    // when it has not come for a minute.
    auto answerTo = [](Client& c, const std::string& request) -> std::optional<std::string> {
        if (!c.send(request))
            return std::nullopt;
        for (auto answer = c.receive(kReplyWithinMs); answer; answer = c.receive(kReplyWithinMs))
            if (answer->substr(4, 2) == request.substr(4, 2))
                return answer;
        return std::nullopt;
    };

    struct Case {
        const char* what;
        std::string request;
        int periodMs;
    };
    const Case cases[] = {
        {"ordinary requests, 200 a second", command77(3, simAddress()), 5},
        {"requests of 200 data bytes, 50 a second", command77(17, simAddress(), 5, std::string(200, 'A')), 20},
    };
    uint16_t sequence = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Client b(SOCK_DGRAM, port, "127.0.0.2");
        ASSERT_EQ(initiated(b.exchange(initiate(300000))), 0);
        const int asked = sim_->stats().requests;
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            const std::string m = pdu(frame(77, k.request, kGatewayAddress));
            while (!stop) {
                b.send(m);
                std::this_thread::sleep_for(std::chrono::milliseconds(k.periodMs));
            }
        });
        auto endFlood = [&] {
            stop = true;
            flood.join();
            b.send(message(0, 1, ""));
        };
        ASSERT_TRUE(sim_->waitForRequests(asked + 1, kReplyWithinMs)) << (endFlood(), "B's requests reach no device");

        int alive = 0;
        for (int i = 0; i < 10 && alive == i; ++i) {
            alive += byteAt(answerTo(a, message(0, 2, "", ++sequence)).value_or(""), 1) == 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(alive, 10) << "A's keep-alives answered";
        std::vector<int> newcomers;
        for (int i = 0; i < 3; ++i) {
            Client n(SOCK_DGRAM, port);
            newcomers.push_back(initiated(answerTo(n, initiate(60000, ++sequence))));
        }
        EXPECT_EQ(newcomers, std::vector<int>(3, 0)) << "the newcomers' initiates answered";
        Client c(SOCK_DGRAM, port, "127.0.0.3");
        ASSERT_EQ(initiated(c.exchange(initiate(60000))), 0);
        const auto r = passThrough(c, command77(0, simAddress()));
        EXPECT_TRUE(r && r->code == 0 && byteAt(r->data, 2) == 0x86)
            << "C's pass-through: code " << int(r.value_or(Reply{}).code);
        endFlood();
    }
}

// A client that gets no answer while the UDP instance waits out its start delay
// tries again from a new port each time. Every try is answered once the instance
// serves, its host's quietest session giving way to its newest, and so is the
// client's next try; another host's session stays.
TEST_F(HartipTest, OneHostsQueuedInitiatesDoNotLockItOut)
{
    makeTags({DeviceTags{}});
    standInLoop();
    hartipSetStartDelay(1000);
    const uint16_t port = startUdp();
    auto served = [](Client& c) { return byteAt(c.exchange(pdu(frame(0, ""))), 1) == 1; };
    Client other(SOCK_DGRAM, port, "127.0.0.2");
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.send(initiate(300000)));
    std::vector<std::unique_ptr<Client>> tries;
    for (int i = 0; i < hartip::UdpSessions::capacity + 4; ++i) {
        tries.push_back(std::make_unique<Client>(SOCK_DGRAM, port));
        ASSERT_TRUE(tries.back()->send(initiate(0)));
    }
    EXPECT_EQ(initiated(other.receive(10000)), 0);
    std::vector<int> statuses;
    for (auto& t : tries)
        statuses.push_back(initiated(t->receive(10000)));
    EXPECT_EQ(statuses, std::vector<int>(tries.size(), 0));

    Client next(SOCK_DGRAM, port);
    EXPECT_EQ(initiated(next.exchange(initiate(0))), 0);
    EXPECT_TRUE(served(next));
    EXPECT_FALSE(served(*tries[0])) << "the quietest gave way";
    EXPECT_TRUE(served(other)) << "another host's session";
}

// One TCP connection is served at a time. Without a session it gives way to the
// next, or is closed once it has been without one for its time, whatever it sends,
// and the next client is served; a session is kept as long as its client keeps it,
// however long that is.
TEST_F(HartipTest, TcpConnectionsWithoutASessionAreClosed)
{
    makeTags({DeviceTags{}});
    standInLoop();
    Client udp(SOCK_DGRAM, startUdp());
    ASSERT_EQ(byteAt(udp.exchange(initiate(0)), 3), 0);  // clears the start wait for TCP
    ASSERT_EQ(byteAt(udp.exchange(message(0, 1, "")), 1), 1);
    hartipSetSessionlessLimit(300);
    const std::string keepAlive = message(0, 2, "");
    const std::string keptAlive = message(1, 2, "");

    auto silent = connectTcp();
    auto second = connectTcp();
    EXPECT_TRUE(testsupport::peerClosed(second->fd())) << "neither holds the TCP instance";
    EXPECT_TRUE(testsupport::peerClosed(silent->fd()));

    auto alive = connectTcp();
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
        closed = !alive->send(keepAlive) || alive->receive().value_or("") != keptAlive;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closed) << "keep-alives without a session keep no connection";

    // A session whose client stays quiet for longer than a connection may be without
    // one, but not for its own inactivity time. The clients that initiate send it as
    // soon as they have connected: however late the test's thread runs on after it
    // has started their instances, the initiate is there within the 300 ms.
    auto served = connectTcp(initiate(60000));
    ASSERT_EQ(initiated(served->receive()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto answer = served->command(0);
    EXPECT_TRUE(answer && answer->code == 0) << "the session is kept";
    EXPECT_EQ(hex(served->exchange(keepAlive)), hex(keptAlive));

    // A close ends the connection. A session ended by its inactivity time leaves
    // one without a session, closed in turn.
    ASSERT_EQ(byteAt(served->exchange(message(0, 1, "")), 1), 1);
    EXPECT_TRUE(testsupport::peerClosed(served->fd()));
    auto quiet = connectTcp(initiate(100));
    ASSERT_EQ(initiated(quiet->receive()), 0);
    EXPECT_TRUE(testsupport::peerClosed(quiet->fd()));

    auto next = connectTcp(initiate(0));
    EXPECT_EQ(initiated(next->receive()), 0) << "the TCP instance is free again";
    next->closeNow();
}

// A peer that connects, never initiates and comes back as soon as it is closed
// keeps no client out: its connection gives way to the client's, whose session then
// keeps its place while the peer comes back again and again.
TEST_F(HartipTest, ASessionlessPeerKeepsNoClientOut)
{
    makeTags({DeviceTags{}});
    standInLoop();
    Client udp(SOCK_DGRAM, startUdp());
    ASSERT_EQ(initiated(udp.exchange(initiate(0))), 0);  // clears the start wait for TCP
    ASSERT_EQ(byteAt(udp.exchange(message(0, 1, "")), 1), 1);

    // The peer comes through an inet daemon of its own, on another port.
    uint16_t peerPort = 0;
    const int peerListener = boundSocket(SOCK_STREAM, peerPort);
    ASSERT_GE(peerListener, 0);
    ASSERT_EQ(listen(peerListener, 4), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> peerConnections{0};
    std::thread peer([&] {
        while (!stop) {
            Client c(SOCK_STREAM, peerPort);
            const int accepted = accept4(peerListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (!c.ok() || accepted < 0 || !Thread::start("hartip", true, accepted, 0).created)
                return;
            ++peerConnections;
            while (!stop && !testsupport::peerClosed(c.fd(), 100)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto endPeer = [&] {
        stop = true;
        peer.join();
        close(peerListener);
        tcpStarted_ += peerConnections;
    };
    // The UDP instance's line, then the peer's.
    ASSERT_TRUE(testsupport::waitUntil([&] { return logged("hartip: Initialized") >= 2; }))
        << (endPeer(), "the peer's connection is not served");

    std::unique_ptr<Client> client;
    int status = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (status != 0 && std::chrono::steady_clock::now() < until) {
        client = connectTcp(initiate(60000));
        status = initiated(client->receive(5000));
        if (status != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(status, 0) << "no session within 10 s";
    const int cameBack = peerConnections + 3;
    EXPECT_TRUE(testsupport::waitUntil([&] { return peerConnections >= cameBack; }));
    const auto answer = client->command(0);
    EXPECT_TRUE(answer && answer->code == 0) << "the session kept its place";
    endPeer();
    client->closeNow();
}

// A TCP client that is gone without a word (no FIN, no RST) is found by the
// keep-alive probes: its session ends and the next client is served. A client that
// is there but idle keeps its session for longer than the probes take.
TEST_F(HartipTest, TcpSessionOfAVanishedClientEnds)
{
    testsupport::PrivateNetwork network;
    if (!network.ready())
        KV3_SKIP(network.error());
    SockLib::setDeadPeerTimes({1, 1, 2});
    makeTags({DeviceTags{}});
    standInLoop();
    Client udp(SOCK_DGRAM, startUdp());
    ASSERT_EQ(byteAt(udp.exchange(initiate(0)), 3), 0);  // clears the start wait for TCP

    const auto connection = network.connect();
    ASSERT_GE(connection.local, 0);
    ASSERT_TRUE(Thread::start("hartip", true, connection.local, 0).created);
    ++tcpStarted_;
    Client client(Client::Connected{connection.peer});
    ASSERT_EQ(byteAt(client.exchange(initiate(60000)), 3), 0);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const auto answer = client.command(0);
    EXPECT_TRUE(answer && answer->code == 0) << "an idle client that is there keeps its session";
    EXPECT_EQ(terminated(), 0);

    ASSERT_TRUE(network.vanish());
    EXPECT_TRUE(log_->waitFor("hartip: Terminated [32]", 60000)) << "the vanished client still holds the session";
    client.closeNow();
    auto next = connectTcp();
    EXPECT_EQ(byteAt(next->exchange(initiate(0)), 3), 0) << "the TCP instance is free again";
    next->closeNow();
}

TEST_F(HartipTest, WireLengthsAreBounded)
{
    makeTags({DeviceTags{}});
    standInLoop();
    Client udp(SOCK_DGRAM, startUdp());
    const std::string keepAlive = message(0, 2, "");
    const std::string keptAlive = message(1, 2, "");
    ASSERT_EQ(hex(udp.exchange(keepAlive)), hex(keptAlive));
    auto tcp = connectTcp();

    // Messages longer than the buffer, or shorter than their header: dropped, and
    // the next one is read where it begins.
    const std::string huge = message(0, 2, std::string(600, 'x'));
    std::string stub = message(0, 2, "");
    stub[7] = 4;
    for (const std::string& m : {huge, stub}) {
        ASSERT_TRUE(tcp->send(m));
        EXPECT_EQ(hex(tcp->exchange(keepAlive)), hex(keptAlive)) << hex(m.substr(0, 8));
    }
    ASSERT_TRUE(udp.send(huge));
    EXPECT_EQ(hex(udp.exchange(keepAlive)), hex(keptAlive));
    // A datagram cut to the buffer is malformed, though its header counts what was
    // read: no session is opened by it.
    std::string cut = initiate(0);
    cut[6] = 0x01;
    cut[7] = static_cast<char>(0xFF);  // 511
    cut.resize(65507, '\0');
    ASSERT_TRUE(udp.send(cut));
    EXPECT_EQ(hex(udp.exchange(keepAlive)), hex(keptAlive)) << "the cut initiate was served";

    // Command 77 requests that cannot go to the loop as they stand.
    ASSERT_EQ(byteAt(udp.exchange(initiate(0)), 3), 0);
    std::string shortEmbedded = std::string("\x00\x00\x05", 3) + frame(0, "abcd", {0x80});
    shortEmbedded.pop_back();
    std::string countPastData = command77(0, simAddress(), 5, "abc");
    countPastData.pop_back();
    struct Case {
        std::string request;
        int code;
    };
    for (const Case& k : {Case{shortEmbedded, 2}, Case{countPastData, 5},
                          Case{command77(0, simAddress()).substr(0, 10), 5}}) {
        const auto r = udp.command(77, k.request, kGatewayAddress);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, k.code) << hex(k.request);
    }
    tcp->closeNow();
}

}  // namespace
