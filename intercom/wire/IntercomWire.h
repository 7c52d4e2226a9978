#pragma once
// The intercom wire format, written once for both ends: the gateway's server, the PC
// tag client and the tests' protocol client. Layout only (frame header, message
// codes, body offsets, the tag descriptor, the limits of its one-byte fields); no
// code, so that a PC program includes it without linking anything of the gateway.
//
// Request frame: marker DE AD BE EF, body length (16 bits, big-endian), body. Reply
// frame: body length and body. Body byte 0 is the message code; a failed request is
// answered with the single byte (code & 0x7F) | 0x80. Every number is big-endian,
// except the tag id and the last six fields of the tag descriptor (little-endian).
//   1 list all     [1]                                -> [1][count][flag][descriptors]
//   2 look up      [2][count][names, each NUL-ended]  -> [2][count][descriptors]
//   3 read values  [3][count][tag id (4), element]    -> [3][count][per tag: status, values]
//   4 write values [4][first][count][tag id (4)][values] -> [4]

#include <cstddef>
#include <cstdint>

namespace intercom {

inline constexpr uint32_t frameMarker = 0xDEADBEEF;
inline constexpr size_t markerBytes = 4;
inline constexpr size_t lengthBytes = 2;
/// Bytes ahead of a request body: the marker and the length.
inline constexpr size_t requestHeaderBytes = markerBytes + lengthBytes;
/// A body length travels in 16 bits.
inline constexpr size_t maxBody = 0xFFFF;

enum Code : uint8_t { LIST_ALL = 1, LOOK_UP = 2, READ_VALUES = 3, WRITE_VALUES = 4 };
/// Bit 7 of a reply's code byte: the request failed.
inline constexpr uint8_t failureBit = 0x80;

/// The failure reply byte of a request code.
constexpr uint8_t failureCode(uint8_t code)
{
    return static_cast<uint8_t>((code & 0x7F) | failureBit);
}
static_assert(failureCode(READ_VALUES) == 0x83 && failureCode(0x85) == 0x85 && failureCode(0) == 0x80);

/// Element byte of a read record that asks for every element.
inline constexpr uint8_t allElements = 0xFF;
/// Last-block flag of a list-all reply.
inline constexpr uint8_t walkGoesOn = 0x00;
inline constexpr uint8_t walkEnded = 0xFF;

/// Where the fields of the request and reply bodies lie.
namespace body {
inline constexpr size_t code = 0;
inline constexpr size_t count = 1;            // messages 1 to 3, 16 bits
inline constexpr size_t listFlag = 3;         // list-all reply
inline constexpr size_t listTags = 4;         // first descriptor of a list-all reply
inline constexpr size_t lookUpNames = 3;      // first name of a look-up request
inline constexpr size_t countedData = 3;      // descriptors, records or values behind code and count
inline constexpr size_t readRecordBytes = 5;  // tag id (4) and element (1)
inline constexpr size_t writeFirst = 1;
inline constexpr size_t writeCount = 2;
inline constexpr size_t writeTagId = 3;
inline constexpr size_t writeValues = 7;
static_assert(count == code + 1 && listFlag == count + 2 && listTags == listFlag + 1);
static_assert(lookUpNames == count + 2 && countedData == count + 2);
static_assert(writeCount == writeFirst + 1 && writeTagId == writeCount + 1 && writeValues == writeTagId + 4);
}  // namespace body

/// The tag descriptor: 125 packed bytes.
namespace descriptor {
inline constexpr size_t tagId = 0;           // 4, little-endian
inline constexpr size_t name = 4;            // 32, NUL-padded, no NUL when full
inline constexpr size_t nameBytes = 32;
inline constexpr size_t description = 36;    // 64, the same
inline constexpr size_t descriptionBytes = 64;
inline constexpr size_t type = 100;          // 1
inline constexpr size_t size = 101;          // 1: bytes of one element on the wire
inline constexpr size_t elements = 102;      // 1: elements on the wire
inline constexpr size_t attributes = 103;    // 2, little-endian
inline constexpr size_t groups = 105;        // 4, little-endian
inline constexpr size_t lastReadTime = 109;  // 4, little-endian
inline constexpr size_t lastWriteTime = 113; // 4, little-endian
inline constexpr size_t readCounter = 117;   // 4, little-endian
inline constexpr size_t writeCounter = 121;  // 4, little-endian
inline constexpr size_t bytes = 125;

static_assert(name == tagId + 4 && description == name + nameBytes && type == description + descriptionBytes);
static_assert(size == type + 1 && elements == size + 1 && attributes == elements + 1);
static_assert(groups == attributes + 2 && lastReadTime == groups + 4 && lastWriteTime == lastReadTime + 4);
static_assert(readCounter == lastWriteTime + 4 && writeCounter == readCounter + 4 && bytes == writeCounter + 4);
static_assert(bytes == 125);

/// The size and element count each travel in one byte: a tag with more elements,
/// or a string tag with a longer size, is announced with 255 and carries that
/// many on the wire, so that a reply never holds more than its descriptor says.
inline constexpr int maxWireElements = 0xFF;
inline constexpr int maxWireSize = 0xFF;
}  // namespace descriptor

}  // namespace intercom
