#include "ClassMbTcp.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "ClassMbProc.h"
#include "ClassModbus.h"
#include "ClassNet.h"
#include "CommsLib.h"

namespace {

constexpr int lengthOffset = 4;
constexpr int minLength = 2;    // unit identifier and function code
constexpr int maxLength = 255;  // unit identifier and the longest PDU the buffer takes

}  // namespace

static_assert(MbTcp::headerSize + maxLength - 1 <= MbTcp::bufferSize);
static_assert(MbTcp::bufferSize - MbTcp::headerSize >= Modbus::maxPdu);
static_assert(MbTcp::headerSize + maxLength - 1 <= MbTcp::inputSize, "the longest frame fits the input buffer");

MbTcp::MbTcp(int socket, ModbusMap* map, int requestLimitMs)
    : socket_(socket), requestLimitMs_(requestLimitMs), map_(map)
{
}

int MbTcp::pduLength(const unsigned char* header)
{
    const int length = Net::readBE16(header + lengthOffset);
    if (length < minLength || length > maxLength)
        return -1;
    return length - 1;
}

int MbTcp::receive(int ms)
{
    // What is left is at most the beginning of a frame: it moves to the front, and
    // the rest of its frame then fits behind it.
    if (inputStart_ > 0) {
        std::memmove(input_, input_ + inputStart_, static_cast<size_t>(buffered()));
        inputEnd_ -= inputStart_;
        inputStart_ = 0;
    }
    if (!inputSeen_) {
        pollfd p{socket_, POLLIN, 0};
        int rc;
        do {
            rc = poll(&p, 1, ms > 0 ? ms : -1);
        } while (rc < 0 && errno == EINTR && ms <= 0);
        if (rc <= 0)
            return rc == 0 ? 0 : -1;
    }
    inputSeen_ = false;
    const ssize_t got = read(socket_, input_ + inputEnd_, static_cast<size_t>(inputSize - inputEnd_));
    if (got <= 0)
        return -1;
    inputEnd_ += static_cast<int>(got);
    return 1;
}

int MbTcp::readFrame(int timeoutMs)
{
    frameLength_ = 0;
    frameTooSlow_ = false;
    // The header: its first byte within timeoutMs, each further one within
    // interByteMs of the one before.
    while (buffered() < headerSize)
        if (receive(buffered() == 0 ? timeoutMs : interByteMs) <= 0)
            return -1;
    const int pdu = pduLength(input_ + inputStart_);
    if (pdu < 0)
        return -1;
    const int length = headerSize + pdu;
    // The clock is read only for a frame that did not come whole. The steady clock:
    // a clock set by the time client must neither cut a frame short nor stretch the
    // limit.
    if (buffered() < length) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(requestLimitMs_);
        while (buffered() < length) {
            int left = 0;
            if (requestLimitMs_ > 0) {
                left = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
                if (left <= 0) {
                    frameTooSlow_ = true;
                    return -1;
                }
            }
            const int received = receive(left);
            if (received <= 0) {
                frameTooSlow_ = received == 0;
                return -1;
            }
        }
    }
    std::memcpy(buffer_, input_ + inputStart_, static_cast<size_t>(length));
    inputStart_ += length;
    frameLength_ = length;
    return frameLength_;
}

int MbTcp::processFrame()
{
    exceptionReason_ = nullptr;
    if (frameLength_ <= headerSize) {
        frameLength_ = 0;
        return 0;
    }
    Modbus::Pdu pdu{buffer_ + headerSize, frameLength_ - headerSize, bufferSize - headerSize};
    const int n = MbProc::processFrame(map_, pdu);
    exceptionReason_ = pdu.reason;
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
