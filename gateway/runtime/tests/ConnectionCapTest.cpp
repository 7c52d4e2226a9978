// The connection cap with connections on socket pairs (one address for all) and on
// loopback TCP connections from addresses of their own, each waiting for its
// requests on a thread of its own as a service does: who gives way (hung-up peers,
// connections not yet serving, idle ones, recent ones last), who is refused, and the
// places of connections still ending.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "ConnectionCap.h"
#include "Flood.h"
#include "TestSupport.h"

namespace {

const ConnectionCap::Words kWords = ConnectionCap::connectionWords;

// A loopback listener whose connections come from the addresses a test names.
class Listener {
public:
    Listener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(listen(fd_, 16), 0);
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    /// A connection from source: its client end and its server end.
    std::pair<int, int> connectFrom(const std::string& source) const
    {
        const int client = testsupport::connectFrom(source, port_);
        EXPECT_GE(client, 0) << source;
        return {client, accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)};
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A connection: its server end admitted to the cap, its client end kept by the test.
class Connection {
public:
    /// On a socket pair.
    explicit Connection(ConnectionCap& cap) : cap_(cap)
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        client_ = pair[0];
        server_ = pair[1];
        place_ = cap_.admit(server_, "capt", &admission_);
    }
    /// On a TCP connection from source.
    Connection(ConnectionCap& cap, const Listener& listener, const std::string& source) : cap_(cap)
    {
        std::tie(client_, server_) = listener.connectFrom(source);
        place_ = cap_.admit(server_, "capt", &admission_);
    }
    ~Connection()
    {
        if (client_ >= 0)
            close(client_);  // ends a wait still running
        if (waiter_.joinable())
            waiter_.join();
        cap_.leave(place_);
        close(server_);
        cap_.release(place_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ConnectionCap::Admission admission() const { return admission_; }
    ConnectionCap::Place place() const { return place_; }
    int client() const { return client_; }

    /// A request's first byte comes and is taken: busy with a request, which it
    /// completes at its next wait.
    void request()
    {
        ASSERT_TRUE(testsupport::writeAll(client_, "x"));
        ASSERT_GT(cap_.awaitRequest(place_, 60000), 0);
        char byte;
        ASSERT_EQ(read(server_, &byte, 1), 1);
    }
    /// A wait for a request that none ends: busy, without a request.
    void waitInVain() { ASSERT_EQ(cap_.awaitRequest(place_, 1), 0); }
    /// The client hangs up: closes its end, resetting a TCP connection when reset.
    void hangUp(bool reset = false)
    {
        if (reset) {
            const linger abort{1, 0};
            setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        close(client_);
        client_ = -1;
    }

    /// Waits for a request on a thread of its own.
    void await(int timeoutMs = 0)
    {
        waiter_ = std::thread([this, timeoutMs] { result_ = cap_.awaitRequest(place_, timeoutMs); });
    }
    /// Pauses on a thread of its own.
    void pause(int pauseMs)
    {
        waiter_ = std::thread([this, pauseMs] { result_ = cap_.pause(place_, pauseMs); });
    }
    /// The wait's result, once it has ended.
    int result()
    {
        waiter_.join();
        return result_;
    }
    /// The client sees the end of the connection within ms.
    bool ended(int ms = 5000) const
    {
        pollfd p{client_, POLLIN, 0};
        char byte;
        return poll(&p, 1, ms) == 1 && read(client_, &byte, 1) == 0;
    }

private:
    ConnectionCap& cap_;
    int client_ = -1;
    int server_ = -1;
    ConnectionCap::Place place_ = ConnectionCap::noPlace;
    ConnectionCap::Admission admission_ = ConnectionCap::REFUSED;
    std::thread waiter_;
    int result_ = 0;
};

// Connections that wait, one after the other.
std::vector<std::unique_ptr<Connection>> idleConnections(ConnectionCap& cap, int n)
{
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < n; ++i) {
        connections.push_back(std::make_unique<Connection>(cap));
        EXPECT_EQ(connections.back()->admission(), ConnectionCap::ADMITTED);
        connections.back()->await();
        EXPECT_TRUE(testsupport::waitUntil([&cap, i] { return cap.idle() == i + 1; }));
    }
    return connections;
}

TEST(ConnectionCap, TheLongestIdleGivesWayAndNoBusyOne)
{
    testsupport::LogCapture log;
    ConnectionCap cap(3, kWords);
    auto c = idleConnections(cap, 3);

    // A request reaches c[1]: busy until it waits again.
    ASSERT_TRUE(testsupport::writeAll(c[1]->client(), "x"));
    EXPECT_GT(c[1]->result(), 0);

    // A fourth connection: c[0], idle the longest, gives way and sees its end.
    Connection d(cap);
    EXPECT_EQ(d.admission(), ConnectionCap::IDLE_GAVE_WAY);
    EXPECT_LT(c[0]->result(), 0);
    EXPECT_TRUE(c[0]->ended());
    EXPECT_TRUE(log.contains("capt: Idle connection closed: 3 connections are served already"));

    // Then c[2]: c[1] is busy, and c[2] has been idle longer than d has been open (a
    // connection that has not waited yet is taken for idle).
    Connection e(cap);
    EXPECT_EQ(e.admission(), ConnectionCap::IDLE_GAVE_WAY);
    EXPECT_LT(c[2]->result(), 0);
    EXPECT_TRUE(c[2]->ended());
    // A connection that gives way is shut down before the new one is admitted.
    EXPECT_FALSE(c[1]->ended(0)) << "a busy connection is kept";

    // Every connection busy: the new one is refused.
    d.waitInVain();
    e.waitInVain();
    Connection f(cap);
    EXPECT_EQ(f.admission(), ConnectionCap::REFUSED);
    EXPECT_EQ(f.place(), ConnectionCap::noPlace);
    EXPECT_TRUE(log.contains("capt: Connection closed: 3 connections are served already"));

    // A wait that times out leaves its connection busy, as it ends.
    d.await(20);
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(Connection(cap).admission(), ConnectionCap::REFUSED);
}

// A pause is an idle wait that input does not end: its time, the end of input or
// giving way does. Whatever its peer has sent meanwhile (nothing, the end of a line
// its app has yet to read, a line typed ahead), a paused connection is held back by
// its service, not busy: it gives way as an idle one, the one paused longest first.
TEST(ConnectionCap, APauseIsIdleWhateverInputComes)
{
    const char* const unread[] = {"", "\n", "engineer\r\n"};
    for (const std::string input : unread) {
        SCOPED_TRACE(testing::PrintToString(input));
        ConnectionCap cap(2, kWords);
        Connection a(cap);
        Connection b(cap);
        ASSERT_TRUE(testsupport::writeAll(b.client(), "x"));
        b.pause(50);
        EXPECT_EQ(b.result(), 0);

        ASSERT_TRUE(input.empty() || testsupport::writeAll(a.client(), input));
        a.pause(600000);
        ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 1; }));
        b.pause(600000);
        ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 2; }));
        Connection c(cap);
        EXPECT_EQ(c.admission(), ConnectionCap::IDLE_GAVE_WAY);
        EXPECT_TRUE(a.ended());
        EXPECT_FALSE(b.ended(0));
        // The end of input ends the pauses still running.
        shutdown(a.client(), SHUT_WR);
        shutdown(b.client(), SHUT_WR);
        EXPECT_LT(a.result(), 0);
        EXPECT_LT(b.result(), 0);
    }
}

// Busy connections of an address holding more places than the new connection's give
// way, the one whose last wait began the longest ago first; a new connection takes
// no place from an address that holds as few as its own would.
TEST(ConnectionCap, TheAddressHoldingTheMostGivesWay)
{
    testsupport::LogCapture log;
    Listener listener;
    ConnectionCap cap(4, kWords);
    // 127.0.0.11 holds three places, 127.0.0.12 one; every connection is busy, each
    // since its wait, a[1]'s the first. a[0] has waited last and is busy with a
    // request since.
    std::vector<std::unique_ptr<Connection>> a;
    for (int i = 0; i < 3; ++i) {
        a.push_back(std::make_unique<Connection>(cap, listener, "127.0.0.11"));
        ASSERT_EQ(a.back()->admission(), ConnectionCap::ADMITTED);
    }
    Connection b(cap, listener, "127.0.0.12");
    a[1]->waitInVain();
    a[2]->waitInVain();
    b.waitInVain();
    a[0]->await();
    ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 1; }));
    ASSERT_TRUE(testsupport::writeAll(a[0]->client(), "x"));
    EXPECT_GT(a[0]->result(), 0);

    Connection c(cap, listener, "127.0.0.13");
    EXPECT_EQ(c.admission(), ConnectionCap::BUSY_GAVE_WAY);
    EXPECT_TRUE(a[1]->ended()) << "the longest without a wait";
    c.waitInVain();
    EXPECT_TRUE(log.contains("capt: Busy connection closed: 4 connections are served already"));

    // 127.0.0.11 would hold three again: the most, and its own are busy.
    Connection refused(cap, listener, "127.0.0.11");
    EXPECT_EQ(refused.admission(), ConnectionCap::REFUSED);
    EXPECT_TRUE(log.contains("capt: Connection closed: 4 connections are served already"));

    Connection d(cap, listener, "127.0.0.14");
    EXPECT_EQ(d.admission(), ConnectionCap::BUSY_GAVE_WAY);
    EXPECT_TRUE(a[2]->ended());
    EXPECT_FALSE(a[0]->ended(0));
    d.waitInVain();

    // Four addresses of one place each, all busy: a new connection of one of them
    // takes no place from the others.
    EXPECT_EQ(Connection(cap, listener, "127.0.0.12").admission(), ConnectionCap::REFUSED);
    // One of an address holding none does: an idle one gives way first, though the
    // busy ones have gone longer without a wait.
    c.await();
    ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 1; }));
    Connection e(cap, listener, "127.0.0.15");
    EXPECT_EQ(e.admission(), ConnectionCap::IDLE_GAVE_WAY);
    EXPECT_LT(c.result(), 0);
    EXPECT_TRUE(c.ended());
    EXPECT_FALSE(b.ended(0));
    EXPECT_FALSE(d.ended(0));
    // Then the busy one whose last wait began the longest ago: b's, before a[0]'s.
    e.waitInVain();
    Connection f(cap, listener, "127.0.0.16");
    EXPECT_EQ(f.admission(), ConnectionCap::BUSY_GAVE_WAY);
    EXPECT_TRUE(b.ended());
    EXPECT_FALSE(a[0]->ended(0));
    EXPECT_FALSE(d.ended(0));
    EXPECT_FALSE(e.ended(0));
}

// A master idle between its polls keeps its place among busy connections of an
// address with more: they give way, their own idle one first, and the address's
// own new connections are refused.
TEST(ConnectionCap, AnIdleMasterOfAnAddressWithFewerPlacesIsKept)
{
    Listener listener;
    ConnectionCap cap(3, kWords);
    Connection master(cap, listener, "127.0.0.21");
    master.await();
    ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 1; }));
    Connection a0(cap, listener, "127.0.0.22");
    Connection a1(cap, listener, "127.0.0.22");
    a0.waitInVain();
    a1.waitInVain();

    EXPECT_EQ(Connection(cap, listener, "127.0.0.22").admission(), ConnectionCap::REFUSED);
    a1.await();
    ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 2; }));
    // a1 idle: it goes before a0, busy since its wait, and the master.
    Connection n(cap, listener, "127.0.0.23");
    EXPECT_EQ(n.admission(), ConnectionCap::IDLE_GAVE_WAY);
    EXPECT_LT(a1.result(), 0);
    EXPECT_TRUE(a1.ended());
    EXPECT_FALSE(master.ended(0));
    EXPECT_FALSE(a0.ended(0));
    ASSERT_TRUE(testsupport::writeAll(master.client(), "x"));
    EXPECT_GT(master.result(), 0);
}

// A connection that gave way keeps its place until it has ended, counted as taken,
// but keeps no new connection out: when the table is full the new one takes over
// its place, and the calls of its app find the place no longer its own.
TEST(ConnectionCap, PlacesAreKeptUntilTheirConnectionsHaveEnded)
{
    ConnectionCap cap(1, kWords);
    auto c = idleConnections(cap, 1);
    auto b = std::make_unique<Connection>(cap);
    EXPECT_EQ(b->admission(), ConnectionCap::IDLE_GAVE_WAY);
    EXPECT_LT(c[0]->result(), 0);
    b->await();
    ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 1; }));
    EXPECT_EQ(cap.taken(), 2);

    // c[0] gave way but has not ended; b, idle, gives way to d, which takes over
    // c[0]'s place.
    {
        Connection d(cap);
        ASSERT_EQ(d.admission(), ConnectionCap::IDLE_GAVE_WAY);
        EXPECT_LT(b->result(), 0);
        EXPECT_EQ(cap.taken(), 3);
        EXPECT_LT(cap.awaitRequest(c[0]->place(), 60000), 0);
        c.clear();
        EXPECT_EQ(cap.taken(), 2);
        b.reset();
        EXPECT_EQ(cap.taken(), 1);
        // d's is its own still.
        d.request();
        // d's socket is about to close: its place stays taken until it is released.
        cap.leave(d.place());
        EXPECT_EQ(Connection(cap).admission(), ConnectionCap::REFUSED);
        EXPECT_EQ(cap.taken(), 1);
    }
    EXPECT_EQ(cap.taken(), 0);
    EXPECT_EQ(Connection(cap).admission(), ConnectionCap::ADMITTED);
}

// A place whose peer has hung up is free for a new connection of any address at
// once, whatever its app is doing (here: busy with a request): its peer reset the
// connection, closed it, or ended its input with nothing left unread. A peer that
// ended its input after a request the app has yet to read has not hung up.
TEST(ConnectionCap, HungUpPeersGiveWayFirst)
{
    struct HangUp {
        const char* name;
        void (*hangUp)(Connection&);
        bool gone;
    };
    const HangUp cases[] = {
        {"reset", [](Connection& c) { c.hangUp(true); }, true},
        {"closed", [](Connection& c) { c.hangUp(); }, true},
        {"input ended", [](Connection& c) { shutdown(c.client(), SHUT_WR); }, true},
        {"input ended after a request", [](Connection& c) {
             ASSERT_TRUE(testsupport::writeAll(c.client(), "x"));
             shutdown(c.client(), SHUT_WR);
         }, false},
    };
    Listener listener;
    for (const HangUp& hangUp : cases) {
        SCOPED_TRACE(hangUp.name);
        testsupport::LogCapture log;
        ConnectionCap cap(2, kWords);
        // 127.0.0.31 holds fewer places than the new connection's address would.
        Connection gone(cap, listener, "127.0.0.31");
        Connection other(cap, listener, "127.0.0.32");
        gone.request();
        other.request();
        hangUp.hangUp(gone);
        Connection next(cap, listener, "127.0.0.32");
        if (!hangUp.gone) {
            EXPECT_EQ(next.admission(), ConnectionCap::REFUSED);
            continue;
        }
        ASSERT_EQ(next.admission(), ConnectionCap::HUNG_UP_GAVE_WAY);
        EXPECT_TRUE(log.contains("capt: Hung-up connection closed: 2 connections are served already"));
        // Its app's next wait ends at once.
        EXPECT_LT(cap.awaitRequest(gone.place(), 60000), 0);
        EXPECT_FALSE(other.ended(0));
    }
}

// A connection whose app has not begun to wait for its first request (its thread
// held back) has taken no byte of a request: it gives way as an idle one, to a new
// connection of its own address, unless a request waits for it.
TEST(ConnectionCap, ConnectionsNotYetServingGiveWayAsIdleOnes)
{
    ConnectionCap cap(3, kWords);
    Connection first(cap);
    Connection asked(cap);
    Connection busy(cap);
    ASSERT_TRUE(testsupport::writeAll(asked.client(), "x"));
    busy.request();

    Connection next(cap);
    ASSERT_EQ(next.admission(), ConnectionCap::IDLE_GAVE_WAY);
    EXPECT_TRUE(first.ended());
    EXPECT_FALSE(asked.ended(0));
    EXPECT_FALSE(busy.ended(0));
    // Its app, once it begins, finds it gave way.
    EXPECT_LT(cap.awaitRequest(first.place(), 60000), 0);
    EXPECT_GT(cap.awaitRequest(asked.place(), 60000), 0);
}

// A connection that completed a request within the last few seconds is recent, and
// kept before others: an idle one that is not gives way first, though idle for less
// long; then, to a new connection of an address holding none, a busy one that is
// not; and the address holding the most gives way its busy connection that is not
// recent before its recent idle one.
TEST(ConnectionCap, RecentConnectionsAreKeptBeforeOthers)
{
    Listener listener;
    // Recent for longer than the test, however slowly a loaded machine runs it.
    ConnectionCap cap(4, kWords, 600000);
    Connection master(cap, listener, "127.0.0.41");
    master.request();
    master.await();  // the request completed
    Connection idler(cap, listener, "127.0.0.42");
    idler.await();
    ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 2; }));
    Connection flood1(cap, listener, "127.0.0.43");
    Connection flood2(cap, listener, "127.0.0.44");
    flood1.request();
    flood2.request();

    Connection flood3(cap, listener, "127.0.0.45");
    EXPECT_EQ(flood3.admission(), ConnectionCap::IDLE_GAVE_WAY);
    ASSERT_TRUE(idler.ended());
    EXPECT_LT(idler.result(), 0);
    flood3.request();
    Connection flood4(cap, listener, "127.0.0.46");
    EXPECT_EQ(flood4.admission(), ConnectionCap::BUSY_GAVE_WAY);
    EXPECT_TRUE(flood1.ended());
    EXPECT_FALSE(master.ended(0));
    flood4.request();

    // 127.0.0.44 holds two places now, its first busy, its second recent and idle.
    flood3.hangUp();
    Connection recent(cap, listener, "127.0.0.44");
    ASSERT_EQ(recent.admission(), ConnectionCap::HUNG_UP_GAVE_WAY);
    recent.request();
    recent.await();
    Connection other(cap, listener, "127.0.0.47");
    EXPECT_EQ(other.admission(), ConnectionCap::BUSY_GAVE_WAY);
    EXPECT_TRUE(flood2.ended());
    EXPECT_FALSE(recent.ended(0));
    EXPECT_FALSE(flood4.ended(0));
    EXPECT_FALSE(master.ended(0));
    ASSERT_TRUE(testsupport::writeAll(master.client(), "x"));
    EXPECT_GT(master.result(), 0);
}

// Addresses of one place each, every connection busy: a new connection of an
// address holding none takes the place of the one that has gone longest without
// completing a request, unless it is recent; one of an address holding a place is
// refused, and so is one of the address just pushed out, and any where every
// connection is recent.
TEST(ConnectionCap, AnAddressHoldingNoneTakesTheBusyPlaceLongestWithoutARequest)
{
    Listener listener;
    ConnectionCap cap(3, kWords, 600000);
    // The master completed a request and is busy with the next: recent.
    Connection master(cap, listener, "127.0.0.71");
    master.request();
    master.request();
    Connection stalled1(cap, listener, "127.0.0.72");
    Connection stalled2(cap, listener, "127.0.0.73");
    stalled1.request();
    stalled2.request();

    Connection newcomer(cap, listener, "127.0.0.74");
    EXPECT_EQ(newcomer.admission(), ConnectionCap::BUSY_GAVE_WAY);
    EXPECT_TRUE(stalled1.ended());
    EXPECT_FALSE(stalled2.ended(0));
    EXPECT_FALSE(master.ended(0));
    EXPECT_EQ(Connection(cap, listener, "127.0.0.73").admission(), ConnectionCap::REFUSED);
    // The address pushed out, back at once, takes no place so: a flood's
    // connections do not push each other out.
    EXPECT_EQ(Connection(cap, listener, "127.0.0.72").admission(), ConnectionCap::REFUSED);

    // Each completes its request and begins the next: all recent.
    stalled2.request();
    newcomer.request();
    newcomer.request();
    EXPECT_EQ(Connection(cap, listener, "127.0.0.75").admission(), ConnectionCap::REFUSED);
    EXPECT_FALSE(stalled2.ended(0));
    EXPECT_FALSE(newcomer.ended(0));
    EXPECT_FALSE(master.ended(0));
}

// A connection of the master's address that has left, its thread still ending, makes
// the master's address hold no more than another's: an idle connection that is not
// recent gives way, and the master is kept.
TEST(ConnectionCap, AConnectionStillEndingCountsForNoAddress)
{
    Listener listener;
    // The master is recent for longer than the test, however slowly it runs.
    ConnectionCap cap(3, kWords, 600000);
    Connection master(cap, listener, "127.0.0.61");
    master.request();
    master.await();
    Connection ending(cap, listener, "127.0.0.61");
    ending.request();
    cap.leave(ending.place());
    Connection idler(cap, listener, "127.0.0.62");
    idler.await();
    ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 2; }));

    Connection newcomer(cap, listener, "127.0.0.63");
    EXPECT_EQ(newcomer.admission(), ConnectionCap::IDLE_GAVE_WAY);
    ASSERT_TRUE(idler.ended());
    EXPECT_LT(idler.result(), 0);
    EXPECT_FALSE(master.ended(0));
    ASSERT_TRUE(testsupport::writeAll(master.client(), "x"));
    EXPECT_GT(master.result(), 0);
}

// A cap without recency, and a cap of steps (the logins') whose connections' steps
// have passed: a connection that has typed lately is kept no longer than any other,
// so peers that type slowly from many addresses cannot keep a new one out.
TEST(ConnectionCap, WithoutRecencyTypingKeepsNoPlace)
{
    for (const bool steps : {false, true}) {
        SCOPED_TRACE(steps ? "steps" : "no recency");
        Listener listener;
        ConnectionCap cap =
            steps ? ConnectionCap(2, kWords, 200, ConnectionCap::STEPS, 600000) : ConnectionCap(2, kWords, 0);
        Connection typist1(cap, listener, "127.0.0.51");
        Connection typist2(cap, listener, "127.0.0.52");
        // Their admissions are steps, recent no longer than this.
        if (steps)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        typist1.request();
        typist1.await();
        // The first typist has been idle longest: its wait has begun before the second's.
        ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 1; }));
        typist2.request();
        typist2.await();
        ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 2; }));

        Connection newcomer(cap, listener, "127.0.0.53");
        ASSERT_EQ(newcomer.admission(), ConnectionCap::IDLE_GAVE_WAY);
        ASSERT_TRUE(typist1.ended());
        EXPECT_LT(typist1.result(), 0);
        EXPECT_FALSE(typist2.ended(0));
    }
}

// A cap without recency (the logins'): begun requests of addresses holding one
// place each keep no new address out: the one whose last wait began the longest ago
// gives way, busy as it is. An address that holds a place already takes none of
// another's that holds as many.
TEST(ConnectionCap, WithoutRecencyANewAddressTakesThePlaceLongestWithoutProgress)
{
    testsupport::LogCapture log;
    Listener listener;
    ConnectionCap cap(3, kWords, 0);
    Connection a(cap, listener, "127.0.0.71");
    Connection b(cap, listener, "127.0.0.72");
    Connection c(cap, listener, "127.0.0.73");
    b.request();
    a.request();
    c.request();

    EXPECT_EQ(Connection(cap, listener, "127.0.0.72").admission(), ConnectionCap::REFUSED);
    Connection d(cap, listener, "127.0.0.74");
    EXPECT_EQ(d.admission(), ConnectionCap::BUSY_GAVE_WAY);
    EXPECT_TRUE(b.ended()) << "its wait began first";
    EXPECT_FALSE(a.ended(0));
    EXPECT_FALSE(c.ended(0));
    EXPECT_TRUE(log.contains("capt: Busy connection closed: 3 connections are served already"));
}

// A cap of steps (the logins'), its steps recent for longer than the test: a login
// waiting at its prompt is kept, idle as it is, while busy logins that stall (of
// addresses remembered, whose steps do not count) give way to a new address. A
// paused login is held back by its service, and one of a remembered address makes no
// progress by its steps: each gives way as an idle one, before the stalled ones. Once
// its address is forgotten, a login's next step counts again, but not its admission
// while remembered.
TEST(ConnectionCap, ACapOfStepsKeepsALoginAtItsPromptBeforeStalledOnes)
{
    struct Case {
        const char* name;
        bool remembered;  ///< the subject's address had a login not passed
        bool forgotten;   ///< and is forgotten before the subject waits
        bool paused;
        bool step;
        bool kept;
    };
    const Case cases[] = {
        {"at its prompt", false, false, false, false, true},
        {"paused", false, false, true, false, false},
        {"of a remembered address, after a step", true, false, false, true, false},
        {"of an address forgotten since, after a step", true, true, false, true, true},
        {"of an address forgotten since, without a step", true, true, false, false, false},
    };
    Listener listener;
    using Clock = std::chrono::steady_clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Where the addresses are forgotten, every login is admitted while they are
        // remembered: a machine too slow for that tries again, remembering longer.
        for (auto rememberFor = std::chrono::milliseconds(200);; rememberFor *= 4) {
            ConnectionCap cap(3, kWords, 600000, ConnectionCap::STEPS,
                              c.forgotten ? static_cast<int>(rememberFor.count()) : 600000);
            // The stallers' addresses, and the subject's where it is remembered, have
            // had a login that was not passed.
            const Clock::time_point remembered = Clock::now();
            std::vector<std::string> unserved{"127.0.0.81", "127.0.0.82"};
            if (c.remembered)
                unserved.push_back("127.0.0.83");
            for (const std::string& address : unserved) {
                Connection login(cap, listener, address);
                cap.unserved(login.place());
            }
            Connection staller1(cap, listener, "127.0.0.81");
            Connection staller2(cap, listener, "127.0.0.82");
            Connection subject(cap, listener, "127.0.0.83");
            if (c.forgotten) {
                if (Clock::now() - remembered >= rememberFor)
                    continue;
                std::this_thread::sleep_for(2 * rememberFor);
            }
            staller1.request();
            staller2.request();
            if (c.paused) {
                subject.pause(600000);
            } else {
                subject.request();
                if (c.step)
                    cap.progressed(subject.place());
                subject.await();
            }
            ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 1; }));

            Connection newcomer(cap, listener, "127.0.0.84");
            EXPECT_EQ(newcomer.admission(), c.kept ? ConnectionCap::BUSY_GAVE_WAY : ConnectionCap::IDLE_GAVE_WAY);
            EXPECT_EQ(subject.ended(c.kept ? 0 : 5000), !c.kept);
            EXPECT_EQ(staller1.ended(c.kept ? 5000 : 0), c.kept) << "its wait began first";
            EXPECT_FALSE(staller2.ended(0));
            break;
        }
    }
}

// In a cap of steps an address is remembered when its login gives way (to a peer
// that came, or because its peer hung up) or ends unserved: for a while it takes no
// place from other addresses holding as many, while a new address takes the place of
// one that is not recent; where a place is free for it, its steps do not count, and
// its own idle login gives way to it. An address without an IP address (a socket
// pair) is never remembered.
TEST(ConnectionCap, ACapOfStepsRemembersAddressesOfLoginsNotPassed)
{
    enum End { GAVE_WAY, HUNG_UP, UNSERVED };
    struct Case {
        const char* name;
        End end;
        const char* address;  ///< nullptr: a socket pair's
    };
    const Case cases[] = {
        {"gave way", GAVE_WAY, "127.0.0.112"},
        {"hung up", HUNG_UP, "127.0.0.112"},
        {"unserved", UNSERVED, "127.0.0.112"},
        {"no address", UNSERVED, nullptr},
    };
    Listener listener;
    auto connect = [&listener](ConnectionCap& cap, const char* address) {
        return address ? std::make_unique<Connection>(cap, listener, address) : std::make_unique<Connection>(cap);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionCap cap(2, kWords, 600000, ConnectionCap::STEPS, 600000);
        {
            auto login = connect(cap, c.address);
            // A login paused (not recent) or hung up gives way to one of a new address.
            if (c.end == GAVE_WAY)
                login->pause(600000);
            if (c.end != UNSERVED) {
                Connection filler(cap, listener, "127.0.0.113");
                if (c.end == HUNG_UP)
                    login->hangUp();
                else
                    ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 1; }));
                Connection next(cap, listener, "127.0.0.114");
                ASSERT_EQ(next.admission(), c.end == HUNG_UP ? ConnectionCap::HUNG_UP_GAVE_WAY
                                                             : ConnectionCap::IDLE_GAVE_WAY);
            } else {
                cap.unserved(login->place());
            }
        }
        // A login paused (not recent) and one just begun (recent) on the two places.
        Connection paused(cap, listener, "127.0.0.111");
        paused.pause(600000);
        ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 1; }));
        auto begun = std::make_unique<Connection>(cap, listener, "127.0.0.115");
        EXPECT_EQ(connect(cap, c.address)->admission(),
                  c.address ? ConnectionCap::REFUSED : ConnectionCap::IDLE_GAVE_WAY);
        if (!c.address)
            continue;
        Connection other(cap, listener, "127.0.0.116");
        EXPECT_EQ(other.admission(), ConnectionCap::IDLE_GAVE_WAY);
        EXPECT_TRUE(paused.ended());

        // A place free: the remembered address has it, but its step does not count.
        // Its own idle login gives way to it, and to a new address.
        begun.reset();
        Connection again(cap, listener, c.address);
        ASSERT_EQ(again.admission(), ConnectionCap::ADMITTED);
        again.request();
        cap.progressed(again.place());
        again.await();
        ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 1; }));
        Connection own(cap, listener, c.address);
        EXPECT_EQ(own.admission(), ConnectionCap::IDLE_GAVE_WAY);
        EXPECT_TRUE(again.ended());
        Connection last(cap, listener, "127.0.0.117");
        EXPECT_EQ(last.admission(), ConnectionCap::IDLE_GAVE_WAY);
        EXPECT_TRUE(own.ended());
        EXPECT_FALSE(other.ended(0));
    }
}

// Connections admitted, waiting, giving way and ending on many threads at once.
TEST(ConnectionCap, ConnectionsComingAndGoingAtOnce)
{
    testsupport::LogCapture log;
    ConnectionCap cap(4, kWords);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&cap] {
            for (int round = 0; round < 40; ++round) {
                Connection c(cap);
                if (c.place() != ConnectionCap::noPlace)
                    cap.awaitRequest(c.place(), 2);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(cap.taken(), 0);
    EXPECT_EQ(cap.idle(), 0);
}

}  // namespace
