#pragma once
// Time-outs of the synchronisation objects are deadlines on the time of day,
// computed once per call.

#include <sys/time.h>

#include <cstdint>
#include <ctime>

inline timespec deadlineAfterMs(uint32_t ms)
{
    timeval now;
    gettimeofday(&now, nullptr);
    int64_t usec = static_cast<int64_t>(now.tv_usec) + static_cast<int64_t>(ms % 1000) * 1000;
    timespec at;
    at.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000) + static_cast<time_t>(usec / 1000000);
    at.tv_nsec = static_cast<long>((usec % 1000000) * 1000);
    return at;
}
