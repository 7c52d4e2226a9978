#include "HartDriverFrame.h"

#include <algorithm>
#include <cstring>

namespace hartframe {

int preambleCount(int devicePreambles, unsigned additional, int maxPreambles)
{
    long long p = std::max(devicePreambles, minPreambles);
    if (p < defaultDevicePreambles)
        p += additional;
    return static_cast<int>(std::clamp<long long>(p, 0, std::max(maxPreambles, 0)));
}

int encodeRequest(uint8_t* out, int room, int preambles, const Address& address, uint8_t command,
                  const uint8_t* data, int n)
{
    if (n < 0 || n > 255 || preambles < 0)
        return -1;
    const int length = preambles + requestOverhead(address.isLong) + n;
    if (length > room)
        return -1;
    std::memset(out, 0xFF, static_cast<size_t>(preambles));
    uint8_t* frame = out + preambles;
    int at = 0;
    frame[at++] = address.isLong ? longRequest : shortRequest;
    for (int i = 0; i < address.size(); ++i)
        frame[at++] = address.bytes[i];
    frame[at++] = command;
    frame[at++] = static_cast<uint8_t>(n);
    if (n > 0)
        std::memcpy(frame + at, data, static_cast<size_t>(n));
    at += n;
    uint8_t sum = 0;
    for (int i = 0; i < at; ++i)
        sum ^= frame[i];
    frame[at++] = sum;
    return preambles + at;
}

ReplyCheck checkReply(const uint8_t* frame, int length, const Expected& expected, int& headerLength,
                      uint8_t& received)
{
    if (length < 1 || (frame[0] != shortReply && frame[0] != longReply))
        return ReplyCheck::DELIMITER;
    const bool isLong = frame[0] == longReply;
    // The expansion bytes (bits 5 and 6 of the delimiter) sit between the address
    // and the command.
    headerLength = (isLong ? 8 : 4) + ((frame[0] >> 5) & 3);
    if (length < headerLength + 1)
        return ReplyCheck::TOO_SHORT;
    if (isLong) {
        uint8_t address[5];
        std::memcpy(address, frame + 1, 5);
        address[0] &= static_cast<uint8_t>(~burstBit);
        if (std::memcmp(address, expected.longAddress, 5) != 0)
            return ReplyCheck::LONG_ADDRESS;
    } else if ((frame[1] & pollingMask) != expected.pollingAddress) {
        return ReplyCheck::SHORT_ADDRESS;
    }
    received = frame[headerLength - 2];
    return received == expected.command ? ReplyCheck::ACCEPTED : ReplyCheck::COMMAND;
}

}  // namespace hartframe
