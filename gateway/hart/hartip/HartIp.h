#pragma once
// HART-IP messages as the gateway's HART-IP server reads and answers them, free of
// sockets and tags. A message is an 8-byte header and a body:
//
//   0 version   1 message type   2 message id   3 status
//   4-5 sequence number          6-7 byte count (the whole message, header included)
//
// all big-endian. A token-passing PDU (id 3) carries one HART frame from byte 8 on:
// delimiter, address (1 byte, or 5 with the delimiter's 0x80), command, byte count,
// data and a check byte. Its reply is written over it in place.
//
// Bounds: a message never exceeds the 512-byte buffer; a PDU is read only as far as
// the message holds it, and a reply is never built past the buffer.

#include <cstdint>

namespace hartip {

inline constexpr int bufferSize = 512;
inline constexpr int headerSize = 8;

enum MessageType : uint8_t { REQUEST = 0, RESPONSE = 1, PUBLISH = 2, NAK = 15 };
enum MessageId : uint8_t { SESSION_INITIATE = 0, SESSION_CLOSE = 1, KEEP_ALIVE = 2, TOKEN_PASSING_PDU = 3 };
/// Status of a session-initiate response.
enum InitiateStatus : uint8_t { SUCCESS = 0, TOO_FEW_DATA_BYTES = 5, ALL_SESSIONS_IN_USE = 15 };

/// HART response codes the server gives itself.
enum ResponseCode : uint8_t {
    RC_SUCCESS = 0,
    RC_INVALID_SELECTION = 2,
    RC_TOO_FEW_DATA_BYTES = 5,
    RC_DR_INITIATED = 33,
    RC_DR_RUNNING = 34,
    RC_DR_DEAD = 35,
    RC_DR_CONFLICT = 36,
    RC_NOT_IMPLEMENTED = 64,
};

inline uint16_t readBE16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void writeBE16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline uint32_t readBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline void writeBE32(uint8_t* p, uint32_t v)
{
    writeBE16(p, v >> 16);
    writeBE16(p + 2, v & 0xFFFF);
}

/// The longest session inactivity time the server takes, in ms: a client that asks
/// for none (0) or for more is given this one, so that an idle session cannot hold
/// the server for ever.
inline constexpr uint32_t maxInactivityMs = 300000;
/// The inactivity time taken for the one a session initiate asks for.
inline uint32_t takenInactivityMs(uint32_t asked)
{
    return asked == 0 || asked > maxInactivityMs ? maxInactivityMs : asked;
}

/// The byte count of a header.
inline int byteCount(const uint8_t* msg)
{
    return readBE16(msg + 6);
}

/// Whether the n bytes at msg begin with a whole session-initiate request that
/// opens a session (longer than 12 bytes, within the buffer).
bool isWholeInitiate(const uint8_t* msg, int n);

/// The HART frame of a token-passing PDU.
struct Pdu {
    bool longFrame = false;
    int countAt = 0;   // position of the frame's byte count in the message (11 or 15)
    uint8_t command = 0;
    int dataLength = 0;
    /// The frame holds its byte count, data and check byte within the message.
    bool complete = false;
    int dataAt() const { return countAt + 1; }
};

/// Reads the frame of a PDU of len bytes. False when the message does not reach
/// the frame's byte count: nothing can be answered.
bool parsePdu(const uint8_t* msg, int len, Pdu& pdu);

/// Completes a reply in place: the response delimiter, response code and device
/// status, dataLength data bytes already at dataAt() + 2, the byte count, the check
/// byte, and the header's type and byte count. Returns the message length.
int finishReply(uint8_t* msg, const Pdu& pdu, uint8_t code, uint8_t deviceStatus, int dataLength);

/// The data of the commands answered from built-in values.
inline constexpr int command0Length = 22;
void command0Data(uint8_t* out);
inline constexpr int command48Length = 25;
void command48Data(uint8_t* out);

/// Command 74, read I/O system capabilities.
inline constexpr int command74Length = 8;
void command74Data(uint8_t* out, int devicesDetected, uint8_t masterMode);

/// Command 84, read sub-device identity summary.
struct SubDevice {
    uint16_t manufacturer = 0x00F9;
    uint16_t deviceType = 0xF982;
    uint32_t deviceId = 0x010203;
    uint8_t universalRevision = 7;
    uint8_t longTag[32] = {};
    uint8_t deviceRevision = 1;
    uint8_t profile = 4;
    uint16_t distributor = 0x00F9;
};
inline constexpr int command84Length = 48;
void command84Data(uint8_t* out, uint16_t index, const SubDevice& d);

}  // namespace hartip
