// The UDP session table of the HART-IP server on its own, with the time given: the
// places shared out between hosts, the kept session, and each session's silence;
// and who may have its one TCP session, and who waits for it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "HartIpSessions.h"

namespace {

using hartip::UdpSessions;
using std::chrono::milliseconds;

UdpSessions::Peer peer(const char* host, uint16_t port)
{
    UdpSessions::Peer p;
    auto& in = reinterpret_cast<sockaddr_in&>(p.address);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, host, &in.sin_addr);
    p.length = sizeof in;
    return p;
}

TEST(UdpSessionTable, PlacesAreSharedOutBetweenHosts)
{
    UdpSessions t;
    auto now = UdpSessions::Clock::now();
    auto tick = [&now] { return now += milliseconds(1); };
    auto a = [](uint16_t port) { return peer("10.0.0.1", port); };
    auto b = [](uint16_t port) { return peer("10.0.0.2", port); };
    auto c = [](uint16_t port) { return peer("10.0.0.3", port); };
    constexpr int kCapacity = UdpSessions::capacity;
    static_assert(kCapacity == 16);
    for (uint16_t p = 1; p <= kCapacity; ++p)
        ASSERT_EQ(t.open(a(p), 60000, tick(), nullptr), UdpSessions::OPENED);
    EXPECT_EQ(t.open(a(1), 60000, tick(), nullptr), UdpSessions::RENEWED);
    // A new port of the host holding the most: its own quietest session gives way
    // (port 1 was just renewed).
    EXPECT_EQ(t.open(a(100), 60000, tick(), nullptr), UdpSessions::MADE_ROOM);
    EXPECT_FALSE(t.has(a(2)));
    EXPECT_TRUE(t.has(a(1)));

    // Another host takes places while the first holds two more than it: half each,
    // the first host's quietest giving way first.
    for (uint16_t p = 1; p <= kCapacity / 2; ++p)
        ASSERT_EQ(t.open(b(p), 60000, tick(), nullptr), UdpSessions::MADE_ROOM) << p;
    for (uint16_t p = 3; p <= kCapacity; ++p)
        EXPECT_EQ(t.has(a(p)), p > 10) << p;
    // Each holds as many now: a new port of either takes its own host's quietest place.
    EXPECT_EQ(t.open(b(100), 60000, tick(), nullptr), UdpSessions::MADE_ROOM);
    EXPECT_FALSE(t.has(b(1)));
    EXPECT_EQ(t.open(a(101), 60000, tick(), nullptr), UdpSessions::MADE_ROOM);
    EXPECT_FALSE(t.has(a(11)));
    EXPECT_TRUE(t.has(b(2)));
    EXPECT_EQ(t.count(), kCapacity);

    // A third host takes a place from a host holding the most, the quietest of them,
    // but never the kept session.
    const UdpSessions::Peer kept = a(12);
    EXPECT_EQ(t.open(c(1), 60000, tick(), [&](const UdpSessions::Peer& p) { return hartip::samePeer(p, kept); }),
              UdpSessions::MADE_ROOM);
    EXPECT_TRUE(t.has(kept));
    EXPECT_FALSE(t.has(a(13)));
    EXPECT_TRUE(t.has(b(2)));

    // A close ends the sender's session alone; its place is free for anyone.
    EXPECT_FALSE(t.close(peer("10.0.0.4", 1)));
    EXPECT_TRUE(t.close(c(1)));
    EXPECT_EQ(t.count(), kCapacity - 1);
    EXPECT_EQ(t.open(peer("10.0.0.4", 1), 60000, tick(), nullptr), UdpSessions::OPENED);
}

TEST(UdpSessionTable, RefusedWhenNoSessionMayGiveWay)
{
    UdpSessions t;
    auto now = UdpSessions::Clock::now();
    auto host = [](int i, uint16_t port) { return peer(("10.0.1." + std::to_string(i)).c_str(), port); };
    for (int i = 1; i <= UdpSessions::capacity; ++i)
        ASSERT_EQ(t.open(host(i, 1), 60000, now, nullptr), UdpSessions::OPENED);
    EXPECT_EQ(t.open(host(99, 1), 60000, now, nullptr), UdpSessions::ALL_IN_USE) << "one session per host";
    // A session of each of two hosts is kept.
    auto kept = [&](const UdpSessions::Peer& p) {
        return hartip::samePeer(p, host(1, 1)) || hartip::samePeer(p, host(2, 1));
    };
    for (int i : {1, 2})
        EXPECT_EQ(t.open(host(i, 2), 60000, now, kept), UdpSessions::ALL_IN_USE) << "its host's only one is kept";
    EXPECT_EQ(t.open(host(1, 2), 60000, now, nullptr), UdpSessions::MADE_ROOM);
    EXPECT_FALSE(t.has(host(1, 1)));
}

TEST(UdpSessionTable, EachSessionEndsByItsOwnSilence)
{
    UdpSessions t;
    const auto start = UdpSessions::Clock::now();
    const UdpSessions::Peer a = peer("10.0.0.1", 1), b = peer("10.0.0.1", 2), c = peer("10.0.0.2", 1);
    EXPECT_EQ(t.msToNextEnd(start, nullptr), -1);
    t.open(a, 100, start, nullptr);
    t.open(b, 300, start, nullptr);
    t.open(c, 100, start, nullptr);
    t.heard(c, start + milliseconds(90));
    EXPECT_EQ(t.msToNextEnd(start + milliseconds(40), nullptr), 60);
    auto keptA = [&](const UdpSessions::Peer& p) { return hartip::samePeer(p, a); };
    EXPECT_EQ(t.msToNextEnd(start + milliseconds(40), keptA), 150) << "the kept session is not counted";

    EXPECT_EQ(t.endSilent(start + milliseconds(99), nullptr), 0);
    EXPECT_EQ(t.endSilent(start + milliseconds(150), keptA), 0) << "kept";
    EXPECT_EQ(t.endSilent(start + milliseconds(150), nullptr), 1);
    EXPECT_FALSE(t.has(a));
    EXPECT_EQ(t.msToNextEnd(start + milliseconds(200), nullptr), 0) << "c is due";
    EXPECT_EQ(t.endSilent(start + milliseconds(300), nullptr), 2);
    EXPECT_EQ(t.count(), 0);
}

using hartip::TcpPlace;

TcpPlace::Host host(int n)
{
    return TcpPlace::Host{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, static_cast<uint8_t>(n >> 8),
                          static_cast<uint8_t>(n)};
}

// The pending set with the time given; which connections (by number) are in it.
class PendingSet {
public:
    explicit PendingSet(TcpPlace::Initiating initiating = [](int) { return false; })
        : initiating_(std::move(initiating))
    {
    }

    /// Connection number n of host h at ms, waiting waitMs: its place or -1; who gave way (-1: none).
    int admit(int h, int ms, int& gaveWay, int waitMs = TcpPlace::initiateWaitMs)
    {
        const int place = place_.admit(host(h), at(ms), at(ms + waitMs), initiating_, gaveWay);
        const int displaced = gaveWay >= 0 ? who_[gaveWay] : -1;
        if (place >= 0)
            who_[place] = next_;
        gaveWay = displaced;
        return place >= 0 ? next_++ : (++next_, -1);
    }
    int admit(int h, int ms = 0)
    {
        int gaveWay = -1;
        return admit(h, ms, gaveWay);
    }
    bool pending(int connection) const
    {
        for (int i = 0; i < TcpPlace::pendingCapacity; ++i)
            if (place_.isPending(i) && who_[i] == connection)
                return true;
        return false;
    }
    int placeOf(int connection) const
    {
        for (int i = 0; i < TcpPlace::pendingCapacity; ++i)
            if (place_.isPending(i) && who_[i] == connection)
                return i;
        return -1;
    }
    TcpPlace& place() { return place_; }

private:
    TcpPlace::Clock::time_point at(int ms) const { return start_ + milliseconds(ms); }

    TcpPlace place_;
    TcpPlace::Initiating initiating_;
    std::array<int, TcpPlace::pendingCapacity> who_{};
    int next_ = 0;
    TcpPlace::Clock::time_point start_ = TcpPlace::Clock::now();
};

// A connection without a session holds no place: any of those waiting may open the
// session, the first whole initiate takes it, and while it is held no newcomer gets in.
TEST(TcpPlace, TheFirstWholeInitiateTakesTheSession)
{
    PendingSet set;
    const int a = set.admit(1);
    const int b = set.admit(2);
    const int c = set.admit(2);
    ASSERT_TRUE(set.pending(a) && set.pending(b) && set.pending(c));
    EXPECT_FALSE(set.place().sessionHeld());

    ASSERT_TRUE(set.place().openSession(set.placeOf(c))) << "the last comer's initiate came first";
    EXPECT_TRUE(set.place().sessionHeld());
    EXPECT_FALSE(set.pending(c));
    EXPECT_FALSE(set.place().openSession(set.placeOf(a))) << "one session at a time";
    EXPECT_EQ(set.admit(3), -1) << "refused while the session is held";

    set.place().sessionEnded();
    EXPECT_GE(set.admit(3), 0);
    EXPECT_TRUE(set.place().openSession(set.placeOf(a)));
    EXPECT_FALSE(set.place().openSession(-1));
    EXPECT_FALSE(set.place().openSession(TcpPlace::pendingCapacity));
}

// Who gives way to a newcomer: its own host's oldest once its host holds its share;
// in a full set one past its deadline, or else the oldest of the host holding the
// most, the newcomer counted; never one whose initiate is there.
TEST(TcpPlace, WhoGivesWayToANewcomer)
{
    constexpr int perHost = TcpPlace::pendingPerHost;
    constexpr int capacity = TcpPlace::pendingCapacity;
    static_assert(perHost >= 2 && capacity >= 4 * perHost && capacity <= 256);
    int gaveWay = -1;
    {
        PendingSet set;
        for (int i = 0; i < perHost; ++i)
            set.admit(1, i);
        set.admit(2, 100);
        EXPECT_GE(set.admit(1, 200, gaveWay), 0);
        EXPECT_EQ(gaveWay, 0) << "a host's newcomer beyond its share: its own oldest";
        EXPECT_EQ(set.place().pendingCount(), perHost + 1);
    }
    {
        // Hosts 1 and 2 hold two each, every other host one; host 2's are the older.
        PendingSet set;
        const int older = set.admit(2, 0);
        set.admit(2, 1);
        const int first = set.admit(1, 2);
        set.admit(1, 3);
        for (int h = 10; set.place().pendingCount() < capacity; ++h)
            set.admit(h, 10 + h);
        EXPECT_GE(set.admit(500, 1000, gaveWay), 0);
        EXPECT_EQ(gaveWay, older) << "a new host: the oldest of the hosts holding the most";
        EXPECT_GE(set.admit(1, 1001, gaveWay), 0);
        EXPECT_EQ(gaveWay, first) << "host 1 holds the most with its newcomer counted";
    }
    {
        PendingSet set;
        set.admit(1, 0);
        set.admit(1, 1);
        set.admit(7, 2, gaveWay, 100);  // a short wait, soon past
        const int late = set.admit(8, 3, gaveWay, 100);
        for (int h = 10; set.place().pendingCount() < capacity; ++h)
            set.admit(h, 10 + h);
        EXPECT_GE(set.admit(600, 50, gaveWay), 0);
        EXPECT_EQ(gaveWay, 0) << "none past its deadline yet: host 1 holds the most";
        EXPECT_GE(set.admit(601, 103, gaveWay), 0);
        EXPECT_EQ(gaveWay, 2) << "past its deadline: the oldest of those first";
        EXPECT_GE(set.admit(602, 103, gaveWay), 0);
        EXPECT_EQ(gaveWay, late);
    }
    {
        // Every connection has its initiate there but the last comer's.
        int spared = -1;
        PendingSet* self = nullptr;
        PendingSet set([&](int place) { return place != self->placeOf(spared); });
        self = &set;
        for (int h = 0; h < capacity; ++h)
            set.admit(100 + h, h);
        spared = capacity - 1;
        EXPECT_GE(set.admit(700, 1000, gaveWay), 0);
        EXPECT_EQ(gaveWay, spared) << "the only one whose initiate is not there";
        EXPECT_EQ(set.admit(701, 1001, gaveWay), -1) << "all initiates there: refused";
        EXPECT_EQ(gaveWay, -1);
        EXPECT_EQ(set.place().pendingCount(), capacity);
    }
}

// Hosts that connect again and again, each connection as soon as one is closed,
// never push out a lone client of another host, however many of them there are
// short of filling the set one each.
TEST(TcpPlace, FloodingHostsPushOutEachOtherNotALoneClient)
{
    for (const int hosts : {1, 2, 16, 50, TcpPlace::pendingCapacity - 2}) {
        PendingSet set;
        int ms = 0;
        for (int i = 0; i < 3 * TcpPlace::pendingCapacity; ++i)
            set.admit(100 + i % hosts, ms++);
        const int client = set.admit(1, ms++);
        ASSERT_GE(client, 0) << hosts << " hosts";
        int gaveWay = -1;
        for (int i = 0; i < 4 * TcpPlace::pendingCapacity; ++i) {
            ASSERT_GE(set.admit(100 + (i * 7) % hosts, ms, gaveWay), 0);
            ASSERT_NE(gaveWay, client) << hosts << " hosts: the client was pushed out at newcomer " << i;
        }
        EXPECT_TRUE(set.pending(client));
        EXPECT_TRUE(set.place().openSession(set.placeOf(client)));
    }
}

}  // namespace
