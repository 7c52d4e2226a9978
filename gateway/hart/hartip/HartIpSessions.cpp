#include "HartIpSessions.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace hartip {

namespace {

const sockaddr_in& v4(const UdpSessions::Peer& p)
{
    return reinterpret_cast<const sockaddr_in&>(p.address);
}

const sockaddr_in6& v6(const UdpSessions::Peer& p)
{
    return reinterpret_cast<const sockaddr_in6&>(p.address);
}

bool sameAddress(const UdpSessions::Peer& a, const UdpSessions::Peer& b, bool andPort)
{
    if (a.address.ss_family != b.address.ss_family)
        return false;
    switch (a.address.ss_family) {
    case AF_INET:
        return v4(a).sin_addr.s_addr == v4(b).sin_addr.s_addr && (!andPort || v4(a).sin_port == v4(b).sin_port);
    case AF_INET6:
        return std::memcmp(&v6(a).sin6_addr, &v6(b).sin6_addr, sizeof(in6_addr)) == 0 &&
               v6(a).sin6_scope_id == v6(b).sin6_scope_id && (!andPort || v6(a).sin6_port == v6(b).sin6_port);
    default:
        return a.length == b.length && a.length <= sizeof a.address &&
               std::memcmp(&a.address, &b.address, a.length) == 0;
    }
}

int64_t msSince(UdpSessions::Clock::time_point then, UdpSessions::Clock::time_point now)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
}

}  // namespace

bool samePeer(const UdpSessions::Peer& a, const UdpSessions::Peer& b)
{
    return sameAddress(a, b, true);
}

bool sameHost(const UdpSessions::Peer& a, const UdpSessions::Peer& b)
{
    return sameAddress(a, b, false);
}

int UdpSessions::find(const Peer& sender) const
{
    for (int i = 0; i < capacity; ++i)
        if (sessions_[i].open && samePeer(sessions_[i].peer, sender))
            return i;
    return -1;
}

int UdpSessions::hostCount(const Peer& sender) const
{
    int n = 0;
    for (const Session& s : sessions_)
        n += s.open && sameHost(s.peer, sender);
    return n;
}

bool UdpSessions::isKept(const Session& s, const Kept& kept)
{
    return kept && kept(s.peer);
}

int UdpSessions::givesWay(const Peer& sender, const Kept& kept) const
{
    // Another host's session when that host holds at least two more than the
    // sender's host: of the host holding the most, the one quiet the longest.
    // Otherwise the sender's host holds the most, the newcomer counted: its own
    // session quiet the longest.
    const int own = hostCount(sender);
    int chosen = -1;
    int chosenCount = 0;
    int ownQuietest = -1;
    for (int i = 0; i < capacity; ++i) {
        const Session& s = sessions_[i];
        if (!s.open || isKept(s, kept))
            continue;
        if (sameHost(s.peer, sender)) {
            if (ownQuietest < 0 || s.heard < sessions_[ownQuietest].heard)
                ownQuietest = i;
            continue;
        }
        const int n = hostCount(s.peer);
        if (n < own + 2)
            continue;
        if (chosen < 0 || n > chosenCount || (n == chosenCount && s.heard < sessions_[chosen].heard)) {
            chosen = i;
            chosenCount = n;
        }
    }
    return chosen >= 0 ? chosen : ownQuietest;
}

UdpSessions::Opened UdpSessions::open(const Peer& sender, uint32_t inactivityMs, Clock::time_point now,
                                      const Kept& kept)
{
    Opened opened = RENEWED;
    int i = find(sender);
    if (i < 0) {
        opened = OPENED;
        for (int k = 0; k < capacity && i < 0; ++k)
            if (!sessions_[k].open)
                i = k;
    }
    if (i < 0) {
        opened = MADE_ROOM;
        i = givesWay(sender, kept);
        if (i < 0)
            return ALL_IN_USE;
    }
    sessions_[i] = Session{true, sender, inactivityMs, now};
    return opened;
}

bool UdpSessions::has(const Peer& sender) const
{
    return find(sender) >= 0;
}

void UdpSessions::heard(const Peer& sender, Clock::time_point now)
{
    if (const int i = find(sender); i >= 0)
        sessions_[i].heard = now;
}

bool UdpSessions::close(const Peer& sender)
{
    const int i = find(sender);
    if (i < 0)
        return false;
    sessions_[i].open = false;
    return true;
}

int UdpSessions::endSilent(Clock::time_point now, const Kept& kept)
{
    int ended = 0;
    for (Session& s : sessions_)
        if (s.open && !isKept(s, kept) && msSince(s.heard, now) >= s.inactivityMs) {
            s.open = false;
            ++ended;
        }
    return ended;
}

int64_t UdpSessions::msToNextEnd(Clock::time_point now, const Kept& kept) const
{
    int64_t next = -1;
    for (const Session& s : sessions_) {
        if (!s.open || isKept(s, kept))
            continue;
        const int64_t left = s.inactivityMs - msSince(s.heard, now);
        const int64_t due = left > 0 ? left : 0;
        if (next < 0 || due < next)
            next = due;
    }
    return next;
}

int TcpPlace::hostCount(const Host& host) const
{
    int n = 0;
    for (const Pending& p : pending_)
        n += p.used && p.host == host;
    return n;
}

int TcpPlace::givesWay(const Host& host, Clock::time_point now, const Initiating& initiating) const
{
    // Ranked: its own host's when that holds its share; else one past its
    // deadline; else of the host holding the most, the newcomer counted; the oldest
    // of equals. Only the chosen one is asked whether its initiate is there, so a
    // newcomer costs one look in the usual case.
    const bool ownFull = hostCount(host) >= pendingPerHost;
    std::array<int, pendingCapacity> order{};
    std::array<int, pendingCapacity> rank{};
    int n = 0;
    for (int i = 0; i < pendingCapacity; ++i) {
        const Pending& p = pending_[i];
        if (!p.used)
            continue;
        const bool own = p.host == host;
        if (ownFull && !own)
            continue;
        const int count = hostCount(p.host) + (own ? 1 : 0);
        rank[i] = ownFull ? 0 : (p.until <= now ? pendingCapacity + 1 : count);
        order[n++] = i;
    }
    std::sort(order.begin(), order.begin() + n, [this, &rank](int a, int b) {
        if (rank[a] != rank[b])
            return rank[a] > rank[b];
        return pending_[a].since < pending_[b].since;
    });
    for (int k = 0; k < n; ++k)
        if (!initiating(order[k]))
            return order[k];
    return -1;
}

int TcpPlace::admit(const Host& host, Clock::time_point now, Clock::time_point until, const Initiating& initiating,
                    int& gaveWay)
{
    gaveWay = -1;
    if (sessionHeld_)
        return -1;
    int place = -1;
    if (hostCount(host) < pendingPerHost)
        for (int i = 0; i < pendingCapacity && place < 0; ++i)
            if (!pending_[i].used)
                place = i;
    if (place < 0) {
        place = givesWay(host, now, initiating);
        if (place < 0)
            return -1;
        gaveWay = place;
    }
    pending_[place] = Pending{true, host, now, until};
    return place;
}

bool TcpPlace::openSession(int place)
{
    if (sessionHeld_ || !isPending(place))
        return false;
    pending_[place].used = false;
    sessionHeld_ = true;
    return true;
}

void TcpPlace::leave(int place)
{
    if (isPending(place))
        pending_[place].used = false;
}

bool TcpPlace::isPending(int place) const
{
    return place >= 0 && place < pendingCapacity && pending_[place].used;
}

int TcpPlace::pendingCount() const
{
    int n = 0;
    for (const Pending& p : pending_)
        n += p.used;
    return n;
}

int UdpSessions::count() const
{
    int n = 0;
    for (const Session& s : sessions_)
        n += s.open;
    return n;
}

}  // namespace hartip
