#pragma once
// The frames of the HART master driver, free of queues and tags: the request it
// sends and the checks a slave reply must pass before its data are decoded.
//
// Request: preambles 0xFF, delimiter 0x02 (short address) or 0x82 (long address),
// the address (1 or 5 bytes, the first carrying the master bit 0x80 and never the
// burst bit 0x40), command, byte count, data, and a checksum that makes the XOR of
// every byte from the delimiter on 0. No expansion bytes are sent.
//
// Reply: the data link hands it over from its delimiter (possibly after preambles)
// with the checksum already verified; the driver takes 0x06 (short) and 0x86 (long)
// replies only, to its own address and command.

#include <cstdint>

namespace hartframe {

inline constexpr uint8_t shortRequest = 0x02;
inline constexpr uint8_t longRequest = 0x82;
inline constexpr uint8_t shortReply = 0x06;
inline constexpr uint8_t longReply = 0x86;
inline constexpr uint8_t masterBit = 0x80;
inline constexpr uint8_t burstBit = 0x40;
inline constexpr uint8_t pollingMask = 0x3F;

/// Preambles a device asks for when its identity is not known.
inline constexpr int defaultDevicePreambles = 20;
/// Fewest preambles ever sent.
inline constexpr int minPreambles = 5;

/// The preambles of a request: the device's count, at least 5; a device that asks
/// for fewer than 20 gets the additional ones on top; never more than maxPreambles.
int preambleCount(int devicePreambles, unsigned additional, int maxPreambles);

struct Address {
    bool isLong = false;
    uint8_t bytes[5] = {};  // short: bytes[0] only
    int size() const { return isLong ? 5 : 1; }
};

/// Bytes of a request besides its preambles and data.
inline constexpr int requestOverhead(bool isLong)
{
    return 1 + (isLong ? 5 : 1) + 1 + 1 + 1;
}

/// Writes the whole request into out (room bytes); its length, or -1 when it does
/// not fit (n above 255 or the frame above room).
int encodeRequest(uint8_t* out, int room, int preambles, const Address& address, uint8_t command,
                  const uint8_t* data, int n);

/// What a reply must match.
struct Expected {
    int pollingAddress = -1;     // for a short reply
    const uint8_t* longAddress = nullptr;  // for a long reply: the 5 bytes sent
    uint8_t command = 0;
};

enum class ReplyCheck {
    ACCEPTED,
    DELIMITER,      // not a slave reply with short or long address
    TOO_SHORT,      // ends before its header and checksum
    SHORT_ADDRESS,
    LONG_ADDRESS,
    COMMAND,        // the address matched, the command did not
};

/// Checks a reply from its delimiter to its checksum (length bytes). headerLength
/// gets the bytes before the data (delimiter to byte count) once the delimiter is
/// known, received the command byte once the address matched.
ReplyCheck checkReply(const uint8_t* frame, int length, const Expected& expected, int& headerLength,
                      uint8_t& received);

}  // namespace hartframe
