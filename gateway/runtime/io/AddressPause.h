#pragma once
// The pause a peer's address serves after a failed attempt (a wrong login), shared
// by every connection from that address: hanging up and coming back on a new
// connection does not end it.
//
// A connection asks pauseLeft before it offers an attempt (a login screen), and
// waits while its address pauses. When it has an attempt to check, it takes the
// address's turn (takeTurn) and, once the attempt is checked, tells how it went
// (done): a failed one makes the address pause pauseMs from then, a passed one ends
// its pause. An address has one turn at a time: its other connections wait while an
// attempt of its is being checked, so several connections waiting together for the
// end of a pause get one attempt between them, not one each. Other addresses never
// wait for it.
//
// The caller waits, never this table: it only says how long to wait (its
// connection paused at its cap meanwhile, so that it gives way as idle ones do
// whatever its peer has sent) and asks again. It also says when an address waits
// only because every record is taken, and whether the address has failed before, as
// far as it remembers: an address that has never failed, waiting only for a record,
// is not a guesser held back, and its service may keep its connection meanwhile.
// An address that has no IP address (all zeros: a socket pair, a pipe) never
// pauses here; such a connection pauses on its own.
//
// The table holds at most `addresses` records, each only while its address pauses or
// has its turn: an attacker's many addresses (IPv6 ones without end) cannot make it
// grow. When every record is taken, an address without one gets its turn when the
// first pause ends; so however many addresses fail, no more than `addresses` failed
// attempts are checked in a pause's time. An address that has not failed comes first:
// while one waits, a record that ends is kept for it (a pause longer at most, should
// it come late), and addresses that failed before wait meanwhile. The service sizes
// it from its connection cap's places, so that the attempts of its own connections
// alone never fill it. Apart from the records it remembers the last
// rememberedFailures addresses that failed (an address's passed attempt forgets it),
// so that an address is known as a guesser after its pause too.
//
// One lock guards the table, and no one holds it while waiting. Times are the
// steady clock's, handed in by the caller.
//
// A service's table lives as long as the process, and its connections' threads may
// still end while the process exits: it has no destructor to run then.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "ConnectionCap.h"

class AddressPause {
public:
    using Clock = std::chrono::steady_clock;
    /// A peer's IP address as SockLib::peerAddress gives it: IPv6, an IPv4 one in its
    /// mapped form, all zeros for none.
    using Address = std::array<uint8_t, 16>;

    /// The most addresses a table holds: as many as the largest cap has places.
    static constexpr int maxAddresses = 2 * ConnectionCap::maxLimit;
    /// The addresses that failed remembered beyond their pauses: the latest ones.
    static constexpr int rememberedFailures = 1024;

    /// At most addresses records at once (1 to maxAddresses).
    constexpr explicit AddressPause(int addresses)
        : size_(addresses < 1 ? 1 : (addresses > maxAddresses ? maxAddresses : addresses))
    {
    }
    AddressPause(const AddressPause&) = delete;
    AddressPause& operator=(const AddressPause&) = delete;

    /// Milliseconds left of the address's pause at now; 0 when it does not pause.
    int pauseLeft(const Address& address, Clock::time_point now) const;

    /// The address's turn for one attempt: 0 when taken (done must follow);
    /// greater than 0, the milliseconds to wait before asking again: its pause, or
    /// pauseMs while another of its attempts is being checked, or the time until the
    /// first pause ends while every record is taken. forRecord (optional) is set
    /// when the address waits only for that: it neither pauses nor has an attempt
    /// being checked.
    int takeTurn(const Address& address, Clock::time_point now, int pauseMs, bool* forRecord = nullptr);

    /// The attempt whose turn the address took is checked: failed, the address
    /// pauses pauseMs from now; passed, it pauses no more.
    void done(const Address& address, bool failed, Clock::time_point now, int pauseMs);

    /// An attempt of the address has failed and none has passed since, as far as the
    /// table remembers (the last rememberedFailures addresses that failed).
    bool hasFailed(const Address& address) const;

    /// Addresses that pause or have their turn at now.
    int held(Clock::time_point now) const;

private:
    struct Record {
        Address address{};
        /// Until then the address pauses (the steady clock's count).
        Clock::rep until = 0;
        /// An attempt of the address is being checked.
        bool checking = false;
    };

    static bool hasAddress(const Address& address) { return address != Address{}; }
    /// The record of an address that pauses or has its turn, or nullptr; under the lock.
    Record* find(const Address& address, Clock::rep now);
    const Record* find(const Address& address, Clock::rep now) const;
    static bool live(const Record& record, Clock::rep now) { return record.checking || record.until > now; }

    /// The address's place among the remembered failures, or nullptr; under the lock.
    Address* remembered(const Address& address);

    const int size_;
    mutable std::mutex mutex_;
    std::array<Record, maxAddresses> records_{};
    /// Addresses that failed, written round: the next one replaces the oldest.
    std::array<Address, rememberedFailures> failed_{};
    size_t nextFailed_ = 0;
    /// Until then a record that ends is kept for an address that has not failed
    /// and waits for one (the steady clock's count).
    Clock::rep reservedUntil_ = 0;
};

static_assert(std::is_trivially_destructible_v<AddressPause>);
