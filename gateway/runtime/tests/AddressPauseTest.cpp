// The pauses of peers' addresses after failed attempts, on a clock the tests move
// by hand: who waits how long, one turn at a time for an address, and a table that
// stays within its records however many addresses fail.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "AddressPause.h"

namespace {

using Clock = AddressPause::Clock;
using Address = AddressPause::Address;
using std::chrono::milliseconds;

constexpr int kPauseMs = 2000;

// ::ffff:127.0.0.<n>, or with ipv6 2001:db8::<n> (n up to 65535).
Address address(int n, bool ipv6 = false)
{
    Address a{};
    if (ipv6) {
        a[0] = 0x20;
        a[1] = 0x01;
        a[2] = 0x0d;
        a[3] = 0xb8;
        a[14] = static_cast<uint8_t>(n >> 8);
    } else {
        a[10] = 0xFF;
        a[11] = 0xFF;
        a[12] = 127;
    }
    a[15] = static_cast<uint8_t>(n);
    return a;
}

// A failed attempt of the address at now.
void fail(AddressPause& pauses, const Address& a, Clock::time_point now)
{
    ASSERT_EQ(pauses.takeTurn(a, now, kPauseMs), 0);
    pauses.done(a, true, now, kPauseMs);
}

const Clock::time_point t0 = Clock::now();

TEST(AddressPause, AFailurePausesItsAddressOnlyAndForItsTime)
{
    AddressPause pauses(10);
    const Address guesser = address(2);
    const Address other = address(3);
    fail(pauses, guesser, t0);

    // Every connection of the address waits the same pause, a new one too.
    for (const auto& [at, left] : {std::pair{0, kPauseMs}, std::pair{1, kPauseMs - 1}, std::pair{1500, 500},
                                   std::pair{kPauseMs - 1, 1}}) {
        EXPECT_EQ(pauses.pauseLeft(guesser, t0 + milliseconds(at)), left) << at;
        EXPECT_EQ(pauses.takeTurn(guesser, t0 + milliseconds(at), kPauseMs), left) << at;
    }
    // Another address, and one without an IP address, never wait for it.
    for (const Address& free : {other, address(2, true), Address{}}) {
        EXPECT_EQ(pauses.pauseLeft(free, t0), 0);
        EXPECT_EQ(pauses.takeTurn(free, t0, kPauseMs), 0);
        pauses.done(free, false, t0, kPauseMs);
    }
    // Its pause over, the address has its turn again.
    const Clock::time_point over = t0 + milliseconds(kPauseMs);
    EXPECT_EQ(pauses.pauseLeft(guesser, over), 0);
    EXPECT_EQ(pauses.takeTurn(guesser, over, kPauseMs), 0);
    pauses.done(guesser, false, over, kPauseMs);
    // A passed attempt ends the address's record: nothing is left to wait for.
    EXPECT_EQ(pauses.held(over), 0);
    EXPECT_EQ(pauses.takeTurn(guesser, over, kPauseMs), 0);
    pauses.done(guesser, false, over, kPauseMs);

    // Without an IP address no failure pauses anyone here.
    fail(pauses, Address{}, over);
    EXPECT_EQ(pauses.pauseLeft(Address{}, over), 0);
    EXPECT_EQ(pauses.held(over), 0);
}

// Several connections of an address waiting together for the end of its pause get
// one attempt between them: the next waits until it is checked, and for the pause
// that a failure starts then.
TEST(AddressPause, OneTurnAtATimeForAnAddress)
{
    AddressPause pauses(10);
    const Address guesser = address(2);
    fail(pauses, guesser, t0);
    const Clock::time_point over = t0 + milliseconds(kPauseMs);
    ASSERT_EQ(pauses.takeTurn(guesser, over, kPauseMs), 0);
    for (int waiting = 0; waiting < 3; ++waiting)
        EXPECT_EQ(pauses.takeTurn(guesser, over + milliseconds(waiting), kPauseMs), kPauseMs);
    // The screen of a new connection is not held back by a check.
    EXPECT_EQ(pauses.pauseLeft(guesser, over), 0);
    // Another address takes its own turn meanwhile.
    EXPECT_EQ(pauses.takeTurn(address(3), over, kPauseMs), 0);
    pauses.done(address(3), false, over, kPauseMs);

    const Clock::time_point checked = over + milliseconds(5);
    pauses.done(guesser, true, checked, kPauseMs);
    EXPECT_EQ(pauses.takeTurn(guesser, checked + milliseconds(1000), kPauseMs), kPauseMs - 1000);
    EXPECT_EQ(pauses.takeTurn(guesser, checked + milliseconds(kPauseMs), kPauseMs), 0);
}

// An attacker with ever new addresses (IPv6) fills the table, and no more: while
// every record is taken, an address without one waits for the first pause to end,
// so the failures checked in a pause's time are no more than the records. The
// records of ended pauses serve again.
TEST(AddressPause, RecordsStayWithinTheTableAndLastOnlyTheirPause)
{
    constexpr int kRecords = 8;
    AddressPause pauses(kRecords);
    for (int n = 0; n < kRecords; ++n)
        fail(pauses, address(n, true), t0 + milliseconds(n * 10));
    const Clock::time_point full = t0 + milliseconds(100);
    EXPECT_EQ(pauses.held(full), kRecords);

    // The first pause ends at kPauseMs: a new address waits for it.
    EXPECT_EQ(pauses.takeTurn(address(1000, true), full, kPauseMs), kPauseMs - 100);
    // One that pauses still waits its own pause, not the first.
    EXPECT_EQ(pauses.takeTurn(address(7, true), full, kPauseMs), kPauseMs + 70 - 100);
    const Clock::time_point firstOver = t0 + milliseconds(kPauseMs);
    fail(pauses, address(1000, true), firstOver);
    EXPECT_EQ(pauses.held(firstOver), kRecords);
    EXPECT_EQ(pauses.takeTurn(address(1001, true), firstOver, kPauseMs), 10);

    // Thousands of addresses, each failing once as soon as it may: the table never
    // holds more than its records, and each address waits its whole pause.
    Clock::time_point now = firstOver;
    int failures = 0;
    for (int n = 2000; n < 6000; ++n) {
        const Address a = address(n, true);
        for (int wait; (wait = pauses.takeTurn(a, now, kPauseMs)) > 0;)
            now += milliseconds(wait);
        pauses.done(a, true, now, kPauseMs);
        ++failures;
        ASSERT_LE(pauses.held(now), kRecords);
        ASSERT_EQ(pauses.pauseLeft(a, now), kPauseMs);
    }
    // No more failures than records in any pause's time.
    const auto spent = std::chrono::duration_cast<milliseconds>(now - firstOver).count();
    EXPECT_LE(failures, kRecords * (spent / kPauseMs + 1)) << spent << " ms";

    // Every pause over, no record is held.
    EXPECT_EQ(pauses.held(now + milliseconds(kPauseMs)), 0);
}

// An address that waits only because every record is taken is told so; one that
// pauses or has an attempt being checked is not. The table knows the addresses
// that failed after their pauses too, the latest rememberedFailures of them, and
// forgets one whose attempt passed.
TEST(AddressPause, ItTellsAWaitForARecordAndRemembersWhoFailed)
{
    AddressPause pauses(2);
    bool forRecord = true;
    EXPECT_EQ(pauses.takeTurn(address(1), t0, kPauseMs, &forRecord), 0);
    EXPECT_FALSE(forRecord);
    EXPECT_EQ(pauses.takeTurn(address(1), t0, kPauseMs, &forRecord), kPauseMs) << "its own attempt is checked";
    EXPECT_FALSE(forRecord);
    pauses.done(address(1), true, t0, kPauseMs);
    fail(pauses, address(2), t0 + milliseconds(10));
    const Clock::time_point full = t0 + milliseconds(100);
    EXPECT_EQ(pauses.takeTurn(address(3), full, kPauseMs, &forRecord), kPauseMs - 100);
    EXPECT_TRUE(forRecord);
    EXPECT_EQ(pauses.takeTurn(address(1), full, kPauseMs, &forRecord), kPauseMs - 100);
    EXPECT_FALSE(forRecord) << "its own pause";

    Clock::time_point now = t0 + milliseconds(10 * kPauseMs);
    EXPECT_TRUE(pauses.hasFailed(address(1)));
    EXPECT_TRUE(pauses.hasFailed(address(2)));
    EXPECT_FALSE(pauses.hasFailed(address(3)));
    EXPECT_FALSE(pauses.hasFailed(Address{}));
    ASSERT_EQ(pauses.takeTurn(address(1), now, kPauseMs), 0);
    pauses.done(address(1), false, now, kPauseMs);
    EXPECT_FALSE(pauses.hasFailed(address(1)));

    // As many other addresses fail as are remembered: the first to fail is the one
    // forgotten, and only once the last of them has failed.
    for (int n = 1; n <= AddressPause::rememberedFailures; ++n) {
        const Address a = address(1000 + n, true);
        for (int wait; (wait = pauses.takeTurn(a, now, kPauseMs)) > 0;)
            now += milliseconds(wait);
        pauses.done(a, true, now, kPauseMs);
        ASSERT_EQ(pauses.hasFailed(address(2)), n < AddressPause::rememberedFailures) << n;
    }
    EXPECT_TRUE(pauses.hasFailed(address(1001, true)));
    EXPECT_TRUE(pauses.hasFailed(address(1000 + AddressPause::rememberedFailures, true)));
}

// Threads of one address and of others take turns at once, as the logins of
// many connections do: an address never has two attempts checked at once, and
// every address that is not paused gets its turn. Run under the race detector too.
TEST(AddressPause, ConcurrentTurnsStayOneAnAddress)
{
    AddressPause pauses(AddressPause::maxAddresses);
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::unique_ptr<std::atomic<int>>> checking;
    for (int n = 0; n < 2; ++n)
        checking.push_back(std::make_unique<std::atomic<int>>(0));
    std::atomic<bool> overlapped{false};
    std::atomic<int> turns{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const int n = t % 2;
            const Address a = address(n);
            for (int round = 0; round < kRounds; ++round) {
                // A pause of 0: the address's next turn may follow at once.
                if (pauses.takeTurn(a, Clock::now(), 0) != 0) {
                    std::this_thread::yield();
                    continue;
                }
                if (checking[static_cast<size_t>(n)]->fetch_add(1) != 0)
                    overlapped = true;
                ++turns;
                checking[static_cast<size_t>(n)]->fetch_sub(1);
                pauses.done(a, round % 2 == 0, Clock::now(), 0);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_GT(turns.load(), 0);
    EXPECT_EQ(pauses.held(Clock::now()), 0);
}

}  // namespace
