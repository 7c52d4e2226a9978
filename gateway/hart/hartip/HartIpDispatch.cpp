#include "HartIpServer.h"
#include "TimeLib.h"

namespace app::hartip {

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

// --- sessions ---------------------------------------------------------------------

namespace {

constexpr uint32_t kInitiateDeferMs = 200;

int sessionlessLimitNow()
{
    return static_cast<int>(sessionlessLimit.load());
}

void sessionOver(Glob& g)
{
    endPassThroughs(g);
    endTcpSession(g);
    g.inactivityMs = sessionlessLimitNow();
}

}  // namespace

// The UDP sessions kept: those whose pass-through is pending.
UdpSessions::Kept keptSessions(const Glob& g)
{
    return [&g](const UdpSessions::Peer& p) { return isAsker(g, p); };
}

namespace {

bool inSession(const Glob& g)
{
    return g.udp ? g.sessions.has(g.sender) : g.session;
}

// Opens the sender's session with the inactivity time taken.
UdpSessions::Opened openSession(Glob& g, uint32_t taken)
{
    if (g.udp)
        return g.sessions.open(g.sender, taken, SteadyClock::now(), keptSessions(g));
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

}  // namespace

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

// UDP: what has fallen due ends, each for itself: every asker's pass-through, and
// every session silent for its own inactivity time, whatever others have sent
// meanwhile.
void endSilences(Glob& g)
{
    dropDuePassThroughs(g);
    if (g.sessions.endSilent(SteadyClock::now(), keptSessions(g)) > 0)
        g.deferTag->writeValue(0, 1, false, false);
}

// UDP: the sender's empty datagram counts as its own silence.
void senderQuiet(Glob& g)
{
    if (g.asking >= 0)
        endPassThrough(g, g.asking);
    else if (g.sessions.close(g.sender))
        g.deferTag->writeValue(0, 1, false, false);
}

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
    if (g.passThroughs[0].pending && passLeftMs(g, 0) <= session) {
        dropPassThrough(g, 0);
        return;
    }
    sessionOver(g);
    g.deferTag->writeValue(0, 1, false, false);
}

}  // namespace app::hartip
