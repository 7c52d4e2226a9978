// The UDP session table of the HART-IP server on its own, with the time given: the
// places shared out between hosts, the kept session, and each session's silence;
// and who may take the place of its one TCP connection.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <string>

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
    EXPECT_EQ(t.open(c(1), 60000, tick(), &kept), UdpSessions::MADE_ROOM);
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
    const UdpSessions::Peer kept = host(1, 1);
    EXPECT_EQ(t.open(host(1, 2), 60000, now, &kept), UdpSessions::ALL_IN_USE) << "its host's only one is kept";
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
    EXPECT_EQ(t.msToNextEnd(start + milliseconds(40), &a), 150) << "the kept session is not counted";

    EXPECT_EQ(t.endSilent(start + milliseconds(99), nullptr), 0);
    EXPECT_EQ(t.endSilent(start + milliseconds(150), &a), 0) << "kept";
    EXPECT_EQ(t.endSilent(start + milliseconds(150), nullptr), 1);
    EXPECT_FALSE(t.has(a));
    EXPECT_EQ(t.msToNextEnd(start + milliseconds(200), nullptr), 0) << "c is due";
    EXPECT_EQ(t.endSilent(start + milliseconds(300), nullptr), 2);
    EXPECT_EQ(t.count(), 0);
}

// A host's connections without a session give way to each other at once, to
// another host's once the host has held the place for the fair time, however often
// it connects again, hangs up or comes back; a connection with a session or its
// initiate keeps the place.
TEST(TcpPlace, AHostTakesThePlaceFromAnotherOnlyAfterItsFairTime)
{
    using hartip::TcpPlace;
    const TcpPlace::Host a{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 2};
    const TcpPlace::Host b{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 3};
    const auto start = TcpPlace::Clock::now();
    auto at = [start](int ms) { return start + milliseconds(ms); };
    constexpr int fair = TcpPlace::fairTimeMs;
    static_assert(fair >= 1000 && fair <= 5000);
    enum Holder { FREE, SESSIONLESS, KEEPS };
    struct Step {
        const char* what;
        const TcpPlace::Host& host;
        Holder holder;
        int ms;
        TcpPlace::Admission expected;
    };
    const Step steps[] = {
        {"A takes the free place", a, FREE, 0, TcpPlace::TAKEN},
        {"B within A's fair time", b, SESSIONLESS, 1, TcpPlace::REFUSED},
        {"A again: its own connection gives way", a, SESSIONLESS, 10, TcpPlace::HOLDER_GAVE_WAY},
        {"A again", a, SESSIONLESS, fair - 10, TcpPlace::HOLDER_GAVE_WAY},
        {"B within A's time, which A's newcomers took over", b, SESSIONLESS, fair - 1, TcpPlace::REFUSED},
        {"B once A's time is up", b, SESSIONLESS, fair, TcpPlace::HOLDER_GAVE_WAY},
        {"A within B's fair time", a, SESSIONLESS, fair + 1, TcpPlace::REFUSED},
        {"A while B's session or initiate keeps the place", a, KEEPS, 10 * fair, TcpPlace::REFUSED},
        {"B's own newcomer too", b, KEEPS, 10 * fair, TcpPlace::REFUSED},
    };
    TcpPlace place;
    for (const Step& k : steps)
        EXPECT_EQ(place.admit(k.host, k.holder != FREE, k.holder == KEEPS, at(k.ms)), k.expected) << k.what;

    // B's session ends: its connection has the fair time from then.
    place.sessionEnded(at(20 * fair));
    EXPECT_EQ(place.admit(a, true, false, at(21 * fair - 1)), TcpPlace::REFUSED);
    EXPECT_EQ(place.admit(a, true, false, at(21 * fair)), TcpPlace::HOLDER_GAVE_WAY);

    // A hangs up and comes back at once: its time goes on.
    place.left(false, at(21 * fair + 10));
    EXPECT_EQ(place.admit(a, false, false, at(21 * fair + 20)), TcpPlace::TAKEN);
    EXPECT_EQ(place.admit(b, true, false, at(22 * fair - 1)), TcpPlace::REFUSED);
    EXPECT_EQ(place.admit(b, true, false, at(22 * fair)), TcpPlace::HOLDER_GAVE_WAY);

    // B comes back after the place has been free for the fair time, or after a
    // session: a time of its own.
    place.left(false, at(23 * fair));
    EXPECT_EQ(place.admit(b, false, false, at(24 * fair)), TcpPlace::TAKEN);
    EXPECT_EQ(place.admit(a, true, false, at(25 * fair - 1)), TcpPlace::REFUSED);
    place.left(true, at(30 * fair));
    EXPECT_EQ(place.admit(b, false, false, at(30 * fair + 1)), TcpPlace::TAKEN);
    EXPECT_EQ(place.admit(a, true, false, at(31 * fair)), TcpPlace::REFUSED);
    EXPECT_EQ(place.admit(a, true, false, at(31 * fair + 1)), TcpPlace::HOLDER_GAVE_WAY);
}

}  // namespace
