#include "AppHartip.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "AppHartprot.h"
#include "AppOptions.h"
#include "ClassDbase.h"
#include "ClassEventFlags.h"
#include "ClassInifile.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "ClassQueue.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "CommsLib.h"
#include "Conversions.h"
#include "DiagLib.h"
#include "HartIp.h"
#include "HartIpSessions.h"
#include "HartLink.h"
#include "HartMsg.h"
#include "HartTask.h"
#include "InitLib.h"
#include "ResultCodes.h"
#include "SockLib.h"
#include "TimeLib.h"
#include "WriteAll.h"

namespace app::hartip {

using SteadyClock = std::chrono::steady_clock;
using namespace ::hartip;

enum Item { DEVSTAT, MANDTCODE, MANIDCODE, DEVIDNO, UNICMDREV, DEVSPECCMDREV, DEVPROFILE, PLDCODE, LTAG, MSG,
            ONLINE, LADDR, ITEMS };
static_assert(sizeof dbInfoNames / sizeof dbInfoNames[0] == ITEMS);

// A command-77 pass-through of one instance: the device's transaction while the
// instance holds the loop, then the outcome kept for the client's next command 77.
struct Transaction {
    enum Outcome { RUNNING, REPLIED, DEAD };
    Outcome outcome = RUNNING;
    int device = -1;
    uint8_t frame[bufferSize] = {};
    Msg msg{Msg::MSG_BUFFER};
    uint8_t command = 0;
    uint8_t address[5] = {};
    // Asked for the loop and not yet holding it: the ticket of its turn.
    bool waiting = false;
    uint64_t ticket = 0;
    // When it took the loop: what it held is the driver's afterwards.
    std::chrono::steady_clock::time_point tookAt{};
    // When the request was queued, when it left and when a frame began on the loop
    // after it: the loop's own time-outs run from these.
    std::chrono::steady_clock::time_point queued{};
    std::chrono::steady_clock::time_point sentAt{};
    std::chrono::steady_clock::time_point frameAt{};
    bool sent = false;
    bool frameStarted = false;
    // A frame of the addressed device came, whatever its command: it is on line.
    bool answered = false;
    // The device's reply (REPLIED), from its delimiter, without preambles.
    uint8_t reply[bufferSize] = {};
    int replyLength = 0;
    std::chrono::steady_clock::time_point keptAt{};
};

struct Glob {
    Thread* thread = nullptr;
    int channel = 1;
    int loop = app::hart::loopNumber;
    int socket = -1;
    Inifile::Ptr master;
    bool debug = false;
    bool closeAfterReply = false;
    Queue* txQueue = nullptr;
    Queue* rxQueue = nullptr;
    EventFlags* events = nullptr;
    Dbase* deferTag = nullptr;
    Dbase* maxDevTag = nullptr;
    Dbase* masterAddressTag = nullptr;
    Dbase* statsTag = nullptr;
    bool udp = false;
    int deviceCount = 0;
    int masterAddress = 0;
    bool pending = false;
    uint8_t pendingCommand = 0;
    bool multiplexer = false;
    bool session = false;
    bool holding = false;
    int inactivityMs = 0;
    Mutex* mutex = nullptr;
    uint8_t msg[bufferSize] = {};
    std::array<std::array<Dbase*, ITEMS>, maxDevices> devices{};
    int devicesInTable = 0;

    // TCP: the peer's host; the connection's place in the pending set while it has
    // no session (-1 when it has none); a whole initiate at the front of the socket
    // is being read, and the connection does not give way meanwhile. Written under
    // tcpMutex, as is the session flag.
    TcpPlace::Host host{};
    int place = -1;
    bool initiating = false;
    // The UDP instance answers each datagram's sender, and each sender that
    // initiated has a session of its own. Its command-77 transaction is the asker's
    // alone: the delayed responses and the device's reply go to the peer that
    // started it, and its 5 s of client silence are the asker's.
    UdpSessions sessions;
    UdpSessions::Peer sender;
    UdpSessions::Peer asker;
    bool fromAsker = true;
    // The pass-through while pending: its device's transaction while holding, then
    // its outcome kept for the asker.
    Transaction t;
    // The wait for the next message runs from the last one received (TCP); while a
    // pass-through is pending, from the asker's last one at most, so that no other
    // client's traffic keeps it.
    SteadyClock::time_point lastMessage = SteadyClock::now();
    SteadyClock::time_point lastFromAsker = SteadyClock::now();
    // Since when the connection has been without a session, and for how long it may
    // be (TCP).
    SteadyClock::time_point sessionless = SteadyClock::now();
    int sessionlessMs = 0;
};

namespace {

constexpr int kStatsBytes = 29;
// A pass-through whose client has sent nothing for this long is dropped.
constexpr int kHoldingWaitMs = 5000;
constexpr int kHeaderByteMs = 10;
// How long a client's command 77 waits for a reply that is due.
constexpr uint32_t kReplyWaitMs = 25;
// While the loop is held the socket is looked at this often, and the loop between.
constexpr uint32_t kLoopSliceMs = 10;
// The loop's own time-outs, as the HART master driver's: the request leaves within
// 2 s, a frame begins within the response wait after it left and is whole within
// 2 s of its beginning. The response wait is more generous than the driver's 256 ms.
constexpr uint32_t kTransmitTimeoutMs = 2000;
constexpr uint32_t kFrameTimeoutMs = 2000;
constexpr uint32_t kInitiateDeferMs = 200;
constexpr uint32_t kRequestSent = 16;
constexpr uint32_t kFrameStarted = 4;
constexpr int kUdpReadMax = bufferSize - 1;
constexpr uint8_t kHartCommandFlushDr = 106;
// A master sends at most 20 preambles: more only keep the loop (255 take longer at
// 1200 baud than the request may take to leave).
constexpr int kMaxRequestPreambles = 20;
// The request frame: preambles, delimiter, 5 address bytes, command, byte count, at
// most 255 data bytes and the check byte.
static_assert(kMaxRequestPreambles + 8 + 255 + 1 <= bufferSize);
// A byte on the loop at 1200 baud (11 bits).
constexpr int64_t kByteUs = 9167;

// What every instance shares. The identity is written by commands 18 and 22 of one
// instance and read by others: it has a lock of its own.
std::mutex identityMutex;
uint8_t tdd[21] = {};
uint8_t message[24] = {};
uint8_t ltag[32] = {};

// The TCP connection with the session (null when none), and those waiting for their
// initiate in the pending set, by place. Who gives way is tcpPlace's rule; the
// newcomer shuts the socket of the one that gives way, under the lock, and the
// connection that takes the session shuts those still waiting. A connection leaves
// its place, under the lock, before its socket is closed.
std::mutex tcpMutex;
Glob* connectedTCP = nullptr;
std::array<Glob*, TcpPlace::pendingCapacity> pendingTCP{};
TcpPlace tcpPlace;
std::atomic<bool> initialising{true};
std::atomic<uint32_t> startDelay{startDelayMs};
std::atomic<uint32_t> sessionlessLimit{sessionlessLimitMs};
std::atomic<uint32_t> responseWait{responseWaitMs};
std::atomic<uint32_t> keptReplyLimit{keptReplyLimitMs};

// The loop's time of all pass-throughs, whatever instance runs them. They take the
// loop one at a time, in the order they asked, and each only once the loop has been
// the driver's for driverShare times as long as the last one had it: however long
// their frames and however many clients, pass-throughs take at most a fourth of the
// loop's time, and a driver's transaction waiting for the loop goes before the
// next. A waiting pass-through holds no thread: its instance looks again between
// its client's messages.
std::atomic<uint32_t> driverShare{driverShareFactor};

class LoopShare {
public:
    uint64_t ask()
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(next_);
        return next_++;
    }
    /// Whether the ticket's turn has come and the driver has had its time.
    bool due(uint64_t ticket, SteadyClock::time_point now)
    {
        std::lock_guard lock(mutex_);
        return !queue_.empty() && queue_.front() == ticket && now >= driversUntil_;
    }
    /// The ticket leaves its turn; the loop was held for line until now (zero when
    /// it was never taken).
    void leave(uint64_t ticket, SteadyClock::duration line, SteadyClock::time_point now)
    {
        std::lock_guard lock(mutex_);
        std::erase(queue_, ticket);
        if (line > SteadyClock::duration::zero())
            driversUntil_ = std::max(driversUntil_, now + line * driverShare.load());
    }
    /// What is owed to the driver is forgotten.
    void forgive()
    {
        std::lock_guard lock(mutex_);
        driversUntil_ = {};
    }

private:
    std::mutex mutex_;
    std::deque<uint64_t> queue_;
    uint64_t next_ = 0;
    SteadyClock::time_point driversUntil_{};
};
LoopShare loopShare;

int64_t msSince(SteadyClock::time_point then)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - then).count();
}


std::string usageText()
{
    std::string text = "\r\nSyntax:    " + std::string(name) + " [<opts>]\r\n";
    text += "Function:  " + std::string(desc) + "\r\n";
    text += "Arguments:     None\r\nOptions:\r\n";
    text += "    -?             Show options\r\n";
    text += "    -hc=<cha>      Hart channel number [1]\r\n";
    text += "    -d             Enable debug mode\r\n";
    text += "    -u             UDP mode\r\n\r\n";
    return text;
}

int parseArguments(Glob& g)
{
    const AppOptionTable options{{{"-hc=", AppOption::PREFIX, takeInt(g.channel)},
                                  {"-d", AppOption::PREFIX, takeFlag(g.debug)},
                                  {"-u", AppOption::PREFIX, takeFlag(g.udp)}},
                                 usageText};
    return parseAppOptions(*g.thread, options);
}

int readInt(Dbase* tag, int element = 0)
{
    int value = 0;
    tag->readValue(value, element, false);
    return value;
}

std::string loopName(const char* base, const Glob& g)
{
    return app::hart::channelName(base, g.loop);
}

int findTags(Glob& g)
{
    g.deferTag = Dbase::findObject("SYS:DEFERDELAY");
    if (!g.deferTag)
        return result::objectMissing;
    g.statsTag = Dbase::findObject("L" + std::to_string(g.loop) + ":CSTATS");
    g.maxDevTag = Dbase::findObject("L" + std::to_string(g.loop) + ":MAXDEV");
    if (!g.maxDevTag)
        return result::objectMissing;
    g.deviceCount = readInt(g.maxDevTag);
    g.masterAddressTag = Dbase::findObject("L" + std::to_string(g.loop) + ":MADDR");
    if (!g.masterAddressTag)
        return result::objectMissing;
    g.masterAddress = readInt(g.masterAddressTag);

    // The table is as large as the driver's: a larger count serves the first 64.
    g.devicesInTable = g.deviceCount < 0 ? 0 : (g.deviceCount > maxDevices ? maxDevices : g.deviceCount);
    for (int i = 0; i < g.devicesInTable; ++i)
        for (int item = 0; item < ITEMS; ++item) {
            const std::string tagName =
                "L" + std::to_string(g.loop) + "D" + std::to_string(i) + ":" + dbInfoNames[item];
            g.devices[i][item] = Dbase::findObject(tagName);
            if (!g.devices[i][item])
                return result::objectMissing;
        }
    return result::ok;
}

void packIdentity()
{
    std::lock_guard lock(identityMutex);
    HartMsg::packAscii("KV3 PLUS", 8, tdd);
    HartMsg::packAscii("HART IP GATEWAY ", 16, tdd + 6);
    HartMsg::packAscii("HART IP GATEWAY DEFAULT MESSAGE ", 32, message);
}

int findLoopObjects(Glob& g)
{
    using namespace app::hartprot;
    g.rxQueue = Queue::findObject(loopName(rxQueueName, g));
    g.txQueue = Queue::findObject(loopName(txQueueName, g));
    g.events = EventFlags::findObject(loopName(evFlagsName, g));
    if (!g.rxQueue || !g.rxQueue->isCreated() || !g.txQueue || !g.txQueue->isCreated() || !g.events ||
        !g.events->isCreated())
        return result::objectMissing;
    return result::ok;
}

// Whether a whole initiate waits at the front of the socket; the look leaves it there.
bool initiateWaiting(int socket)
{
    uint8_t front[bufferSize];
    const ssize_t n = recv(socket, front, sizeof front, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 && isWholeInitiate(front, static_cast<int>(n));
}

// Whether the connection in a pending place has its whole initiate there. Under tcpMutex.
bool readingInitiate(int place)
{
    const Glob* p = pendingTCP[static_cast<size_t>(place)];
    return p && (p->initiating || initiateWaiting(p->socket));
}

// Its wait or read ends at once, and so its connection. Under tcpMutex.
void giveWay(Glob& g)
{
    g.place = -1;
    shutdown(g.socket, SHUT_RDWR);
}

// The connection without a session waits for its initiate in the pending set, for
// ms from now; false when it is refused. Under tcpMutex.
bool joinPending(Glob& g, int ms)
{
    const SteadyClock::time_point now = SteadyClock::now();
    g.sessionless = now;
    g.sessionlessMs = ms;
    int gaveWay = -1;
    g.place = tcpPlace.admit(g.host, now, now + std::chrono::milliseconds(ms), readingInitiate, gaveWay);
    if (gaveWay >= 0)
        giveWay(*pendingTCP[static_cast<size_t>(gaveWay)]);
    if (g.place < 0)
        return false;
    pendingTCP[static_cast<size_t>(g.place)] = &g;
    return true;
}

bool isPendingTcp(const Glob& g)
{
    return g.place >= 0 && pendingTCP[static_cast<size_t>(g.place)] == &g;
}

// A new TCP connection waits for its initiate; false when it is refused.
bool admitTcp(Glob& g)
{
    g.host = SockLib::peerAddress(g.socket);
    std::lock_guard lock(tcpMutex);
    return joinPending(g, std::min<int>(TcpPlace::initiateWaitMs, static_cast<int>(sessionlessLimit.load())));
}

// A TCP connection without a session about to read a message: false when it has
// given way. A whole initiate at the front is marked as being read.
bool keepsTcpPlace(Glob& g)
{
    std::lock_guard lock(tcpMutex);
    if (!isPendingTcp(g))
        return false;
    g.initiating = initiateWaiting(g.socket);
    return true;
}

// The connection's whole initiate has been read: the session is its own when no
// other connection holds it, and those still waiting are closed.
void openTcpSession(Glob& g)
{
    std::lock_guard lock(tcpMutex);
    g.initiating = false;
    if (g.session || !isPendingTcp(g) || !tcpPlace.openSession(g.place))
        return;
    pendingTCP[static_cast<size_t>(g.place)] = nullptr;
    g.place = -1;
    g.session = true;
    connectedTCP = &g;
    for (int i = 0; i < TcpPlace::pendingCapacity; ++i)
        if (Glob* other = pendingTCP[static_cast<size_t>(i)]) {
            tcpPlace.leave(i);
            pendingTCP[static_cast<size_t>(i)] = nullptr;
            giveWay(*other);
        }
}

// The connection's session has ended: it waits for a new initiate, as long as a
// connection may be without a session, in the pending set like any newcomer.
void endTcpSession(Glob& g)
{
    std::lock_guard lock(tcpMutex);
    g.initiating = false;
    if (!g.session)
        return;
    g.session = false;
    connectedTCP = nullptr;
    tcpPlace.sessionEnded();
    joinPending(g, static_cast<int>(sessionlessLimit.load()));
}

// Whatever was read was no initiate that opened a session.
void initiateRead(Glob& g)
{
    std::lock_guard lock(tcpMutex);
    g.initiating = false;
}

// Steps of the start that run under the initialisation lock; the result so far
// and whether "Initialized" is logged.
int start(Glob& g, bool& initialisedLine)
{
    initialisedLine = false;
    g.master = Inifile::findInifile(app::hart::masterIni);
    if (!g.master)
        return result::iniNotLoaded;
    if (harttask::operMode(*g.master) == app::hart::operModeMultiplexer) {
        g.channel = 2;
        g.multiplexer = true;
    }
    if (int rc = findTags(g); rc != result::ok)
        return rc;
    packIdentity();
    if (int rc = findLoopObjects(g); rc != result::ok)
        return rc;
    g.mutex = Mutex::findObject(loopName(app::hartprot::hartMutextName, g));
    int rc = g.mutex && g.mutex->isCreated() ? result::ok : result::objectMissing;

    g.socket = g.thread->getStdIo();
    if (!g.udp) {
        const int flags = fcntl(g.socket, F_GETFL);
        if (flags < 0 || fcntl(g.socket, F_SETFL, flags | O_NONBLOCK) < 0) {
            std::printf("Cannot set path into non-blocking!\r\n");
            std::fflush(stdout);
            return result::stopped;
        }
        // One TCP client is served at a time: one that is gone without a word
        // must not keep the others out.
        SockLib::findDeadPeers(g.socket);
        if (!admitTcp(g))
            return result::stopped;  // one TCP session at a time
    }
    initialisedLine = true;
    return rc;
}

void stats(Glob& g, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        DiagLib::incCount(g.statsTag, kStatsBytes);
}

// The deferral request: the configuration's own polling is asked to leave the loop
// to HART-IP; 1 when it has agreed (element 0), 0 when it did not within ms.
int disableMain(Glob& g, uint32_t ms)
{
    if (readInt(g.deferTag, 0) == 1)
        return 1;
    g.deferTag->writeValue(1, 1, false, false);
    if (ms >= 10)
        for (uint32_t i = 0; i < ms / 10; ++i) {
            if (readInt(g.deferTag, 0) == 1)
                return 1;
            TimeLib::sleepMS(10);
        }
    return 0;
}

// --- the loop, as a master -------------------------------------------------------

void dropReplies(Glob& g)
{
    Msg stale;
    while (g.rxQueue->rx(&stale, 0) == result::ok) {
    }
}

// Drops what an earlier transaction left in the loop objects: its request not yet
// taken, its events and its reply.
void clearLoop(Glob& g)
{
    Msg leftover;
    while (g.txQueue->rx(&leftover, 0) == result::ok) {
    }
    g.events->set(~(kRequestSent | kFrameStarted), EventFlags::SET_AND);
    dropReplies(g);
}

// The loop is the driver's again, nothing of the pass-through left in it, and the
// time it had is owed to the driver: from its taking to now, and what it leaves on
// the line, the rest of a request still on its way and the device's answer to a
// request nobody waits for any more.
void releaseLoop(Glob& g)
{
    Transaction& t = g.t;
    if (t.waiting) {
        t.waiting = false;
        loopShare.leave(t.ticket, {}, SteadyClock::now());
    }
    if (!g.holding)
        return;
    clearLoop(g);
    g.mutex->put();
    const SteadyClock::time_point now = SteadyClock::now();
    SteadyClock::duration line = now - t.tookAt;
    if (!t.sent)
        line += std::chrono::microseconds(kByteUs * t.msg.getBufLen());
    if (!t.sent || t.outcome == Transaction::RUNNING)
        line += std::chrono::milliseconds(responseWaitMs);
    loopShare.leave(t.ticket, line, now);
    g.holding = false;
}

void endTransaction(Glob& g)
{
    releaseLoop(g);
    g.pending = false;
}

// The request has left the port: whatever the data link delivered before belongs to
// an earlier request.
void requestSent(Glob& g)
{
    g.t.sent = true;
    g.t.sentAt = SteadyClock::now();
    dropReplies(g);
}

// A time-out of the loop, never shorter than the wait for a reply: tests that
// lengthen that wait for a loaded machine lengthen the loop's other limits with it.
int64_t loopLimitMs(uint32_t own)
{
    return std::max(own, responseWait.load());
}

// The request frame: n bytes of the message from offset behind preambles.
void packRequest(Glob& g, int offset, int n, int preambles)
{
    Transaction& t = g.t;
    std::memset(t.frame, 0xFF, static_cast<size_t>(preambles));
    std::memcpy(t.frame + preambles, g.msg + offset, static_cast<size_t>(n));
    t.msg = Msg(Msg::MSG_BUFFER);
    t.msg.putBuf(t.frame, static_cast<uint32_t>(preambles + n));
}

// Queues the request. Like the driver it waits for the request to leave the port,
// so that an earlier reply is dropped before this one's can come.
void hartTx(Glob& g)
{
    Transaction& t = g.t;
    clearLoop(g);
    t.sent = t.frameStarted = t.answered = false;
    t.queued = SteadyClock::now();
    g.txQueue->tx(&t.msg);
    uint32_t actual = 0;
    g.events->get(kRequestSent, EventFlags::GET_ALL_CLEAR, &actual, loopLimitMs(kTransmitTimeoutMs));
    if (actual & kRequestSent)
        requestSent(g);
}

// The waiting pass-through takes the loop and sends its request when its turn has
// come; false when the loop could not be taken.
bool takeLoopWhenDue(Glob& g)
{
    Transaction& t = g.t;
    if (!loopShare.due(t.ticket, SteadyClock::now()))
        return true;
    if (g.mutex->get() != result::ok) {
        releaseLoop(g);
        return false;
    }
    t.waiting = false;
    g.holding = true;
    t.tookAt = SteadyClock::now();
    hartTx(g);
    return true;
}

// The pass-through waits for its turn on the loop; its request goes out once it
// has it. false when the loop could not be taken.
bool askForLoop(Glob& g)
{
    Transaction& t = g.t;
    t.outcome = Transaction::RUNNING;
    t.sent = false;
    t.ticket = loopShare.ask();
    t.waiting = true;
    return takeLoopWhenDue(g);
}

// Whether a frame of n bytes is a whole reply of the addressed device.
bool isFromTheDevice(const Transaction& t, const uint8_t* f, int n)
{
    if (n < 1 || (f[0] & hartlink::typeMask) != hartlink::SLAVE_REPLY || !(f[0] & hartlink::longAddress))
        return false;
    const int countAt = hartlink::byteCountIndex(f[0]);
    if (n < countAt + 4 || f[countAt] < 2 || n != countAt + 2 + f[countAt])
        return false;  // no room for the status bytes, or a length that does not add up
    return (f[1] & 0x3F) == (t.address[0] & 0x3F) && std::memcmp(f + 2, t.address + 1, 4) == 0;
}

// The device's transaction is over: its outcome waits for the client, and the loop
// is the driver's again at once.
void keepOutcome(Glob& g, Transaction::Outcome outcome)
{
    g.t.outcome = outcome;
    g.t.keptAt = SteadyClock::now();
    releaseLoop(g);
}

// The loop's time-outs have run out without the reply: the pass-through is dead. A
// device that was asked and said nothing at all is off line; one that answered
// something stays as the driver has it.
void passThroughDead(Glob& g, const char* why)
{
    const Transaction& t = g.t;
    if (t.sent && !t.answered && t.device >= 0)
        g.devices[t.device][ONLINE]->writeValue(0, 0, false, false);
    keepOutcome(g, Transaction::DEAD);
    tdebug(5, "%s: Command 77 dead: %s", g.thread->getName().c_str(), why);
}

// A frame the data link delivered: true when it is the reply, kept.
bool takeReply(Glob& g, const Msg& m)
{
    Transaction& t = g.t;
    if (m.getType() != Msg::MSG_BUFFER)
        return false;
    const unsigned char* bytes = m.getBufPtr();
    int n = static_cast<int>(m.getBufLen());
    while (n > 0 && *bytes == 0xFF) {
        ++bytes;
        --n;
    }
    if (n <= 0 || n > bufferSize || !isFromTheDevice(t, bytes, n))
        return false;
    t.answered = true;
    const uint8_t command = bytes[hartlink::byteCountIndex(bytes[0]) - 1];
    if (command != t.command || command == kHartCommandFlushDr)
        return false;
    uint32_t actual = 0;
    g.events->get(kFrameStarted, EventFlags::GET_ALL_CLEAR, &actual, 0);
    std::memcpy(t.reply, bytes, static_cast<size_t>(n));
    t.replyLength = n;
    keepOutcome(g, Transaction::REPLIED);
    return true;
}

// Takes what the loop has for the pass-through, waiting up to ms, and ends the
// device's transaction once its reply is there or the loop's time-outs have run out.
void runTransaction(Glob& g, uint32_t ms)
{
    if (g.t.waiting) {
        // A client that asks again at once waits as long as for a reply that is due.
        if (ms > 0 && !loopShare.due(g.t.ticket, SteadyClock::now()))
            TimeLib::sleepMS(ms);
        if (!takeLoopWhenDue(g))
            passThroughDead(g, "the loop could not be taken");
        ms = 0;
    }
    if (!g.holding)
        return;
    Transaction& t = g.t;
    uint32_t actual = 0;
    if (!t.sent) {
        g.events->get(kRequestSent, EventFlags::GET_ALL_CLEAR, &actual, ms);
        if (!(actual & kRequestSent)) {
            if (msSince(t.queued) >= loopLimitMs(kTransmitTimeoutMs))
                passThroughDead(g, "the request did not leave");
            return;
        }
        requestSent(g);
        ms = 0;
    }
    Msg frame;
    while (g.rxQueue->rx(&frame, ms) == result::ok) {
        if (takeReply(g, frame))
            return;
        ms = 0;
    }
    if (!t.frameStarted) {
        actual = 0;
        g.events->get(kFrameStarted, EventFlags::GET_ALL_CLEAR, &actual, 0);
        if (actual & kFrameStarted) {
            t.frameStarted = true;
            t.frameAt = SteadyClock::now();
        }
    }
    const bool over = t.frameStarted ? msSince(t.frameAt) >= loopLimitMs(kFrameTimeoutMs)
                                     : msSince(t.sentAt) >= static_cast<int64_t>(responseWait.load());
    if (over)
        passThroughDead(g, "no reply from the device");
}

// --- command 77 ------------------------------------------------------------------

int errorReply(Glob& g, const Pdu& pdu, uint8_t code)
{
    return finishReply(g.msg, pdu, code, 0, 0);
}

int findDevice(Glob& g, const uint8_t* address)
{
    for (int i = 0; i < g.devicesInTable; ++i) {
        bool match = true;
        for (int k = 0; k < 5 && match; ++k) {
            const int want = k == 0 ? (address[0] & 0x3F) : address[k];
            match = readInt(g.devices[i][LADDR], k) == want;
        }
        if (match)
            return i;
    }
    return -1;
}

int startPassThrough(Glob& g, const Pdu& pdu)
{
    // Request data: I/O card, channel, preambles, then the embedded request from its
    // delimiter to its data, without a check byte.
    constexpr int kHeader = 3 + 8;  // card, channel, preambles; delimiter, 5 address bytes, command, byte count
    const int at = pdu.dataAt();
    if (pdu.dataLength < kHeader)
        return errorReply(g, pdu, RC_TOO_FEW_DATA_BYTES);
    const int frameAt = at + 3;
    if (g.msg[frameAt] != (hartlink::longAddress | hartlink::MASTER_REQUEST))
        return errorReply(g, pdu, RC_INVALID_SELECTION);
    const int embeddedData = g.msg[frameAt + 7];
    if (pdu.dataLength < kHeader + embeddedData)
        return errorReply(g, pdu, RC_TOO_FEW_DATA_BYTES);
    const int frameLength = 8 + embeddedData + 1;
    const int preambles = g.msg[at + 2];
    if (preambles > kMaxRequestPreambles)
        return errorReply(g, pdu, RC_INVALID_SELECTION);

    uint8_t* frame = g.msg + frameAt;
    const int device = findDevice(g, frame + 1);
    if (device < 0 || readInt(g.devices[device][ONLINE]) == 0)
        return errorReply(g, pdu, RC_DR_DEAD);
    disableMain(g, 0);

    Transaction& t = g.t;
    t.device = device;
    // The gateway's own master role, or hartprot would not deliver the reply.
    frame[1] = static_cast<uint8_t>((frame[1] & ~hartlink::primaryMasterBit) |
                                    (isPrimaryMaster() ? hartlink::primaryMasterBit : 0));
    frame[frameLength - 1] = hartlink::xorOf(frame, frameLength - 1);
    t.command = frame[6];
    std::memcpy(t.address, frame + 1, 5);
    packRequest(g, frameAt, frameLength, preambles);
    if (!askForLoop(g))
        return errorReply(g, pdu, RC_DR_RUNNING);
    g.pending = true;
    g.pendingCommand = frame[6];
    return errorReply(g, pdu, RC_DR_RUNNING);
}

// The pass-through is dropped while its client is not asking: it has been silent
// for 5 s, or its outcome has waited its time.
void dropPassThrough(Glob& g)
{
    const bool held = g.holding || g.t.waiting;
    endTransaction(g);
    tdebug(5, held ? "%s: Command 77 dropped: its client has gone quiet"
                   : "%s: Command 77 dropped: its client did not ask for the outcome",
           g.thread->getName().c_str());
}

// While a pass-through is pending, ms until it is dropped: by its asker's silence,
// or once its kept outcome has waited its time; 0 or less when it is due.
int64_t passLeftMs(const Glob& g)
{
    const int64_t silence = kHoldingWaitMs - msSince(g.lastFromAsker);
    if (g.holding || g.t.waiting)
        return silence;
    return std::min<int64_t>(silence, static_cast<int64_t>(keptReplyLimit.load()) - msSince(g.t.keptAt));
}

// The kept outcome, to the asker's command 77.
int tellOutcome(Glob& g, const Pdu& pdu)
{
    const Transaction& t = g.t;
    const int replyAt = pdu.countAt + 5;
    if (t.outcome != Transaction::REPLIED || t.replyLength > bufferSize - replyAt) {
        endTransaction(g);
        return errorReply(g, pdu, RC_DR_DEAD);
    }
    const int n = t.replyLength;
    std::memcpy(g.msg + replyAt, t.reply, static_cast<size_t>(n));
    std::memset(g.msg + pdu.countAt + 1, 0, 4);  // response code, device status, card, channel
    const uint8_t* reply = g.msg + replyAt;
    const uint8_t code = reply[hartlink::byteCountIndex(reply[0]) + 1];
    switch (code) {
    case RC_DR_INITIATED:
        // The device works on it: it is asked again, in the pass-throughs' next turn.
        disableMain(g, 0);
        if (!askForLoop(g)) {
            endTransaction(g);
            return errorReply(g, pdu, RC_DR_RUNNING);
        }
        return errorReply(g, pdu, code);
    case 32:
    case RC_DR_RUNNING:
    case RC_DR_DEAD:
    case 36:
        endTransaction(g);
        return errorReply(g, pdu, code);
    default:
        break;
    }
    endTransaction(g);
    // Card, channel and the reply without its check byte must fit one byte count.
    const int dataLength = 2 + n - 1;
    if (dataLength + 2 > 255)
        return errorReply(g, pdu, RC_DR_DEAD);
    return finishReply(g.msg, pdu, 0, 0, dataLength);
}

// Any command 77 of the asker while its pass-through is pending asks for the
// outcome; the request it carries is not sent.
int command77(Glob& g, const Pdu& pdu)
{
    if (!g.pending) {
        g.asker = g.sender;
        g.fromAsker = true;
        return startPassThrough(g, pdu);
    }
    // Another UDP client's command 77 while one is pending: the pass-through is not
    // its own.
    if (!g.fromAsker)
        return errorReply(g, pdu, RC_DR_CONFLICT);
    runTransaction(g, kReplyWaitMs);
    if (g.holding || g.t.waiting)
        return errorReply(g, pdu, RC_DR_RUNNING);
    return tellOutcome(g, pdu);
}

// --- commands answered in place ---------------------------------------------------

void readLongTag(Dbase* tag, uint8_t* out)
{
    std::memset(out, 0, 32);
    std::string text;
    tag->readValue(text, 0, false);
    std::memcpy(out, text.data(), text.size() < 32 ? text.size() : 32);
}

int command84(Glob& g, const Pdu& pdu, uint8_t* out)
{
    if (pdu.dataLength < 2)
        return errorReply(g, pdu, RC_TOO_FEW_DATA_BYTES);
    const uint16_t index = readBE16(g.msg + pdu.dataAt());
    SubDevice d;
    uint8_t code = 0;
    uint8_t status = 0;
    if (index == 0) {
        std::memcpy(d.longTag, "LONG TAG", 8);
    } else {
        // In multiplexer mode device record 0 is not a sub-device.
        const int r = g.multiplexer ? index : index - 1;
        if (r >= g.devicesInTable)
            return errorReply(g, pdu, RC_INVALID_SELECTION);
        const auto& tags = g.devices[static_cast<size_t>(r)];
        const int devstat = readInt(tags[DEVSTAT]) & 0xFFFF;
        code = static_cast<uint8_t>(devstat >> 8);
        status = static_cast<uint8_t>(devstat);
        d.deviceType = static_cast<uint16_t>(readInt(tags[MANDTCODE]));
        const int revision = readInt(tags[UNICMDREV]) & 0xFF;
        d.universalRevision = static_cast<uint8_t>(revision);
        d.deviceId = static_cast<uint32_t>(readInt(tags[DEVIDNO])) & 0xFFFFFF;
        d.deviceRevision = static_cast<uint8_t>(readInt(tags[DEVSPECCMDREV]));
        readLongTag(tags[revision < 5 ? MSG : LTAG], d.longTag);
        d.profile = revision <= 6 ? 1 : static_cast<uint8_t>(readInt(tags[DEVPROFILE]));
        const int manufacturer = readInt(tags[MANIDCODE]);
        d.manufacturer = revision >= 7 && manufacturer != 0 ? static_cast<uint16_t>(manufacturer)
                                                            : static_cast<uint16_t>(d.deviceType >> 8);
        d.distributor = revision >= 7 ? static_cast<uint16_t>(readInt(tags[PLDCODE])) : d.manufacturer;
    }
    command84Data(out, index, d);
    return finishReply(g.msg, pdu, code, status, command84Length);
}

// Stores and echoes n request data bytes (commands 18 and 22).
int writeIdentity(Glob& g, const Pdu& pdu, uint8_t* out, uint8_t* field, int n)
{
    if (pdu.dataLength < n)
        return errorReply(g, pdu, RC_TOO_FEW_DATA_BYTES);
    {
        std::lock_guard lock(identityMutex);
        std::memcpy(field, g.msg + pdu.dataAt(), static_cast<size_t>(n));
    }
    std::memmove(out, g.msg + pdu.dataAt(), static_cast<size_t>(n));
    return finishReply(g.msg, pdu, 0, 0, n);
}

int readIdentity(Glob& g, const Pdu& pdu, uint8_t* out, const uint8_t* field, int n)
{
    {
        std::lock_guard lock(identityMutex);
        std::memcpy(out, field, static_cast<size_t>(n));
    }
    return finishReply(g.msg, pdu, 0, 0, n);
}

// A token-passing PDU of a session: the reply's length, 0 for none.
int hartCommand(Glob& g, int len)
{
    Pdu pdu;
    if (!parsePdu(g.msg, len, pdu))
        return 0;
    if (!pdu.complete)
        return errorReply(g, pdu, RC_TOO_FEW_DATA_BYTES);
    uint8_t* out = g.msg + pdu.countAt + 3;
    switch (pdu.command) {
    case 0:
        command0Data(out);
        return finishReply(g.msg, pdu, 0, 0, command0Length);
    case 8:
        std::memset(out, 250, 4);  // not used
        return finishReply(g.msg, pdu, 0, 0, 4);
    case 12:
        return readIdentity(g, pdu, out, message, sizeof message);
    case 13:
        return readIdentity(g, pdu, out, tdd, sizeof tdd);
    case 18:
        return writeIdentity(g, pdu, out, tdd, sizeof tdd);
    case 20:
        return readIdentity(g, pdu, out, ltag, sizeof ltag);
    case 22:
        return writeIdentity(g, pdu, out, ltag, sizeof ltag);
    case 48:
        command48Data(out);
        return finishReply(g.msg, pdu, 0, 0, command48Length);
    case 74:
        command74Data(out, (g.deviceCount > 0 ? g.deviceCount : 0) + (g.multiplexer ? 0 : 1),
                      static_cast<uint8_t>(g.masterAddress));
        return finishReply(g.msg, pdu, 0, 0, command74Length);
    case 77:
        return command77(g, pdu);
    case 84:
        return command84(g, pdu, out);
    default:
        return errorReply(g, pdu, RC_NOT_IMPLEMENTED);
    }
}

// --- sessions ---------------------------------------------------------------------

int sessionlessLimitNow()
{
    return static_cast<int>(sessionlessLimit.load());
}

void sessionOver(Glob& g)
{
    endTransaction(g);
    endTcpSession(g);
    g.inactivityMs = sessionlessLimitNow();
}

// The session a kept UDP sender holds: the asker's while its pass-through is pending.
const UdpSessions::Peer* keptSession(const Glob& g)
{
    return g.pending ? &g.asker : nullptr;
}

bool inSession(const Glob& g)
{
    return g.udp ? g.sessions.has(g.sender) : g.session;
}

// Opens the sender's session with the inactivity time taken.
UdpSessions::Opened openSession(Glob& g, uint32_t taken)
{
    if (g.udp)
        return g.sessions.open(g.sender, taken, SteadyClock::now(), keptSession(g));
    openTcpSession(g);
    if (!g.session)
        return UdpSessions::ALL_IN_USE;  // another connection's session, or this one has given way
    g.inactivityMs = static_cast<int>(taken);
    return UdpSessions::OPENED;
}

// The reply's status of an initiate of at least 13 bytes, written in place.
void initiate(Glob& g)
{
    uint8_t* m = g.msg;
    const uint32_t taken = takenInactivityMs(readBE32(m + 9));
    if (openSession(g, taken) == UdpSessions::ALL_IN_USE) {
        m[3] = ALL_SESSIONS_IN_USE;
        return;
    }
    // The reply tells the client the inactivity time it was given.
    writeBE32(m + 9, taken);
    m[8] = 1;  // primary master
    m[3] = SUCCESS;
    // The UDP instance serves every sender on one thread: it asks for the loop
    // without waiting for it, so that no sender's initiate delays another's requests.
    disableMain(g, g.udp ? 0 : kInitiateDeferMs);
}

// The reply's length (0 for none) to a message of len bytes.
int dispatch(Glob& g, int len)
{
    uint8_t* m = g.msg;
    // Only a request is answered: a response, publish or NAK answered back would
    // make two servers answer each other for ever, and a forged sender would have
    // the gateway send to a host of its choosing.
    if (m[1] != REQUEST)
        return 0;
    switch (m[2]) {
    case SESSION_INITIATE:
        m[1] = RESPONSE;
        if (!g.udp && g.session) {
            m[3] = ALL_SESSIONS_IN_USE;
        } else if (len <= 12) {
            m[3] = TOO_FEW_DATA_BYTES;
        } else {
            initiate(g);
        }
        return len;
    case SESSION_CLOSE:
        m[1] = RESPONSE;
        g.closeAfterReply = true;
        return len;
    case KEEP_ALIVE:
        m[1] = RESPONSE;
        return len;
    case TOKEN_PASSING_PDU:
        if (inSession(g))
            return hartCommand(g, len);
        [[fallthrough]];
    default:
        // The header alone, with the byte count of what is sent: a client reads a
        // TCP stream by it.
        m[1] = NAK;
        writeBE16(m + 6, headerSize);
        return headerSize;
    }
}

// UDP: what has fallen due ends, each for itself: the asker's pass-through, and
// every session silent for its own inactivity time, whatever others have sent
// meanwhile.
void endSilences(Glob& g)
{
    if (g.pending && passLeftMs(g) <= 0)
        dropPassThrough(g);
    if (g.sessions.endSilent(SteadyClock::now(), keptSession(g)) > 0)
        g.deferTag->writeValue(0, 1, false, false);
}

// UDP: the sender's empty datagram counts as its own silence.
void senderQuiet(Glob& g)
{
    if (g.pending && g.fromAsker)
        endTransaction(g);
    else if (g.sessions.close(g.sender))
        g.deferTag->writeValue(0, 1, false, false);
}

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// TCP: ms until the connection's session (or its time without one) ends, 0 or less
// when it is due; kNever without an end.
int64_t sessionLeftMs(const Glob& g)
{
    if (!g.session) {
        const int limit = g.sessionlessMs;
        return limit <= 0 ? kNever : limit - msSince(g.sessionless);
    }
    return g.inactivityMs <= 0 ? kNever : g.inactivityMs - msSince(g.lastMessage);
}

void inactivity(Glob& g)
{
    if (g.udp) {
        endSilences(g);
        return;
    }
    // The pass-through's end, when it falls due first, leaves the session.
    const int64_t session = sessionLeftMs(g);
    if (g.pending && passLeftMs(g) <= session) {
        dropPassThrough(g);
        return;
    }
    sessionOver(g);
    g.deferTag->writeValue(0, 1, false, false);
}

// MESSAGE: one is in the buffer; LOOP: the socket was looked at while the loop is
// held, and nothing has fallen due.
enum Received { MESSAGE, TIMEOUT, DROPPED, QUIET, ENDED, LOOP };

// The sooner of a wait (-1 for none) and what is left of the pending pass-through.
int64_t withPassThrough(const Glob& g, int64_t wait)
{
    if (!g.pending)
        return wait;
    const int64_t left = passLeftMs(g);
    return wait < 0 || left < wait ? left : wait;
}

// UDP: the wait until the next silence falls due (the asker's pass-through or a
// session's inactivity time).
int udpWait(const Glob& g)
{
    const int64_t wait = withPassThrough(g, g.sessions.msToNextEnd(SteadyClock::now(), keptSession(g)));
    if (wait < 0)
        return 0;
    return wait <= 0 ? -1 : static_cast<int>(wait);
}

// The first-byte wait in ms, 0 for none, -1 when it has already run out.
int firstByteWait(const Glob& g)
{
    if (g.udp)
        return udpWait(g);
    const int64_t session = sessionLeftMs(g);
    if (session == kNever && !g.pending)
        return 0;
    const int64_t wait = g.pending ? std::min(session, passLeftMs(g)) : session;
    return wait <= 0 ? -1 : static_cast<int>(std::min<int64_t>(wait, INT32_MAX));
}

// While the loop is held the socket is waited for in short slices, the loop looked
// at between them; the wait for the socket otherwise.
int sliceOf(const Glob& g, int wait)
{
    const bool loop = g.holding || g.t.waiting;
    return loop && (wait == 0 || wait > static_cast<int>(kLoopSliceMs)) ? static_cast<int>(kLoopSliceMs) : wait;
}

// A TCP connection without a session whose time is up: nothing it sends extends
// it, so that no peer holds the one TCP instance without a session.
bool sessionlessTooLong(const Glob& g)
{
    return !g.udp && !g.session && !g.pending && firstByteWait(g) < 0;
}

Received receiveTcp(Glob& g, int& len)
{
    int wait = firstByteWait(g);
    // A whole initiate there when the wait is up is read, however late this thread
    // has come to it on a busy machine.
    if (wait < 0 && !g.session && !g.holding && initiateWaiting(g.socket))
        wait = 1;
    if (wait < 0)
        return TIMEOUT;
    const int slice = sliceOf(g, wait);
    const int ready = CommsLib::waitByte(g.socket, slice);
    if (ready == 0)
        return slice != wait ? LOOP : TIMEOUT;
    if (ready < 0 || (!g.session && !keepsTcpPlace(g)))
        return ENDED;
    if (::read(g.socket, g.msg, 1) != 1)
        return TIMEOUT;
    const int header = CommsLib::readBytes(g.socket, g.msg + 1, headerSize - 1, kHeaderByteMs, kHeaderByteMs);
    if (header < 0)
        return ENDED;
    if (header < headerSize - 1)
        return TIMEOUT;
    const int count = byteCount(g.msg);
    if (count == 0)
        return TIMEOUT;
    // A message longer than the buffer is read to its end and dropped, so the next
    // one is found where it begins.
    int body = count - headerSize;
    uint8_t* into = g.msg + headerSize;
    uint8_t scratch[bufferSize];
    const bool tooLong = count > bufferSize;
    while (body > 0) {
        const int chunk = tooLong ? (body < bufferSize ? body : bufferSize) : body;
        const int got = CommsLib::readBytes(g.socket, tooLong ? scratch : into, chunk, kHeaderByteMs, kHeaderByteMs);
        if (got != chunk)
            return ENDED;
        body -= chunk;
    }
    stats(g, count);
    if (tooLong || count < headerSize)
        return DROPPED;
    len = count;
    return MESSAGE;
}

Received receiveUdp(Glob& g, int& len)
{
    const int wait = firstByteWait(g);
    if (wait < 0)
        return TIMEOUT;
    const int slice = sliceOf(g, wait);
    pollfd p{g.socket, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, slice > 0 ? slice : -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return ENDED;
    if (rc == 0)
        return slice != wait ? LOOP : TIMEOUT;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        return ENDED;
    g.sender.length = sizeof g.sender.address;
    const ssize_t n = recvfrom(g.socket, g.msg, kUdpReadMax, 0, reinterpret_cast<sockaddr*>(&g.sender.address),
                               &g.sender.length);
    if (n < 0) {
        g.sender = {};
        return errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED ? DROPPED : ENDED;
    }
    stats(g, static_cast<int>(n));
    // What fell due while the datagram came ends before it is served.
    endSilences(g);
    g.fromAsker = !g.pending || samePeer(g.sender, g.asker);
    // An empty datagram counts as its sender's silence; another client's cannot end
    // the asker's transaction.
    if (n == 0)
        return QUIET;
    if (n < headerSize || byteCount(g.msg) != n)
        return DROPPED;
    len = static_cast<int>(n);
    return MESSAGE;
}

bool sendReply(Glob& g, int len)
{
    // Withdrawn before the reply leaves: a client that holds its reply finds the
    // main polling free again, however late this thread runs on.
    g.deferTag->writeValue(0, 1, false, false);
    if (g.udp)
        return sendto(g.socket, g.msg, static_cast<size_t>(len), 0,
                      reinterpret_cast<const sockaddr*>(&g.sender.address), g.sender.length) == len;
    return writeAll(g.socket, g.msg, static_cast<size_t>(len));
}

// A message was received (and answered): the waits start again from here.
void received(Glob& g)
{
    if (g.initiating)
        initiateRead(g);
    g.lastMessage = SteadyClock::now();
    if (g.fromAsker)
        g.lastFromAsker = g.lastMessage;
    if (g.udp)
        g.sessions.heard(g.sender, g.lastMessage);
}

int serve(Glob& g)
{
    g.lastMessage = g.lastFromAsker = SteadyClock::now();
    for (;;) {
        int len = 0;
        g.fromAsker = true;
        switch (g.udp ? receiveUdp(g, len) : receiveTcp(g, len)) {
        case ENDED:
            return result::stopped;
        case TIMEOUT:
            if (sessionlessTooLong(g))
                return result::stopped;
            inactivity(g);
            continue;
        case DROPPED:
            received(g);
            continue;
        case QUIET:
            senderQuiet(g);
            continue;
        case LOOP:
            runTransaction(g, 0);
            continue;
        case MESSAGE:
            break;
        }
        runTransaction(g, 0);
        const int reply = dispatch(g, len);
        if (reply > 0 && !sendReply(g, reply))
            return result::stopped;
        received(g);
        if (g.closeAfterReply) {
            g.closeAfterReply = false;
            if (!g.udp)
                return result::stopped;
            // The asker that closes asks no more: its pass-through ends.
            if (g.pending && g.fromAsker)
                endTransaction(g);
            g.sessions.close(g.sender);
        }
    }
}

void end(Glob& g)
{
    if (!g.udp) {
        std::lock_guard lock(tcpMutex);
        if (connectedTCP == &g) {
            connectedTCP = nullptr;
            tcpPlace.sessionEnded();
        }
        if (isPendingTcp(g)) {
            tcpPlace.leave(g.place);
            pendingTCP[static_cast<size_t>(g.place)] = nullptr;
        }
        g.place = -1;
    }
    g.session = false;
    g.closeAfterReply = false;
    if (g.deferTag)
        g.deferTag->writeValue(0, 1, false, false);
    endTransaction(g);
}

}  // namespace

}  // namespace app::hartip

void hartipSetStartDelay(uint32_t ms)
{
    app::hartip::startDelay = ms;
}

void hartipSetSessionlessLimit(uint32_t ms)
{
    app::hartip::sessionlessLimit = ms;
}

void hartipSetResponseWait(uint32_t ms)
{
    app::hartip::responseWait = ms;
}

void hartipSetDriverShare(uint32_t factor)
{
    app::hartip::driverShare = factor;
    app::hartip::loopShare.forgive();
}

void* hartipApp(void* arg)
{
    using namespace app::hartip;
    auto g = std::make_unique<Glob>();
    g->thread = static_cast<Thread*>(arg);
    g->thread->logStarted();
    InitLib::lock();
    const std::string threadName = g->thread->getName();
    // Kept here: a detached instance's Thread is gone before its end line.
    const int linePriority = g->thread->courseLinePriority();
    int result = parseArguments(*g);
    const bool parsed = result == result::ok;
    bool initialisedLine = !parsed;  // usage and bad options end after the line
    if (parsed)
        result = start(*g, initialisedLine);
    if (initialisedLine)
        tdebug(linePriority, "%s: Initialized", threadName.c_str());
    g->thread->initDone(result, nullptr);

    if (parsed && g->udp) {
        TimeLib::sleepMS(startDelay);
        initialising = false;
    } else if (parsed && initialising) {
        end(*g);  // TCP is refused until the UDP instance has run
        void* exitValue = g->thread->finish(0, false);
        tdebug(linePriority, "%s: Terminated [%d]", threadName.c_str(), result);
        return exitValue;
    }
    if (result == result::ok) {
        TimeLib::setStartTime();
        result = serve(*g);
    }
    end(*g);
    void* exitValue = g->thread->finish(0, false);
    tdebug(linePriority, "%s: Terminated [%d]", threadName.c_str(), result);
    return exitValue;
}
