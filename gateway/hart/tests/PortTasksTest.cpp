// portrx and porttx on socat pseudo-terminals: the port settings as stty reads them
// back, received bytes as port byte words, frames from the data link and from the
// PC tunnels, the trace console, the multiplexer's two ports, and the start
// failures.

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

#include "AppPortrx.h"
#include "AppRunner.h"
#include "ClassEventFlags.h"
#include "HartFixture.h"
#include "HartNames.h"
#include "PortWord.h"
#include "TunnelPaths.h"

using testsupport::hex;
using testsupport::unhex;

namespace {

constexpr const char* kModemPort = "[SYSTEM]\nOPERMODE=0\n";

std::string command(const std::string& line)
{
    std::string out;
    if (FILE* f = popen(line.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        pclose(f);
    }
    return out;
}

std::string wordsText(const std::vector<uint32_t>& words)
{
    std::ostringstream os;
    for (size_t i = 0; i < words.size(); ++i)
        os << (i ? " " : "") << std::hex << words[i];
    return os.str();
}

// The trace lines read from a console, each checked for its time stamp and given
// without it ("RX: [82]").
std::vector<std::string> traceLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        // "RX: 2024-01-01 00:00:00.000000 [82]": the stamp is 26 characters.
        if (line.size() < 4 + 26 || line[4 + 4] != '-' || line[4 + 19] != '.') {
            lines.push_back("bad stamp: " + line);
            continue;
        }
        lines.push_back(line.substr(0, 4) + line.substr(4 + 27));
    }
    return lines;
}

class PortTasksTest : public harttest::HartFixture {
protected:
    EventFlags* txEvents(int channel)
    {
        return EventFlags::findObject(app::hart::channelName(app::porttx::txEvFlagsHartName, channel));
    }
    Queue* queue(const char* base, int channel) { return Queue::findObject(app::hart::channelName(base, channel)); }
    void send(int channel, const std::vector<uint32_t>& words)
    {
        Queue* q = queue(app::porttx::txQueueHartName, channel);
        ASSERT_NE(q, nullptr);
        for (uint32_t w : words)
            q->tx(&w);
    }
    bool frameSent(int channel)
    {
        uint32_t actual = 0;
        return txEvents(channel)->get(2, EventFlags::GET_ALL_CLEAR, &actual, 5000) == 0;
    }
};

TEST_F(PortTasksTest, StartFailuresAndUsage)
{
    EXPECT_EQ(run("portrx").first, 45);
    EXPECT_EQ(run("porttx").first, 45);
    loadMaster(kModemPort);
    EXPECT_EQ(run("portrx").first, 51);  // no /dev/ttyS1
    EXPECT_EQ(Queue::findObject("hprxq1"), nullptr) << "a failed start leaves its queues behind";
    EXPECT_EQ(run("porttx").first, 36);  // no portrx before it
    EXPECT_EQ(Queue::findObject("hptxq1"), nullptr);
    for (const char* line : {"portrx -x", "porttx -hc=1", "portrx word -q"})
        EXPECT_EQ(run(line).first, 39) << line;

    const auto rx = run("portrx -?");
    EXPECT_EQ(rx.first, 32);
    EXPECT_EQ(rx.second,
              "\r\nSyntax:    portrx [<opts>]\r\nFunction:  Port rx communications driver\r\nArguments: None\r\n"
              "Options:\r\n"
              "    -?             Show options\r\n"
              "    -hc=<cha>      Hart channel number [1]\r\n"
              "    -mc=<cha>      Modem channel number [2]\r\n"
              "    -d             Debug ON [Off]\r\n\r\n");
    const auto tx = run("porttx -?");
    EXPECT_EQ(tx.first, 32);
    EXPECT_EQ(tx.second,
              "\r\nSyntax:    porttx [<opts>]\r\nFunction:  Port tx communications driver\r\nArguments: None\r\n"
              "Options:\r\n"
              "    -?               Show options\r\n"
              "    -d               Debug ON [Off]\r\n\r\n");
}

TEST_F(PortTasksTest, HartPortSettingsReadBackWithStty)
{
    loadMaster(kModemPort);
    harttest::Line& l = line(1);
    start("portrx");
    // A pseudo-terminal clears parity enable and keeps the rest: stty sees the speed,
    // odd parity, the input parity checking with marking and the raw modes.
    const std::string stty = command("stty -F " + l.device + " -a");
    EXPECT_NE(stty.find("speed 1200 baud;"), std::string::npos) << stty;
    std::set<std::string> words;
    std::istringstream in(stty);
    for (std::string w; in >> w;)
        words.insert(w);
    for (const char* token : {"cs8", "parodd", "-cstopb", "cread", "clocal", "inpck", "parmrk", "-ignpar", "-istrip",
                              "-icrnl", "-ixon", "-opost", "-isig", "-icanon", "-echo"})
        EXPECT_TRUE(words.count(token)) << token << " in\n" << stty;

    testsupport::RecordingSerialDriver::Port port;
    ASSERT_TRUE(driver_->find(l.device, port));
    EXPECT_EQ(port.applied.c_cflag & (PARENB | PARODD | CSIZE | CSTOPB),
              static_cast<tcflag_t>(PARENB | PARODD | CS8));
    EXPECT_TRUE(port.rs485) << "the HART modem port runs in the driver's RS-485 mode";
    EXPECT_GE(port.flushes, 2) << "pending input is discarded when the port opens";
    EXPECT_EQ(portrxBaudRate(), 1200);
    EXPECT_GE(portrxPath(), 0);
}

TEST_F(PortTasksTest, ReceivedBytesBecomePortWords)
{
    loadMaster(kModemPort);
    IntVal* diag = makeDiag(app::portrx::diagsTagn);
    diag->writeValue(99, 3, false, true);
    harttest::Line& l = line(1);
    testsupport::AppConsole console("syslogger");
    harttest::RunningApp& rx = start("portrx -d");
    EXPECT_EQ(element(diag, 3), 0) << "failed reads start from 0";
    driver_->setModemBits(l.device, TIOCM_CTS | TIOCM_CAR);

    // Both PC tunnels are connected: the socket gets the bytes, the serial tunnel's
    // queue their words.
    int pc[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pc), 0);
    modemrxSetSocketPath(pc[1]);
    modemrxSetSerialPath(99);

    // Data bytes FF reach the reader doubled by the driver's parity marking.
    ASSERT_TRUE(testsupport::writeAll(l.far, unhex("ff ff 82 00 ff")));
    Queue* words = queue(app::portrx::rxQueueHartName, 1);
    EXPECT_EQ(wordsText(takeWords(words, 5)), "ff ff 82 0 ff");
    ASSERT_TRUE(testsupport::writeAll(l.far, unhex("06")));
    EXPECT_EQ(wordsText(takeWords(words, 1)), "6");
    EXPECT_EQ(element(diag, 0), 6);
    EXPECT_NE(element(diag, 20), 0) << "time of the last byte";

    EXPECT_EQ(hex(testsupport::readBytes(pc[0], 6)), "ff ff 82 00 ff 06");
    EXPECT_EQ(wordsText(takeWords(queue(app::portrx::txQueueModemName, 2), 6)), "ff ff 82 0 ff 6");
    EXPECT_EQ(element(diag, 1), 6);
    EXPECT_EQ(element(diag, 2), 6);
    modemrxSetSocketPath(-1);
    modemrxSetSerialPath(-1);
    close(pc[0]);
    close(pc[1]);

    const std::string trace = console.readUntil("[06]\r\n");
    EXPECT_EQ(traceLines(trace), (std::vector<std::string>{"RX: [FF]", "RX: [FF]", "RX: [82]", "RX: [00]",
                                                           "RX: [FF]", "RX: [06]"}));
    const std::string debug = outputOf(rx, "[06]");
    EXPECT_NE(debug.find("[FF]    0 { CTS CD  }\r\n"), std::string::npos) << debug;  // first byte: 0 ms
    EXPECT_NE(debug.find("RXI: "), std::string::npos);
    console.type("q");
}

TEST_F(PortTasksTest, FramesFromTheMasterAndThePc)
{
    loadMaster(kModemPort);
    IntVal* diag = makeDiag(app::porttx::diagsTagn);
    harttest::Line& l = line(1);
    testsupport::AppConsole console("syslogger");
    start("portrx");
    start("porttx");
    Queue* rxWords = queue(app::portrx::rxQueueHartName, 1);
    using namespace portword;

    // The master's frame goes out as it is; nothing of it is echoed to the data link.
    send(1, {fromMaster | 0xFF, fromMaster | 0xFF, fromMaster | 0x82, fromMaster | 0x0A, masterEnd});
    EXPECT_TRUE(frameSent(1));
    EXPECT_EQ(hex(testsupport::readBytes(l.far, 4)), "ff ff 82 0a");
    EXPECT_TRUE(takeWords(rxWords, 1, 50).empty());
    EXPECT_EQ(traceLines(console.readUntil("RTS OFF\r\n")),
              (std::vector<std::string>{"TX: RTS ON", "TX: [FF]", "TX: [FF]", "TX: [82]", "TX: [0A]", "TX: RTS OFF"}));

    // A serial-tunnel frame: its first byte goes out twice, its words are echoed.
    send(1, {fromSerialTunnel | 0xFF, fromSerialTunnel | 0x02, serialTunnelEnd});
    EXPECT_TRUE(frameSent(1));
    EXPECT_EQ(hex(testsupport::readBytes(l.far, 3)), "ff ff 02");
    EXPECT_EQ(wordsText(takeWords(rxWords, 2)), "4ff 402");

    // A socket-tunnel frame: the first byte once.
    send(1, {fromSocketTunnel | 0xFF, fromSocketTunnel | 0x02, socketTunnelEnd});
    EXPECT_TRUE(frameSent(1));
    EXPECT_EQ(hex(testsupport::readBytes(l.far, 2)), "ff 02");
    EXPECT_EQ(wordsText(takeWords(rxWords, 2)), "2ff 202");

    // A PC word in the middle of a master frame is dropped; the frame goes on. The
    // master's bytes are copied to a connected PC.
    int pc[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pc), 0);
    modemrxSetSocketPath(pc[1]);
    modemrxSetSerialPath(99);
    send(1, {fromMaster | 0xFF, fromSerialTunnel | 0xAA, fromMaster | 0x82, 0x55, masterEnd});
    EXPECT_TRUE(frameSent(1));
    EXPECT_EQ(hex(testsupport::readBytes(l.far, 2)), "ff 82");
    EXPECT_EQ(hex(testsupport::readBytes(pc[0], 2)), "ff 82");
    EXPECT_EQ(wordsText(takeWords(queue(app::portrx::txQueueModemName, 2), 2)), "1ff 182");
    modemrxSetSocketPath(-1);
    modemrxSetSerialPath(-1);
    close(pc[0]);
    close(pc[1]);
    EXPECT_EQ(hex(testsupport::readQuiet(l.far, 50)), "") << "nothing else went out";

    EXPECT_EQ(element(diag, 0), 4);   // frames
    EXPECT_EQ(element(diag, 1), 2);   // frames with echoes
    EXPECT_EQ(element(diag, 2), 1);   // frames copied to the socket
    EXPECT_EQ(element(diag, 3), 1);   // frames copied to the serial tunnel
    EXPECT_EQ(element(diag, 4), 10);  // bytes written (words)
    EXPECT_EQ(element(diag, 5), 4);   // echoes
    EXPECT_EQ(element(diag, 10), 1);  // a word without a mark
    EXPECT_EQ(element(diag, 11), 1);  // the PC word in the master frame
    console.type("q");
}

TEST_F(PortTasksTest, MultiplexerWritesOneChannelAndReadsTheNext)
{
    loadMaster("[SYSTEM]\nOPERMODE=3\n[FIMPORT4]\nBAUDRATE=19200\n");
    harttest::Line& out = line(2);
    harttest::Line& in = line(3);
    start("portrx");
    start("porttx");

    for (int pin : {68, 69}) {
        const std::string dir = "sys/class/gpio/gpio" + std::to_string(pin) + "/";
        EXPECT_EQ(device_.root().read(dir + "value"), "1") << pin;
        EXPECT_EQ(device_.root().read(dir + "direction"), "out") << pin;
    }
    EXPECT_EQ(portrxBaudRate(), 19200);
    testsupport::RecordingSerialDriver::Port w, r;
    ASSERT_TRUE(driver_->find(out.device, w));
    ASSERT_TRUE(driver_->find(in.device, r));
    EXPECT_TRUE(w.rs485);
    EXPECT_FALSE(r.rs485);
    for (const auto* p : {&w, &r}) {
        EXPECT_EQ(cfgetospeed(&p->applied), static_cast<speed_t>(B19200));
        EXPECT_EQ(p->applied.c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB | PARODD));
        EXPECT_EQ(p->applied.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
    }
    EXPECT_EQ(queue(app::portrx::txQueueModemName, 2), nullptr) << "no modem tunnel in multiplexer mode";

    send(2, {portword::fromMaster | 0x02, portword::masterEnd});
    EXPECT_TRUE(frameSent(2));
    EXPECT_EQ(hex(testsupport::readBytes(out.far, 1)), "02");
    ASSERT_TRUE(testsupport::writeAll(in.far, unhex("86")));
    EXPECT_EQ(wordsText(takeWords(queue(app::portrx::rxQueueHartName, 2), 1)), "86");
}

TEST_F(PortTasksTest, NoTraceWithoutATraceConsole)
{
    loadMaster(kModemPort);
    harttest::Line& l = line(1);
    start("portrx");
    start("porttx");
    send(1, {portword::fromMaster | 0x02, portword::masterEnd});
    EXPECT_TRUE(frameSent(1));
    ASSERT_TRUE(testsupport::writeAll(l.far, unhex("06")));
    EXPECT_EQ(wordsText(takeWords(queue(app::portrx::rxQueueHartName, 1), 1)), "6");
    EXPECT_EQ(hex(testsupport::readBytes(l.far, 1)), "02");
}

// The far end of the line gone: each failed read is counted, the first of a run
// logged.
TEST_F(PortTasksTest, AHungUpLineIsCountedAndLoggedOnce)
{
    loadMaster(kModemPort);
    IntVal* diag = makeDiag(app::portrx::diagsTagn);
    testsupport::LogCapture log;
    harttest::Line& l = line(1);
    start("portrx");
    ASSERT_TRUE(testsupport::writeAll(l.far, unhex("06")));
    EXPECT_EQ(wordsText(takeWords(queue(app::portrx::rxQueueHartName, 1), 1)), "6");
    EXPECT_EQ(element(diag, 3), 0);

    close(l.far);
    l.far = -1;
    l.socat->hangUp();
    for (int i = 0; i < 1000 && element(diag, 3) < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(element(diag, 3), 3);
    int logged = 0;
    for (const std::string& text : log.texts())
        logged += text.rfind("portrx: Reading the port failed", 0) == 0;
    EXPECT_EQ(logged, 1);
}

// The port tasks stopped while frames are queued and a sender still holds porttx's
// queue: porttx never writes to a port that portrx has closed, and the queue stays
// valid for whoever still sends into it.
TEST_F(PortTasksTest, StoppingWhileFramesAreQueued)
{
    loadMaster(kModemPort);
    harttest::Line& l = line(1);
    start("portrx");
    start("porttx");
    Queue* words = queue(app::porttx::txQueueHartName, 1);
    ASSERT_NE(words, nullptr);
    std::atomic<bool> sending{true};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        const uint32_t frame[] = {portword::fromMaster | 0x02, portword::fromMaster | 0x80, portword::masterEnd};
        while (sending) {
            for (uint32_t w : frame)
                words->tx(&w);
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(hex(testsupport::readBytes(l.far, 2)), "02 80") << "frames go out";
    stopAll();
    // The sender goes on after the stop, for a few frames.
    const int sentAtStop = sent;
    EXPECT_TRUE(testsupport::waitUntil([&] { return sent >= sentAtStop + 5; }));
    sending = false;
    sender.join();
    EXPECT_EQ(results_["porttx"], 0);
    EXPECT_EQ(results_["portrx"], 0);
    EXPECT_EQ(queue(app::porttx::txQueueHartName, 1), nullptr) << "the ended porttx's queue has left the index";
}

}  // namespace
