#pragma once
// The sessions of the HART-IP server: its UDP sessions, and who may take the place
// of its one TCP connection (TcpPlace, below).
//
// A UDP session belongs to the sender (host and port) whose initiate opened it. It
// keeps the inactivity time that initiate was given and ends by its sender's close,
// by its sender's silence for that time (whatever other senders send meanwhile), or
// by giving way to a newcomer. Only an initiate opens one: a sender that never
// initiated holds nothing here.
//
// The table holds `capacity` sessions. When it is full, an initiate from a new
// sender takes a place from the host that holds the most sessions, if that host
// holds at least two more than the sender's own host: that host's session quiet the
// longest gives way. Otherwise the sender's own host holds the most, the newcomer
// counted, and its own session quiet the longest gives way: a client that tries
// again from new ports replaces its dead sessions instead of being shut out by them.
// The places are so shared out between hosts, and the ports of one host cannot keep
// another host out. An initiate is refused (all sessions in use) only when no other
// host holds two more than its own and its own holds none that may give way.
//
// One session may be kept (the one whose command-77 pass-through is pending): it
// neither ends by silence nor gives way while it is kept.
//
// Plain data: no socket, no lock (one server thread owns the table) and no clock of
// its own; the caller gives the time. So is TcpPlace.

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>

namespace hartip {

class UdpSessions {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int capacity = 16;

    /// A sender's address as recvfrom gives it.
    struct Peer {
        sockaddr_storage address{};
        socklen_t length = 0;
    };

    enum Opened {
        OPENED,      ///< a free place taken
        RENEWED,     ///< the sender's session, with its new inactivity time
        MADE_ROOM,   ///< a session of the host holding the most gave way (maybe the sender's own)
        ALL_IN_USE,  ///< refused
    };

    /// An initiate from sender, given inactivityMs; kept (or null) is the kept session.
    Opened open(const Peer& sender, uint32_t inactivityMs, Clock::time_point now, const Peer* kept);
    bool has(const Peer& sender) const;
    /// A datagram from sender: its session's silence starts again.
    void heard(const Peer& sender, Clock::time_point now);
    /// Ends the sender's session; false when it had none.
    bool close(const Peer& sender);
    /// Ends every session but the kept one that has been silent for its inactivity
    /// time by now; how many ended.
    int endSilent(Clock::time_point now, const Peer* kept);
    /// Milliseconds until the next session but the kept one ends by silence (0 when
    /// one is due), -1 when none will.
    int64_t msToNextEnd(Clock::time_point now, const Peer* kept) const;
    int count() const;

private:
    struct Session {
        bool open = false;
        Peer peer;
        uint32_t inactivityMs = 0;
        Clock::time_point heard{};
    };

    int find(const Peer& sender) const;
    int hostCount(const Peer& sender) const;
    /// The session that gives way to a new one of sender, or -1.
    int givesWay(const Peer& sender, const Peer* kept) const;
    bool isKept(const Session& s, const Peer* kept) const;

    std::array<Session, capacity> sessions_{};
};

/// The one TCP connection the server serves at a time, as far as a newcomer may take
/// its place. A connection with a session, or with its whole initiate there to be
/// read, keeps it. One without gives way to a newcomer of its own host at once, and
/// to another host's once its host has held the place for fairTimeMs without a
/// session: a client has that long to send its initiate. A host's newcomer takes
/// over the time its connection began, and so does one that comes back within
/// fairTimeMs after its connection without a session has ended: a host that
/// connects again and again, or hangs up and comes back, takes the place only from
/// itself. A connection whose session has ended has its time from then.
///
/// A host is a peer's IP address, an IPv4 one in its IPv6-mapped form
/// (SockLib::peerAddress). Plain data: the caller locks and gives the time.
class TcpPlace {
public:
    using Clock = std::chrono::steady_clock;
    using Host = std::array<uint8_t, 16>;
    static constexpr int fairTimeMs = 3000;

    enum Admission {
        TAKEN,            ///< the place was free
        HOLDER_GAVE_WAY,  ///< the connection holding it gives way
        REFUSED,
    };

    /// A newcomer from host; held: a connection holds the place, holderKeeps: it has
    /// a session or its initiate is there.
    Admission admit(const Host& host, bool held, bool holderKeeps, Clock::time_point now);
    /// The holder's session has ended; it holds the place on without one.
    void sessionEnded(Clock::time_point now);
    /// The holder's connection has ended, with a session or without one.
    void left(bool withSession, Clock::time_point now);

private:
    Host host_{};                ///< the holder's host, or the last holder's
    Clock::time_point since_{};  ///< since when that host has held the place without a session
    bool leftWithout_ = false;   ///< the last holder ended without a session
    Clock::time_point left_{};   ///< when it ended
};

/// The same sender: family, address and port.
bool samePeer(const UdpSessions::Peer& a, const UdpSessions::Peer& b);
/// The same host: family and address, whatever the port.
bool sameHost(const UdpSessions::Peer& a, const UdpSessions::Peer& b);

}  // namespace hartip
