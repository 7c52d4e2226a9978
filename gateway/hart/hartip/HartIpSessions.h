#pragma once
// The sessions of the HART-IP server: its UDP sessions, and who may have its one TCP
// session (TcpPlace, below).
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
// A session may be kept (one whose command-77 pass-through is pending, one of a
// host at most): it neither ends by silence nor gives way while it is kept.
//
// Plain data: no socket, no lock (one server thread owns the table) and no clock of
// its own; the caller gives the time. So is TcpPlace, the TCP session's place.

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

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

    /// Whether a sender's session is kept; an empty one keeps none.
    using Kept = std::function<bool(const Peer&)>;

    enum Opened {
        OPENED,      ///< a free place taken
        RENEWED,     ///< the sender's session, with its new inactivity time
        MADE_ROOM,   ///< a session of the host holding the most gave way (maybe the sender's own)
        ALL_IN_USE,  ///< refused
    };

    /// An initiate from sender, given inactivityMs.
    Opened open(const Peer& sender, uint32_t inactivityMs, Clock::time_point now, const Kept& kept);
    bool has(const Peer& sender) const;
    /// A datagram from sender: its session's silence starts again.
    void heard(const Peer& sender, Clock::time_point now);
    /// Ends the sender's session; false when it had none.
    bool close(const Peer& sender);
    /// Ends every session not kept that has been silent for its inactivity time by
    /// now; how many ended.
    int endSilent(Clock::time_point now, const Kept& kept);
    /// Milliseconds until the next session not kept ends by silence (0 when one is
    /// due), -1 when none will.
    int64_t msToNextEnd(Clock::time_point now, const Kept& kept) const;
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
    int givesWay(const Peer& sender, const Kept& kept) const;
    static bool isKept(const Session& s, const Kept& kept);

    std::array<Session, capacity> sessions_{};
};

/// Who may have the one TCP session, and where TCP connections without one wait.
///
/// A connection without a session holds no place: it waits for its initiate in the
/// pending set, which holds `pendingCapacity` connections and `pendingPerHost` of one
/// host, each until its own deadline. The session goes to the first whole initiate;
/// while it is held, a newcomer is refused. A newcomer takes a free pending place, or
/// else one whose connection gives way to it: of its own host's the oldest when its
/// host holds its share already; otherwise one whose deadline has passed, or else of
/// the host that holds the most (the newcomer counted) the oldest. A connection whose
/// whole initiate is there to be read never gives way. So hosts that connect again
/// and again take places from each other, never a lone client's: as long as fewer
/// hosts flood than the set holds, some host holds two places whenever it is full.
///
/// A host is a peer's IP address, an IPv4 one in its IPv6-mapped form
/// (SockLib::peerAddress). Plain data: the caller locks and gives the time.
class TcpPlace {
public:
    using Clock = std::chrono::steady_clock;
    using Host = std::array<uint8_t, 16>;
    static constexpr int pendingCapacity = 64;
    static constexpr int pendingPerHost = 4;
    /// How long a new connection may wait for its initiate.
    static constexpr int initiateWaitMs = 5000;

    /// Whether the connection in a pending place has its whole initiate there to be read.
    using Initiating = std::function<bool(int place)>;

    /// A newcomer of host that waits until `until`: its pending place, or -1 when
    /// refused (a session is held, or no place may give way). gaveWay: the place
    /// whose connection gives way (its place is the newcomer's now), or -1.
    int admit(const Host& host, Clock::time_point now, Clock::time_point until, const Initiating& initiating,
              int& gaveWay);
    /// The connection in place has its whole initiate: true when it takes the
    /// session, its pending place then free; false when a session is held.
    bool openSession(int place);
    bool sessionHeld() const { return sessionHeld_; }
    /// The session's connection has ended, or its session has.
    void sessionEnded() { sessionHeld_ = false; }
    /// The connection in place has ended.
    void leave(int place);
    bool isPending(int place) const;
    int pendingCount() const;

private:
    struct Pending {
        bool used = false;
        Host host{};
        Clock::time_point since{};
        Clock::time_point until{};
    };

    int hostCount(const Host& host) const;
    /// The place whose connection gives way to a newcomer of host, or -1.
    int givesWay(const Host& host, Clock::time_point now, const Initiating& initiating) const;

    std::array<Pending, pendingCapacity> pending_{};
    bool sessionHeld_ = false;
};

/// The same sender: family, address and port.
bool samePeer(const UdpSessions::Peer& a, const UdpSessions::Peer& b);
/// The same host: family and address, whatever the port.
bool sameHost(const UdpSessions::Peer& a, const UdpSessions::Peer& b);

}  // namespace hartip
