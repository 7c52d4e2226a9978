// The connection cap with connections on socket pairs, each waiting for its
// requests on a thread of its own as a service does: who gives way, who is refused,
// and the places of connections still ending.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "ConnectionCap.h"
#include "TestSupport.h"

namespace {

const ConnectionCap::Words kWords = ConnectionCap::connectionWords;

// A connection: its server end admitted to the cap, its client end kept by the test.
class Connection {
public:
    explicit Connection(ConnectionCap& cap) : cap_(cap)
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        client_ = pair[0];
        server_ = pair[1];
        place_ = cap_.admit(server_, "capt", &admission_);
    }
    ~Connection()
    {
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

    /// Waits for a request on a thread of its own.
    void await(int timeoutMs = 0)
    {
        waiter_ = std::thread([this, timeoutMs] { result_ = cap_.awaitRequest(place_, timeoutMs); });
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
    EXPECT_EQ(d.admission(), ConnectionCap::MADE_ROOM);
    EXPECT_LT(c[0]->result(), 0);
    EXPECT_TRUE(c[0]->ended());
    EXPECT_TRUE(log.contains("capt: Idle connection closed: 3 connections are served already"));

    // Then c[2]: c[1] is busy, and d has not waited yet.
    Connection e(cap);
    EXPECT_EQ(e.admission(), ConnectionCap::MADE_ROOM);
    EXPECT_LT(c[2]->result(), 0);
    EXPECT_TRUE(c[2]->ended());
    // A connection that gives way is shut down before the new one is admitted.
    EXPECT_FALSE(c[1]->ended(0)) << "a busy connection is kept";

    // Every connection busy: the new one is refused.
    Connection f(cap);
    EXPECT_EQ(f.admission(), ConnectionCap::REFUSED);
    EXPECT_EQ(f.place(), ConnectionCap::noPlace);
    EXPECT_TRUE(log.contains("capt: Connection closed: 3 connections are served already"));

    // A wait that times out leaves its connection busy, as it ends.
    d.await(20);
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(Connection(cap).admission(), ConnectionCap::REFUSED);
}

TEST(ConnectionCap, PlacesAreKeptUntilTheirConnectionsHaveEnded)
{
    ConnectionCap cap(1, kWords);
    auto c = idleConnections(cap, 1);
    auto b = std::make_unique<Connection>(cap);
    EXPECT_EQ(b->admission(), ConnectionCap::MADE_ROOM);
    EXPECT_LT(c[0]->result(), 0);
    b->await();
    ASSERT_TRUE(testsupport::waitUntil([&cap] { return cap.idle() == 1; }));

    // c[0] gave way but has not ended: with as many still ending as are served, a
    // new connection waits for them to go.
    EXPECT_EQ(Connection(cap).admission(), ConnectionCap::REFUSED);
    EXPECT_EQ(cap.taken(), 2);
    c.clear();
    {
        Connection d(cap);
        EXPECT_EQ(d.admission(), ConnectionCap::MADE_ROOM);
        EXPECT_LT(b->result(), 0);
        b.reset();
        // d's socket is about to close: its place stays taken until it is released.
        cap.leave(d.place());
        EXPECT_EQ(Connection(cap).admission(), ConnectionCap::REFUSED);
        EXPECT_EQ(cap.taken(), 1);
    }
    EXPECT_EQ(Connection(cap).admission(), ConnectionCap::ADMITTED);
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
