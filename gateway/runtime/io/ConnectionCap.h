#pragma once
// The cap on the connections a service serves at once (intercom, the Modbus TCP
// slave, the remote shell's pending logins), shared by every instance of the
// service, one app thread per connection.
//
// A connection takes a place when its app starts (admit) and keeps it until its app
// has ended (release), so the count never falls below the sockets still open. While
// it waits for its next request it is idle (awaitRequest), and so while its service
// makes it pause (pause); from the first byte of a request until it waits again it
// is busy, and a request is completed when its connection waits again. Until its
// first wait a connection has taken no byte of a request: it gives way as an idle
// one. Its service ends a request that is not whole within its time limit (seconds;
// a whole login within a minute), so no connection stays busy for long.
// An idle connection with input waiting for its app is about to be busy; a paused
// one is not, whatever its peer has sent meanwhile (the end of a line, or lines
// typed ahead): its service holds it back, and it gives way as an idle one.
//
// A connection that made progress within the cap's recentMs is recent. A cap of
// requests (intercom, Modbus TCP) counts each request completed; a cap of steps (the
// logins') counts only the connection's admission and each step its service tells
// (progressed: a login's user name given, its password prompt reached), so a peer
// that has not logged in buys no place by typing, while a login that answers its
// prompts within recentMs stays recent. A paused connection is held back by its
// service: it is not recent.
//
// An address is remembered for the cap's rememberMs when a connection of its gave
// way to one of an address holding none (below), or, in a cap of steps, gave way at
// all or ended unserved (unserved: a login not passed): a peer that hangs up does not
// get round it. An address without an IP address (all zeros: a socket pair, a pipe)
// is never remembered. Progress that a connection of a remembered address makes
// while it is remembered does not count.
//
// When every place is taken, a new connection is not shut out by peers that only
// hold places, nor by peers that have gone. One connection gives way:
// - a connection whose peer has hung up (its socket reset or closed both ways, or
//   its input ended with nothing left unread), whatever its app is doing; else
// - one taken from the address (the peer's IP address) that holds the most places,
//   the new connection counted with its own address; where several addresses hold
//   as many, from any of them. A remembered address that would hold as many takes
//   none from the others: only its own connection idle the longest, not recent
//   first, gives way to it; else, of those addresses, the first of
//   - the connection idle the longest, with no byte of a request received (or
//     paused), that is not recent, else one of the new connection's own address
//     that is;
//   - when the new connection's address holds fewer places than they, the one whose
//     last wait began the longest ago (gone longest without completing a request),
//     busy or not, not recent, else recent; when its address holds none and they
//     hold one each, the same among those not recent (in a cap without recency,
//     any: the one longest without progress);
//   - else none: the new connection is refused.
// So one address cannot take a place from another that holds fewer, nor a recent
// one from another that holds as many, a peer with many places gives them up one
// by one to every address that comes, and an address with none is not kept out by
// many that hold one each with requests (or logins) that never end: a master
// polling on its own connection keeps it, and so does a login typed at a person's
// pace, while a flood's connections give way to each other and its addresses, once
// pushed out, wait to be forgotten. The connection that gives way has its socket
// shut down, which ends its wait or its request at once, and its place is kept,
// apart, until its app has ended, but keeps no new connection out: when as many
// have given way as there are places, the new connection takes over the place of
// one of them, whose app's calls then leave the place alone (it is still counted as
// taken until it has ended).
//
// A given-way connection's socket must still be open when it is shut down: its app
// calls leave() before the socket is closed, and no shutdown follows.
//
// One lock guards the table. A connection turns idle and busy without it, each
// entry's state being atomic and marked with the generation of its connection, so
// that an app whose place was taken over finds it no longer its own: only an
// admission, under the lock, makes a connection give way, and a connection that
// finds it has given way takes the lock (in leave) before its socket is closed. A
// wait reads the clock once; a request none; a step and an unserved end take the
// lock; an admission to a full cap asks the sockets of the places whether their
// peers have hung up.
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
        ADMITTED,          ///< a place was free
        IDLE_GAVE_WAY,     ///< an idle connection gave way
        BUSY_GAVE_WAY,     ///< a busy connection of an address holding more places gave way
        HUNG_UP_GAVE_WAY,  ///< a connection whose peer had hung up gave way
        REFUSED,           ///< no connection gives way: no place
    };

    /// How the service's log lines name what the cap does, as in
    /// "<app>: <refused>: <limit> <full>", "<app>: <idleGaveWay>: <limit> <full>",
    /// "<app>: <busyGaveWay>: <limit> <full>", "<app>: <hungUpGaveWay>: <limit> <full>",
    /// and for a connection its service closed because it was too slow,
    /// "<app>: <slow>: <why> <ms> ms".
    struct Words {
        const char* refused;        ///< "Connection closed"
        const char* idleGaveWay;    ///< "Idle connection closed"
        const char* busyGaveWay;    ///< "Busy connection closed"
        const char* full;           ///< "connections are served already"
        const char* slow;           ///< "Slow connection closed"
        const char* hungUpGaveWay;  ///< "Hung-up connection closed"
    };
    /// The words of a service that serves connections (intercom, Modbus TCP).
    static constexpr Words connectionWords{"Connection closed",      "Idle connection closed",
                                           "Busy connection closed", "connections are served already",
                                           "Slow connection closed", "Hung-up connection closed"};

    /// The largest limit a cap takes.
    static constexpr int maxLimit = 100;
    /// How long a connection that completed a request stays recent, where its
    /// service serves requests.
    static constexpr int requestsRecentMs = 10000;

    /// What a cap counts as a connection's progress.
    enum Progress {
        REQUESTS,  ///< each request completed
        STEPS,     ///< its admission and each step its service tells (progressed)
    };

    /// At most limit connections at once (1 to maxLimit); a connection that
    /// completed a request stays recent for recentMs (none for 0 or less), and an
    /// address is remembered as long.
    constexpr ConnectionCap(int limit, Words words, int recentMs = requestsRecentMs)
        : ConnectionCap(limit, words, recentMs, REQUESTS, recentMs)
    {
    }
    /// At most limit connections at once (1 to maxLimit); progress as counted keeps a
    /// connection recent for recentMs (none for 0 or less); an address is remembered
    /// for rememberMs (none for 0 or less).
    constexpr ConnectionCap(int limit, Words words, int recentMs, Progress progress, int rememberMs)
        : limit_(limit < 1 ? 1 : (limit > maxLimit ? maxLimit : limit)),
          words_(words),
          recentMs_(recentMs),
          progress_(progress),
          rememberMs_(rememberMs)
    {
    }
    ConnectionCap(const ConnectionCap&) = delete;
    ConnectionCap& operator=(const ConnectionCap&) = delete;

    /// A place for the connection on socket (busy until its first wait, giving way
    /// as an idle one meanwhile), or noPlace. A refusal is logged as a warning, a
    /// connection that gave way as a notice, in the name of the app (appName) that
    /// asked. outcome (optional) says how it went.
    Place admit(int socket, const std::string& appName, Admission* outcome = nullptr);

    /// Waits up to timeoutMs (0 or less: without limit) for a request to begin on the
    /// place's socket, the connection idle meanwhile. Greater than 0: input is there
    /// (a request, or the end of input) and the connection is busy until its next
    /// wait; 0: the time is up; less than 0: an error, or the connection gave way.
    int awaitRequest(Place place, int timeoutMs);
    /// Waits pauseMs with the connection idle, whatever input comes meanwhile or
    /// is unread (a pause its service makes its peer wait; none for 0 or less): it
    /// gives way as an idle one. 0: the time is up; less than 0: the socket's input
    /// ended, or the connection gave way.
    int pause(Place place, int pauseMs);

    /// In a cap of steps: the connection has made a step its service counts as
    /// progress, and is recent from now.
    void progressed(Place place);
    /// In a cap of steps: the connection ends without being served (a login not
    /// passed), and its address is remembered. Before leave().
    void unserved(Place place);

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
    /// Connections idle now: waiting for a request, or paused.
    int idle() const;
    /// Connections in a request now. One admitted that has not yet waited for its
    /// first is neither idle nor in a request, and gives way as an idle one.
    int serving() const;

private:
    using Clock = std::chrono::steady_clock;
    /// A peer's IP address, an IPv4 one in its IPv6-mapped form; all zeros for a
    /// socket without one.
    using Address = std::array<uint8_t, 16>;
    /// OPEN: admitted, not yet waiting for its first request. IDLE: waiting for a
    /// request. PAUSED: in a pause. BUSY: back from a wait without a request (its
    /// time up, or a pause). SERVING: in a request.
    enum State : uint32_t { FREE, OPEN, IDLE, BUSY, SERVING, LEFT, GIVEN_WAY, PAUSED };
    /// Taking no byte of a request: giving way as idle.
    static constexpr bool idleLike(State state) { return state == OPEN || state == IDLE || state == PAUSED; }
    /// An entry's state and the generation of its connection in one word; a Place
    /// holds the generation above the entry's index.
    static constexpr int stateBits = 3;
    static_assert(PAUSED < 1u << stateBits);
    static constexpr int indexBits = 8;
    static constexpr uint32_t generations = 1u << 22;
    static constexpr uint32_t word(uint32_t generation, State state) { return generation << stateBits | state; }
    static constexpr State stateOf(uint32_t word) { return static_cast<State>(word & ((1u << stateBits) - 1)); }
    static constexpr uint32_t generationOf(uint32_t word) { return word >> stateBits; }
    static constexpr uint32_t generationOf(Place place) { return static_cast<uint32_t>(place) >> indexBits; }
    // One cache line each: connections on different CPUs turn idle and busy
    // without disturbing each other.
    struct alignas(64) Entry {
        std::atomic<uint32_t> state{0};
        /// Written under the lock; read by the connection's own thread while the
        /// entry holds its generation.
        std::atomic<int> socket{-1};
        /// The steady clock's count when the last wait began (or the connection was
        /// admitted).
        std::atomic<Clock::rep> idleSince{0};
        /// The steady clock's count of its last progress; 0: none.
        std::atomic<Clock::rep> completed{0};
        /// Written at the admission, under the lock.
        Address address{};
        /// Progress before it does not count: when its address, remembered at the
        /// admission, is forgotten. Written at the admission, under the lock.
        Clock::rep countsFrom = 0;
    };
    static_assert(2 * maxLimit <= 1 << indexBits);
    using Marks = std::array<bool, 2 * maxLimit>;

    Place take(int socket, const Address& address, Admission& admission);
    /// Waits up to timeoutMs (0 or less: without limit) for events on the place's
    /// socket, the connection waiting (IDLE or PAUSED) meanwhile; as poll,
    /// less than 0 also when the connection gave way.
    int waitIdle(Place place, State waiting, short events, int timeoutMs);
    /// The connection that gives way to a new one from address, now marked so, or
    /// noPlace; under the lock. remembered: whether address is. how says why it gave
    /// way.
    Place givingWay(const Address& address, bool remembered, Clock::rep now, Admission& how);
    /// Of the connections served, one whose peer has hung up, now marked given way;
    /// noPlace when there is none.
    Place hungUp(Admission& how);
    /// Of the places marked in candidates, idle ones only or busy ones too, the one
    /// whose last wait began the earliest, now marked given way; noPlace when there
    /// is none. how says whether it was idle or busy. An idle one with input waiting
    /// is about to be busy: among idle ones only, it is passed over, unless paused.
    Place oldest(Marks& candidates, bool idleOnly, Admission& how);
    /// Marks the entry given way if its state is still seen; false when it has
    /// changed meanwhile.
    bool giveWay(Place place, uint32_t seen);

    /// When the address is forgotten, at the clock's count now; 0 when it is not
    /// remembered. Under the lock.
    Clock::rep rememberedUntil(const Address& address, Clock::rep now) const;
    /// Remembers the address from now; under the lock.
    void remember(const Address& address, Clock::rep now);

    const int limit_;
    const Words words_;
    const int recentMs_;
    const Progress progress_;
    const int rememberMs_;
    mutable std::mutex mutex_;
    /// The addresses remembered, and since when, the oldest forgotten first: for
    /// rememberMs such an address takes no place from addresses holding as many, or
    /// a flood's connections, each back at once, would push each other out, and a
    /// newcomer with them, faster than a newcomer is served. Room for as many as a
    /// flood of a few hundred addresses has pushed out meanwhile; under the lock.
    struct Ousted {
        Address address{};
        Clock::rep at = 0;
    };
    static constexpr size_t oustedRoom = 4 * maxLimit;
    std::array<Ousted, oustedRoom> ousted_{};
    size_t nextOusted_ = 0;
    /// limit_ places for the connections served, as many for those that gave way
    /// and have not ended yet; the table is as large as the largest limit needs.
    std::array<Entry, 2 * maxLimit> entries_{};
    /// Connections that gave way whose places were taken over before they ended.
    int overtaken_ = 0;
    int places() const { return 2 * limit_; }
    static size_t index(Place place) { return static_cast<size_t>(place) & ((1u << indexBits) - 1); }
    Entry& entry(Place place) { return entries_[index(place)]; }
    const Entry& entry(Place place) const { return entries_[index(place)]; }
    State state(Place place) const { return stateOf(entry(place).state.load(std::memory_order_relaxed)); }
    /// Whether place names the connection its entry now holds; under the lock.
    bool holds(Place place) const { return generationOf(entry(place).state.load(std::memory_order_relaxed)) == generationOf(place); }
    /// Entries in the state; under the lock.
    int count(State state) const;
    /// Entries of connections served (waiting, busy, or leaving); under the lock.
    bool served(Place place) const;
};

static_assert(std::is_trivially_destructible_v<ConnectionCap>);
