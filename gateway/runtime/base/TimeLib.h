#pragma once
// Millisecond timing from the time of day, and time stamps.

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

class TimeLib {
public:
    /// Restarts the process-wide time base.
    static void setStartTime();
    /// Stores now into t.
    static void setStartTime(timeval& t);
    /// Milliseconds since the time base (wraps as a signed 32-bit number).
    static int getMS();
    /// Milliseconds since t.
    static int getMS(const timeval& t);
    /// Milliseconds from then to now, as getMS computes them.
    static int diffMS(const timeval& now, const timeval& then);
    /// Sleeps ms milliseconds; a signal ends the sleep early.
    static void sleepMS(uint32_t ms);
    /// "%Y-%m-%d %H:%M:%S.uuuuuu" local time, cut to n bytes with its NUL.
    static char* getTS(char* buf, size_t n);
    /// "%Y%m%d-%H%M%S" local time, cut to n bytes with its NUL.
    static char* getMeasTS(char* buf, size_t n);
};
