#pragma once
// The loop's time of all pass-throughs, whatever instance runs them. They take the
// loop one at a time, in the order they asked, and each only once the loop has been
// the driver's for driverShare times as long as the last one had it: however long
// their frames and however many clients, pass-throughs take at most a fourth of the
// loop's time, and a driver's transaction waiting for the loop goes before the
// next. A waiting pass-through waits on its instance's loop worker
// (HartIpLoopWorker.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace app::hartip {

extern std::atomic<uint32_t> driverShare;

class LoopShare {
public:
    using SteadyClock = std::chrono::steady_clock;

    uint64_t ask();
    /// Whether the ticket's turn has come and the driver has had its time.
    bool due(uint64_t ticket, SteadyClock::time_point now);
    /// The ticket leaves its turn; the loop was held for line until now (zero when
    /// it was never taken).
    void leave(uint64_t ticket, SteadyClock::duration line, SteadyClock::time_point now);
    /// What is owed to the driver is forgotten.
    void forgive();

private:
    std::mutex mutex_;
    std::deque<uint64_t> queue_;
    uint64_t next_ = 0;
    SteadyClock::time_point driversUntil_{};
};
extern LoopShare loopShare;

}  // namespace app::hartip
