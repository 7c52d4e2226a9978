#pragma once
// Diagnostic counters and time stamps kept in elements of integer tags (the HART
// tasks' statistics). Counters are read quietly and written as normal, counted
// writes, so their watchers wake; a null tag makes every call do nothing.

#include <sys/time.h>

#include <cstdint>

class Dbase;

class DiagLib {
public:
    /// Adds 1 to the element. A counter at its top wraps as a 32-bit word
    /// (2147483647 is followed by -2147483648, read as unsigned 0x80000000).
    static void incCount(Dbase* tag, int element);
    /// Writes value (as a 32-bit word) to the element; an unchanged value changes
    /// nothing.
    static void setCount(Dbase* tag, int element, uint32_t value);
    /// Writes the seconds (low 32 bits) to the element and the microseconds to the
    /// element after it; a null time means now.
    static void setTS(Dbase* tag, int element, const timeval* time);
};
