#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "HartIpServer.h"
#include "SockLib.h"

namespace app::hartip {

std::atomic<uint32_t> sessionlessLimit{sessionlessLimitMs};

namespace {

// The TCP connection with the session (null when none), and those waiting for their
// initiate in the pending set, by place. Who gives way is tcpPlace's rule; the
// newcomer shuts the socket of the one that gives way, under the lock, and the
// connection that takes the session shuts those still waiting. A connection leaves
// its place, under the lock, before its socket is closed.
std::mutex tcpMutex;
Glob* connectedTCP = nullptr;
std::array<Glob*, TcpPlace::pendingCapacity> pendingTCP{};
TcpPlace tcpPlace;

}  // namespace

// Whether a whole initiate waits at the front of the socket; the look leaves it there.
bool initiateWaiting(int socket)
{
    uint8_t front[bufferSize];
    const ssize_t n = recv(socket, front, sizeof front, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 && isWholeInitiate(front, static_cast<int>(n));
}

namespace {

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

}  // namespace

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


// The connection leaves the TCP session or its pending place as it ends.
void leaveTcp(Glob& g)
{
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

}  // namespace app::hartip

void hartipSetSessionlessLimit(uint32_t ms)
{
    app::hartip::sessionlessLimit = ms;
}
