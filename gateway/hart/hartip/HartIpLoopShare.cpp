#include "HartIpLoopShare.h"

#include <algorithm>

#include "AppHartip.h"

namespace app::hartip {

std::atomic<uint32_t> driverShare{driverShareFactor};
LoopShare loopShare;

uint64_t LoopShare::ask()
{
    std::lock_guard lock(mutex_);
    queue_.push_back(next_);
    return next_++;
}

bool LoopShare::due(uint64_t ticket, SteadyClock::time_point now)
{
    std::lock_guard lock(mutex_);
    return !queue_.empty() && queue_.front() == ticket && now >= driversUntil_;
}

void LoopShare::leave(uint64_t ticket, SteadyClock::duration line, SteadyClock::time_point now)
{
    std::lock_guard lock(mutex_);
    std::erase(queue_, ticket);
    if (line > SteadyClock::duration::zero())
        driversUntil_ = std::max(driversUntil_, now + line * driverShare.load());
}

void LoopShare::forgive()
{
    std::lock_guard lock(mutex_);
    driversUntil_ = {};
}

}  // namespace app::hartip

void hartipSetDriverShare(uint32_t factor)
{
    app::hartip::driverShare = factor;
    app::hartip::loopShare.forgive();
}
