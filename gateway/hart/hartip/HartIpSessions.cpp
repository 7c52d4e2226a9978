#include "HartIpSessions.h"

#include <netinet/in.h>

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

bool UdpSessions::isKept(const Session& s, const Peer* kept) const
{
    return kept && samePeer(s.peer, *kept);
}

int UdpSessions::givesWay(const Peer& sender, const Peer* kept) const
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
                                      const Peer* kept)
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

int UdpSessions::endSilent(Clock::time_point now, const Peer* kept)
{
    int ended = 0;
    for (Session& s : sessions_)
        if (s.open && !isKept(s, kept) && msSince(s.heard, now) >= s.inactivityMs) {
            s.open = false;
            ++ended;
        }
    return ended;
}

int64_t UdpSessions::msToNextEnd(Clock::time_point now, const Peer* kept) const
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

TcpPlace::Admission TcpPlace::admit(const Host& host, bool held, bool holderKeeps, Clock::time_point now)
{
    const bool own = host == host_;
    if (held) {
        if (holderKeeps || (!own && msSince(since_, now) < fairTimeMs))
            return REFUSED;
    } else if (own && leftWithout_ && msSince(left_, now) < fairTimeMs) {
        return TAKEN;  // the host comes back: its time goes on
    }
    if (!held || !own) {
        host_ = host;
        since_ = now;
    }
    return held ? HOLDER_GAVE_WAY : TAKEN;
}

void TcpPlace::sessionEnded(Clock::time_point now)
{
    since_ = now;
}

void TcpPlace::left(bool withSession, Clock::time_point now)
{
    leftWithout_ = !withSession;
    left_ = now;
}

int UdpSessions::count() const
{
    int n = 0;
    for (const Session& s : sessions_)
        n += s.open;
    return n;
}

}  // namespace hartip
