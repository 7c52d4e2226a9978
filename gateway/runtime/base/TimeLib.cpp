#include "TimeLib.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

// The time base is restarted at every HART frame and read by every app: a mutex
// keeps a reader from seeing seconds and microseconds of two different restarts.
std::mutex startMutex;
timeval startTime{};

}  // namespace

void TimeLib::setStartTime()
{
    timeval now;
    gettimeofday(&now, nullptr);
    std::lock_guard lock(startMutex);
    startTime = now;
}

void TimeLib::setStartTime(timeval& t)
{
    gettimeofday(&t, nullptr);
}

int TimeLib::diffMS(const timeval& now, const timeval& then)
{
    // Unsigned arithmetic wraps where the device's signed 32-bit arithmetic does,
    // without the overflow that C++ leaves undefined.
    uint32_t seconds = static_cast<uint32_t>(now.tv_sec) - static_cast<uint32_t>(then.tv_sec);
    int32_t usec = static_cast<int32_t>(now.tv_usec) - static_cast<int32_t>(then.tv_usec);
    if (usec < 0) {
        usec += 1000000;
        seconds -= 1;
    }
    uint32_t ms = seconds * 1000u + static_cast<uint32_t>(usec / 1000);
    return static_cast<int32_t>(ms);
}

int TimeLib::getMS()
{
    timeval now;
    gettimeofday(&now, nullptr);
    timeval base;
    {
        std::lock_guard lock(startMutex);
        base = startTime;
    }
    return diffMS(now, base);
}

int TimeLib::getMS(const timeval& t)
{
    timeval now;
    gettimeofday(&now, nullptr);
    return diffMS(now, t);
}

void TimeLib::sleepMS(uint32_t ms)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

char* TimeLib::getTS(char* buf, size_t n)
{
    if (n == 0)
        return buf;
    timeval now;
    gettimeofday(&now, nullptr);
    time_t secs = now.tv_sec;
    tm local;
    localtime_r(&secs, &local);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(buf, n, "%s.%06ld", date, static_cast<long>(now.tv_usec));
    return buf;
}

char* TimeLib::getMeasTS(char* buf, size_t n)
{
    if (n == 0)
        return buf;
    time_t secs = time(nullptr);
    tm local;
    localtime_r(&secs, &local);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    snprintf(buf, n, "%s", text);
    return buf;
}
