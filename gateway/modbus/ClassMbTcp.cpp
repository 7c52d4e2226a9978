#include "ClassMbTcp.h"

#include <chrono>

#include "ClassMbProc.h"
#include "ClassModbus.h"
#include "ClassNet.h"
#include "CommsLib.h"

namespace {

constexpr int lengthOffset = 4;
constexpr int minLength = 2;    // unit identifier and function code
constexpr int maxLength = 255;  // unit identifier and the longest PDU the buffer takes

// Reads n bytes that must all arrive before the deadline; the count read, or -1 on
// an error or end of input. The steady clock: a clock set by the time client must
// neither cut a frame short nor stretch the limit.
int readWithin(int fd, unsigned char* buf, int n, int timeoutMs)
{
    if (timeoutMs <= 0)
        return CommsLib::readBytes(fd, buf, n, 0, 0);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int got = 0;
    while (got < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        // What is there now, then at most 1 ms for more: each round waits again
        // only for the time that is left.
        const int r = CommsLib::readBytes(fd, buf + got, n - got, static_cast<int>(left), 1);
        if (r < 0)
            return -1;
        got += r;
    }
    return got;
}

}  // namespace

static_assert(MbTcp::headerSize + maxLength - 1 <= MbTcp::bufferSize);
static_assert(MbTcp::bufferSize - MbTcp::headerSize >= Modbus::maxPdu);

MbTcp::MbTcp(int socket, ModbusMap* map) : socket_(socket), map_(map)
{
}

int MbTcp::pduLength(const unsigned char* header)
{
    const int length = Net::readBE16(header + lengthOffset);
    if (length < minLength || length > maxLength)
        return -1;
    return length - 1;
}

int MbTcp::readFrame(int timeoutMs)
{
    frameLength_ = 0;
    if (CommsLib::readBytes(socket_, buffer_, headerSize, timeoutMs, interByteMs) != headerSize)
        return -1;
    const int pdu = pduLength(buffer_);
    if (pdu < 0)
        return -1;
    if (readWithin(socket_, buffer_ + headerSize, pdu, timeoutMs) != pdu)
        return -1;
    frameLength_ = headerSize + pdu;
    return frameLength_;
}

int MbTcp::processFrame()
{
    if (frameLength_ <= headerSize) {
        frameLength_ = 0;
        return 0;
    }
    Modbus::Pdu pdu{buffer_ + headerSize, frameLength_ - headerSize, bufferSize - headerSize};
    const int n = MbProc::processFrame(map_, pdu);
    if (n <= 0 || headerSize + n + 1 > bufferSize) {
        frameLength_ = 0;
        return 0;
    }
    frameLength_ = headerSize + n + 1;
    // Unit identifier and the reply PDU.
    Net::writeBE16(buffer_ + lengthOffset, static_cast<uint16_t>(n + 2));
    return n;
}

int MbTcp::writeFrame()
{
    if (frameLength_ == 0)
        return 0;
    const int written = CommsLib::writeBytes(socket_, buffer_, frameLength_, writePauseMs);
    return written < frameLength_ ? -1 : written;
}
