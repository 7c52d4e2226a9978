#include "DiagLib.h"

#include <climits>

#include "ClassDbase.h"

void DiagLib::incCount(Dbase* tag, int element)
{
    if (tag == nullptr)
        return;
    int count = 0;
    tag->readValue(count, element, true);
    tag->writeValue(static_cast<int>(static_cast<uint32_t>(count) + 1u), element, false, false);
}

void DiagLib::setCount(Dbase* tag, int element, uint32_t value)
{
    if (tag == nullptr)
        return;
    tag->writeValue(static_cast<int>(value), element, false, false);
}

void DiagLib::setTS(Dbase* tag, int element, const timeval* time)
{
    if (tag == nullptr)
        return;
    timeval now{};
    if (time == nullptr) {
        gettimeofday(&now, nullptr);
        time = &now;
    }
    tag->writeValue(static_cast<int>(static_cast<uint32_t>(time->tv_sec)), element, false, false);
    if (element < INT_MAX)
        tag->writeValue(static_cast<int>(time->tv_usec), element + 1, false, false);
}
