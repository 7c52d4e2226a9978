// The UDP session table of the HART-IP server on its own, with the time given: the
// places shared out between hosts, the kept session, and each session's silence.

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
    constexpr int kCapacity = UdpSessions::capacity;
    static_assert(kCapacity % 2 == 0);
    for (uint16_t p = 1; p <= kCapacity; ++p)
        ASSERT_EQ(t.open(peer("10.0.0.1", p), 60000, tick(), nullptr), UdpSessions::OPENED);
    EXPECT_EQ(t.open(peer("10.0.0.1", 1), 60000, tick(), nullptr), UdpSessions::RENEWED);
    EXPECT_EQ(t.open(peer("10.0.0.1", 100), 60000, tick(), nullptr), UdpSessions::ALL_IN_USE) << "the same host";

    // Another host takes places while the first holds two more than it: half each.
    // The first host's sessions give way quietest first (port 1 was just renewed).
    for (uint16_t p = 1; p <= kCapacity / 2; ++p)
        ASSERT_EQ(t.open(peer("10.0.0.2", p), 60000, tick(), nullptr), UdpSessions::MADE_ROOM) << p;
    EXPECT_EQ(t.open(peer("10.0.0.2", 100), 60000, tick(), nullptr), UdpSessions::ALL_IN_USE);
    EXPECT_TRUE(t.has(peer("10.0.0.1", 1)));
    for (uint16_t p = 2; p <= kCapacity; ++p)
        EXPECT_EQ(t.has(peer("10.0.0.1", p)), p > kCapacity / 2 + 1) << p;
    EXPECT_FALSE(t.has(peer("10.0.0.1", 100)));
    EXPECT_EQ(t.count(), kCapacity);

    // A third host takes a place from the host holding the most, the quietest of
    // it, but never the kept session.
    const UdpSessions::Peer kept = peer("10.0.0.1", kCapacity / 2 + 2);
    EXPECT_EQ(t.open(peer("10.0.0.3", 1), 60000, tick(), &kept), UdpSessions::MADE_ROOM);
    EXPECT_TRUE(t.has(kept));
    EXPECT_FALSE(t.has(peer("10.0.0.1", kCapacity / 2 + 3)));
    // The first host now holds one less than the second: no place for it.
    EXPECT_EQ(t.open(peer("10.0.0.1", 100), 60000, tick(), nullptr), UdpSessions::ALL_IN_USE);

    // A close ends the sender's session alone; its place is free for anyone.
    EXPECT_FALSE(t.close(peer("10.0.0.4", 1)));
    EXPECT_TRUE(t.close(peer("10.0.0.3", 1)));
    EXPECT_EQ(t.count(), kCapacity - 1);
    EXPECT_EQ(t.open(peer("10.0.0.4", 1), 60000, tick(), nullptr), UdpSessions::OPENED);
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

}  // namespace
