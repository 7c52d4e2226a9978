#pragma once
// The cap on the connections a service serves at once (intercom, the Modbus TCP
// slave, the remote shell's pending logins), shared by every instance of the
// service, one app thread per connection.
//
// A connection takes a place when its app starts (admit) and keeps it until its app
// has ended (release), so the count never falls below the sockets still open. While
// it waits for its next request it is idle (awaitRequest), and so while its service
// makes it pause (pause); from the first byte of a request until it waits again it
// is busy. Its service ends a request that is not whole within its time limit
// (seconds; a whole login within a minute), so no connection stays busy for long.
//
// When every place is taken, a new connection is not shut out by peers that only
// hold places. One connection gives way, taken from the address (the peer's IP
// address) that holds the most places, the new connection counted with its own
// address; where several addresses hold as many, from any of them:
// - of those, the connection idle the longest, with no byte of a request received;
// - else, when the new connection's address holds fewer places than they, the one
//   of them whose last wait began the longest ago, busy or not;
// - else none: the new connection is refused.
// So one address cannot take a place from another that holds fewer, and a peer
// with many places gives them up one by one to every address that comes. The
// connection that gives way has its socket shut down, which ends its wait or its
// request at once, and its place is kept, apart, until its app has ended.
//
// A given-way connection's socket must still be open when it is shut down: its app
// calls leave() before the socket is closed, and no shutdown follows.
//
// One lock guards the table. A connection turns idle and busy without it, each
// entry's state being atomic: only an admission, under the lock, makes a connection
// give way, and a connection that finds it has given way takes the lock (in leave)
// before its socket is closed. A wait reads the clock once; a request none.
//
// A service's cap lives as long as the process, and its connections' threads may
// still end while the process exits: it has no destructor to run then.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

class ConnectionCap {
public:
    /// A connection's place in the table; noPlace when it has none.
    using Place = int;
    static constexpr Place noPlace = -1;

    enum Admission {
        ADMITTED,       ///< a place was free
        IDLE_GAVE_WAY,  ///< an idle connection gave way
        BUSY_GAVE_WAY,  ///< a busy connection of an address holding more places gave way
        REFUSED,        ///< no connection gives way: no place
    };

    /// How the service's log lines name what the cap does, as in
    /// "<app>: <refused>: <limit> <full>", "<app>: <idleGaveWay>: <limit> <full>",
    /// "<app>: <busyGaveWay>: <limit> <full>", and for a connection its service
    /// closed because it was too slow, "<app>: <slow>: <why> <ms> ms".
    struct Words {
        const char* refused;      ///< "Connection closed"
        const char* idleGaveWay;  ///< "Idle connection closed"
        const char* busyGaveWay;  ///< "Busy connection closed"
        const char* full;         ///< "connections are served already"
        const char* slow;         ///< "Slow connection closed"
    };
    /// The words of a service that serves connections (intercom, Modbus TCP).
    static constexpr Words connectionWords{"Connection closed", "Idle connection closed", "Busy connection closed",
                                           "connections are served already", "Slow connection closed"};

    /// The largest limit a cap takes.
    static constexpr int maxLimit = 100;

    /// At most limit connections at once (1 to maxLimit).
    constexpr ConnectionCap(int limit, Words words)
        : limit_(limit < 1 ? 1 : (limit > maxLimit ? maxLimit : limit)), words_(words)
    {
    }
    ConnectionCap(const ConnectionCap&) = delete;
    ConnectionCap& operator=(const ConnectionCap&) = delete;

    /// A place for the connection on socket (busy until its first wait), or noPlace.
    /// A refusal is logged as a warning, a connection that gave way as a notice, in
    /// the name of the app (appName) that asked. outcome (optional) says how it went.
    Place admit(int socket, const std::string& appName, Admission* outcome = nullptr);

    /// Waits up to timeoutMs (0 or less: without limit) for a request to begin on the
    /// place's socket, the connection idle meanwhile. Greater than 0: input is there
    /// (a request, or the end of input) and the connection is busy until its next
    /// wait; 0: the time is up; less than 0: an error, or the connection gave way.
    int awaitRequest(Place place, int timeoutMs);
    /// Waits pauseMs with the connection idle, whatever input comes meanwhile (a
    /// pause its service makes its peer wait; none for 0 or less). 0: the time is
    /// up; less than 0: the socket's input ended, or the connection gave way.
    int pause(Place place, int pauseMs);

    /// Logs, as a notice in the name of appName, that the service closes a connection
    /// that was too slow: why (as "no whole request within") and the limit it broke.
    void logSlow(const std::string& appName, const char* why, int limitMs) const;

    /// The socket is about to be closed: the connection gives way no more. The
    /// place stays taken.
    void leave(Place place);
    /// The connection has ended: its place is free.
    void release(Place place);

    int limit() const { return limit_; }
    /// Places taken, given-way connections not yet ended included.
    int taken() const;
    /// Connections waiting for a request now.
    int idle() const;

private:
    using Clock = std::chrono::steady_clock;
    /// A peer's IP address, an IPv4 one in its IPv6-mapped form; all zeros for a
    /// socket without one.
    using Address = std::array<uint8_t, 16>;
    enum State { FREE, BUSY, IDLE, LEFT, GIVEN_WAY };
    // One cache line each: connections on different CPUs turn idle and busy
    // without disturbing each other.
    struct alignas(64) Entry {
        std::atomic<State> state{FREE};
        /// Written under the lock, by the connection's own thread.
        int socket = -1;
        /// The steady clock's count when the last wait began (or the connection was
        /// admitted).
        std::atomic<Clock::rep> idleSince{0};
        /// Written at the admission, under the lock.
        Address address{};
    };

    Place take(int socket, const Address& address, Admission& admission);
    /// Waits up to timeoutMs (0 or less: without limit) for events on the place's
    /// socket, the connection idle meanwhile; as poll, less than 0 also when the
    /// connection gave way.
    int waitIdle(Place place, short events, int timeoutMs);
    /// The connection that gives way to a new one from address, now marked so, or
    /// noPlace; under the lock. busy says whether it was busy.
    Place givingWay(const Address& address, bool& busy);
    /// Of the places marked in candidates, idle ones only or busy ones too, the one
    /// whose last wait began the earliest, now marked given way; noPlace when there
    /// is none. busy says whether it was busy. An idle one with input waiting is
    /// about to be busy: among idle ones only, it is passed over.
    Place oldest(std::array<bool, 2 * maxLimit>& candidates, bool idleOnly, bool& busy);

    const int limit_;
    const Words words_;
    mutable std::mutex mutex_;
    /// limit_ places for the connections served, as many for those that gave way
    /// and have not ended yet; the table is as large as the largest limit needs.
    std::array<Entry, 2 * maxLimit> entries_{};
    int places() const { return 2 * limit_; }
    Entry& entry(Place place) { return entries_[static_cast<size_t>(place)]; }
    const Entry& entry(Place place) const { return entries_[static_cast<size_t>(place)]; }
    /// Entries in the state; under the lock.
    int count(State state) const;
    /// Entries of connections served (busy, idle, or leaving); under the lock.
    bool served(Place place) const;
};

static_assert(std::is_trivially_destructible_v<ConnectionCap>);
