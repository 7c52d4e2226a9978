#include "HartLib.h"

#include <cerrno>
#include <ctime>

#include "HartLink.h"

HartLib::MsgState HartLib::getFrameState(MsgState state, unsigned char byte, int& index, int& due, int& addressIndex,
                                         int& countIndex, bool& addressFlag)
{
    switch (state) {
    case IDLE:
        if (byte != 0xFF)
            return IDLE;
        ++index;
        return PREAMBLE;
    case PREAMBLE:
        ++index;
        if (byte == 0xFF)
            return PREAMBLE;
        if (index > 1 && hartlink::isAcceptedDelimiter(byte)) {
            due = 0;
            addressIndex = index;
            countIndex = index + ((byte & 0x80) ? 6 : 2) + ((byte & 0x60) >> 5);
            return COLLECTING;
        }
        index = due = addressIndex = countIndex = 0;
        return IDLE;
    case COLLECTING: {
        MsgState next = COLLECTING;
        if (index == addressIndex)
            addressFlag = true;
        if (index == countIndex) {
            due = byte + 1;
        } else if (index > countIndex) {
            if (--due <= 0)
                next = COMPLETE;
        }
        ++index;
        return next;
    }
    case COMPLETE:
    default:
        return state;
    }
}

void HartLib::waitForTx(const timeval& start, int count, double msPerByte)
{
    const long long ms = static_cast<long long>(count * msPerByte);
    timespec until{};
    until.tv_sec = start.tv_sec + static_cast<time_t>(ms / 1000);
    long long ns = static_cast<long long>(start.tv_usec) * 1000 + (ms % 1000) * 1000000;
    until.tv_sec += static_cast<time_t>(ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}
