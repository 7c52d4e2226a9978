#include "AppHartip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "AppHartprot.h"
#include "AppOptions.h"
#include "ClassSyslog.h"
#include "CommsLib.h"
#include "DiagLib.h"
#include "HartIpServer.h"
#include "HartNames.h"
#include "HartTask.h"
#include "InitLib.h"
#include "ResultCodes.h"
#include "SockLib.h"
#include "TimeLib.h"
#include "WriteAll.h"

namespace app::hartip {

namespace {

std::atomic<bool> initialising{true};
std::atomic<uint32_t> startDelay{startDelayMs};

constexpr int kStatsBytes = 29;
constexpr int kHeaderByteMs = 10;
constexpr int kUdpReadMax = bufferSize - 1;
// Replies that could not be sent are told at most once a minute.
constexpr int kLostRepliesLineMs = 60000;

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
    if (rc == result::ok)
        g.worker = std::make_unique<LoopWorker>(g);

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

// MESSAGE: one is in the buffer. NOTHING: no datagram was taken (UDP).
enum Received { MESSAGE, TIMEOUT, DROPPED, QUIET, NOTHING, ENDED };

// The sooner of a wait (-1 for none) and what is left of the pending pass-throughs.
int64_t withPassThroughs(const Glob& g, int64_t wait)
{
    const int64_t left = passThroughsLeftMs(g);
    if (left == kNever)
        return wait;
    return wait < 0 || left < wait ? left : wait;
}

// UDP: the wait until the next silence falls due (an asker's pass-through or a
// session's inactivity time).
int udpWait(const Glob& g)
{
    const int64_t wait = withPassThroughs(g, g.sessions.msToNextEnd(SteadyClock::now(), keptSessions(g)));
    if (wait < 0)
        return 0;
    return wait <= 0 ? -1 : static_cast<int>(wait);
}

// The first-byte wait in ms, 0 for none, -1 when it has already run out.
int firstByteWait(const Glob& g)
{
    if (g.udp)
        return udpWait(g);
    const int64_t wait = std::min(sessionLeftMs(g), passThroughsLeftMs(g));
    if (wait == kNever)
        return 0;
    return wait <= 0 ? -1 : static_cast<int>(std::min<int64_t>(wait, INT32_MAX));
}

// A TCP connection without a session whose time is up: nothing it sends extends
// it, so that no peer holds the one TCP instance without a session.
bool sessionlessTooLong(const Glob& g)
{
    return !g.udp && !g.session && !anyPassThrough(g) && firstByteWait(g) < 0;
}

Received receiveTcp(Glob& g, int& len)
{
    int wait = firstByteWait(g);
    // A whole initiate there when the wait is up is read, however late this thread
    // has come to it on a busy machine.
    if (wait < 0 && !g.session && initiateWaiting(g.socket))
        wait = 1;
    if (wait < 0)
        return TIMEOUT;
    const int ready = CommsLib::waitByte(g.socket, wait);
    if (ready == 0)
        return TIMEOUT;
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

// UDP: whether a failed receive is the socket's own lasting failure. Anything else
// (a peer's ICMP message, memory short for a moment) costs at most one datagram.
bool lastingSocketError(int error)
{
    return error == EBADF || error == ENOTSOCK || error == EFAULT || error == EINVAL;
}

// UDP: an error left on the socket (what an ICMP message of a peer reports) is taken
// and forgotten, with what waits in its error queue; false when the socket itself
// has failed.
bool clearSocketError(Glob& g)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(g.socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return !lastingSocketError(errno);
    uint8_t discard[64];
    for (int i = 0; i < UdpSessions::capacity; ++i) {
        iovec io{discard, sizeof discard};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        if (recvmsg(g.socket, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
    }
    return true;
}

// UDP: a failed receive that follows another waits a little before the next, so
// that a failure that lasts a while (memory short) does not keep a CPU busy.
constexpr int kFailedReceivePauseMs = 10;

Received receiveUdp(Glob& g, int& len)
{
    const int wait = firstByteWait(g);
    if (wait < 0)
        return TIMEOUT;
    pollfd p{g.socket, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, wait > 0 ? wait : -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return ENDED;
    if (rc == 0)
        return TIMEOUT;
    // Shut or closed: the instance ends. Nothing a peer sends shuts an unconnected
    // socket.
    if (p.revents & (POLLHUP | POLLNVAL))
        return ENDED;
    if (p.revents & POLLERR) {
        if (!clearSocketError(g))
            return ENDED;
        if (!(p.revents & POLLIN))
            return NOTHING;
    }
    g.sender.length = sizeof g.sender.address;
    // MSG_TRUNC: the datagram's whole length, also of one longer than the buffer.
    const ssize_t n = recvfrom(g.socket, g.msg, kUdpReadMax, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&g.sender.address), &g.sender.length);
    if (n < 0) {
        const int error = errno;
        g.sender = {};
        if (lastingSocketError(error))
            return ENDED;
        if (error != EAGAIN && error != EINTR && ++g.failedReceives > 1)
            TimeLib::sleepMS(kFailedReceivePauseMs);
        return NOTHING;
    }
    g.failedReceives = 0;
    stats(g, static_cast<int>(std::min<ssize_t>(n, kUdpReadMax)));  // what was read
    // What fell due while the datagram came ends before it is served.
    endSilences(g);
    findAsker(g);
    // An empty datagram counts as its sender's silence; another client's cannot end
    // an asker's transaction.
    if (n == 0)
        return QUIET;
    // A datagram cut to the buffer is malformed, whatever its header says.
    if (n < headerSize || n > kUdpReadMax || byteCount(g.msg) != n)
        return DROPPED;
    len = static_cast<int>(n);
    return MESSAGE;
}

std::string peerText(const UdpSessions::Peer& peer)
{
    char text[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (peer.address.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&peer.address);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (peer.address.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&peer.address);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    return std::string(text) + " port " + std::to_string(port);
}

// UDP: the replies not sent since the last line about them are told, with the last
// one's sender and reason.
void tellLostReplies(Glob& g, SteadyClock::time_point now)
{
    LostReplies& l = g.lostReplies;
    if (l.untold == 0)
        return;
    const std::string to = peerText(l.lastTo);
    if (l.untold == 1)
        tdebug(5, "%s: Reply to %s not sent: %s", g.thread->getName().c_str(), to.c_str(), std::strerror(l.lastError));
    else
        tdebug(5, "%s: %llu replies not sent, the last to %s: %s", g.thread->getName().c_str(),
               static_cast<unsigned long long>(l.untold), to.c_str(), std::strerror(l.lastError));
    l.untold = 0;
    l.toldAt = now;
    l.told = true;
}

// UDP: a reply that could not be sent is lost, that one alone: a sender the reply
// cannot reach (port 0, an address without a route), or a send buffer full under a
// flood, ends neither the instance nor anyone's session. The first is logged at
// once, the others at most once every kLostRepliesLineMs.
void replyLost(Glob& g, int error)
{
    LostReplies& l = g.lostReplies;
    ++l.untold;
    l.lastError = error;
    l.lastTo = g.sender;
    const SteadyClock::time_point now = SteadyClock::now();
    if (!l.told || now - l.toldAt >= std::chrono::milliseconds(kLostRepliesLineMs))
        tellLostReplies(g, now);
}

bool sendReply(Glob& g, int len)
{
    // Withdrawn before the reply leaves: a client that holds its reply finds the
    // main polling free again, however late this thread runs on.
    g.deferTag->writeValue(0, 1, false, false);
    if (g.udp) {
        if (sendto(g.socket, g.msg, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&g.sender.address), g.sender.length) != len)
            replyLost(g, errno);
        return true;
    }
    return writeAll(g.socket, g.msg, static_cast<size_t>(len));
}

// A message was received (and answered): the waits start again from here.
void received(Glob& g)
{
    if (g.initiating)
        initiateRead(g);
    g.lastMessage = SteadyClock::now();
    heardFromAsker(g);
    if (g.udp)
        g.sessions.heard(g.sender, g.lastMessage);
}

int serve(Glob& g)
{
    g.lastMessage = SteadyClock::now();
    for (;;) {
        int len = 0;
        // UDP: the datagram's sender is found once it has come. TCP: the session's
        // pass-through is the connection's own.
        if (g.udp)
            g.asking = -1;
        else
            findAsker(g);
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
        case NOTHING:
            continue;
        case MESSAGE:
            break;
        }
        const int reply = dispatch(g, len);
        if (reply > 0 && !sendReply(g, reply))
            return result::stopped;
        received(g);
        if (g.closeAfterReply) {
            g.closeAfterReply = false;
            if (!g.udp)
                return result::stopped;
            // The asker that closes asks no more: its pass-through ends.
            if (g.asking >= 0)
                endPassThrough(g, g.asking);
            g.sessions.close(g.sender);
        }
    }
}

void end(Glob& g)
{
    if (!g.udp)
        leaveTcp(g);
    else
        tellLostReplies(g, SteadyClock::now());
    g.session = false;
    g.closeAfterReply = false;
    if (g.deferTag)
        g.deferTag->writeValue(0, 1, false, false);
    if (g.worker) {
        endPassThroughs(g);
        g.worker->stop();
    }
}

}  // namespace

}  // namespace app::hartip

void hartipSetStartDelay(uint32_t ms)
{
    app::hartip::startDelay = ms;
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
