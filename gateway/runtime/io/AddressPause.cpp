#include "AddressPause.h"

#include <algorithm>
#include <limits>

namespace {

using Clock = AddressPause::Clock;

// Whole milliseconds from now until then, at least 1; then lies ahead.
int msUntil(Clock::rep then, Clock::rep now)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(Clock::duration(then - now)).count();
    return static_cast<int>(std::clamp<long long>(ms, 1, std::numeric_limits<int>::max()));
}

Clock::rep after(Clock::rep now, int pauseMs)
{
    return now + std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(pauseMs)).count();
}

}  // namespace

AddressPause::Record* AddressPause::find(const Address& address, Clock::rep now)
{
    for (int i = 0; i < size_; ++i) {
        Record& record = records_[static_cast<size_t>(i)];
        if (live(record, now) && record.address == address)
            return &record;
    }
    return nullptr;
}

const AddressPause::Record* AddressPause::find(const Address& address, Clock::rep now) const
{
    return const_cast<AddressPause*>(this)->find(address, now);
}

int AddressPause::pauseLeft(const Address& address, Clock::time_point now) const
{
    if (!hasAddress(address))
        return 0;
    const Clock::rep at = now.time_since_epoch().count();
    std::lock_guard lock(mutex_);
    const Record* record = find(address, at);
    return record && record->until > at ? msUntil(record->until, at) : 0;
}

AddressPause::Address* AddressPause::remembered(const Address& address)
{
    const auto found = std::find(failed_.begin(), failed_.end(), address);
    return found == failed_.end() ? nullptr : &*found;
}

int AddressPause::takeTurn(const Address& address, Clock::time_point now, int pauseMs, bool* forRecord)
{
    if (forRecord)
        *forRecord = false;
    if (!hasAddress(address))
        return 0;
    const Clock::rep at = now.time_since_epoch().count();
    std::lock_guard lock(mutex_);
    if (const Record* record = find(address, at))
        return record->checking ? std::max(pauseMs, 1) : msUntil(record->until, at);
    const bool failedBefore = remembered(address) != nullptr;
    if (failedBefore && at < reservedUntil_) {
        if (forRecord)
            *forRecord = true;
        return msUntil(reservedUntil_, at);
    }
    Record* free = nullptr;
    Clock::rep firstEnd = std::numeric_limits<Clock::rep>::max();
    for (int i = 0; i < size_ && !free; ++i) {
        Record& record = records_[static_cast<size_t>(i)];
        if (!live(record, at))
            free = &record;
        else if (!record.checking)
            firstEnd = std::min(firstEnd, record.until);
    }
    if (!free) {
        if (forRecord)
            *forRecord = true;
        const int wait =
            firstEnd == std::numeric_limits<Clock::rep>::max() ? std::max(pauseMs, 1) : msUntil(firstEnd, at);
        // The next record is kept for it, a pause longer at most, should it come late.
        if (!failedBefore)
            reservedUntil_ = std::max(reservedUntil_, after(at, wait + std::max(pauseMs, 1)));
        return wait;
    }
    if (!failedBefore)
        reservedUntil_ = 0;
    free->address = address;
    free->until = at;
    free->checking = true;
    return 0;
}

void AddressPause::done(const Address& address, bool failed, Clock::time_point now, int pauseMs)
{
    if (!hasAddress(address))
        return;
    const Clock::rep at = now.time_since_epoch().count();
    std::lock_guard lock(mutex_);
    for (int i = 0; i < size_; ++i) {
        Record& record = records_[static_cast<size_t>(i)];
        if (record.checking && record.address == address) {
            record.checking = false;
            record.until = failed && pauseMs > 0 ? after(at, pauseMs) : at;
            break;
        }
    }
    Address* known = remembered(address);
    if (!failed && known) {
        *known = Address{};
    } else if (failed && !known) {
        failed_[nextFailed_] = address;
        nextFailed_ = (nextFailed_ + 1) % failed_.size();
    }
}

bool AddressPause::hasFailed(const Address& address) const
{
    if (!hasAddress(address))
        return false;
    std::lock_guard lock(mutex_);
    return std::find(failed_.begin(), failed_.end(), address) != failed_.end();
}

int AddressPause::held(Clock::time_point now) const
{
    const Clock::rep at = now.time_since_epoch().count();
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(records_.begin(), records_.begin() + size_,
                                          [at](const Record& record) { return live(record, at); }));
}
