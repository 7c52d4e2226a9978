#pragma once
// The intercom tag-access protocol, server side: a PC program lists the gateway's
// tags, looks them up by name, reads and writes their values over one TCP
// connection in strict lock step.
//
// Request frame: marker DE AD BE EF, body length (16 bits, big-endian), body. Reply
// frame: body length and body. Body byte 0 is the message code; a failed request is
// answered with the single byte (code & 0x7F) | 0x80. Every number is big-endian,
// except the tag id and the last six fields of the tag descriptor, which the PC
// clients decode little-endian.
//
// Everything here works on byte buffers only (no socket), so that every request a
// peer can send can be fed to it directly. The handlers look tags up and read and
// write them through the tag database; nothing else is touched.

#include <cstddef>
#include <cstdint>
#include <string>

class Dbase;

namespace intercom {

inline constexpr uint32_t frameMarker = 0xDEADBEEF;
inline constexpr size_t markerBytes = 4;
inline constexpr size_t lengthBytes = 2;
/// Receive and send buffer of a connection: two length bytes and up to 65,536 body
/// bytes. A body length travels in 16 bits, so a body is at most 65,535 bytes.
inline constexpr size_t bufferSize = 0x10002;
inline constexpr size_t maxBody = 0xFFFF;

enum Code : uint8_t { LIST_ALL = 1, LOOK_UP = 2, READ_VALUES = 3, WRITE_VALUES = 4 };

/// Element byte of a read record that asks for every element.
inline constexpr uint8_t allElements = 0xFF;
/// Last-block flag of a list-all reply.
inline constexpr uint8_t walkGoesOn = 0x00;
inline constexpr uint8_t walkEnded = 0xFF;

/// Body layouts: where the fields of the requests and replies lie.
namespace body {
inline constexpr size_t code = 0;
inline constexpr size_t count = 1;          // messages 1 to 3, 16 bits
inline constexpr size_t listFlag = 3;       // list-all reply
inline constexpr size_t listTags = 4;       // first descriptor of a list-all reply
inline constexpr size_t lookUpNames = 3;    // first name of a look-up request
inline constexpr size_t countedData = 3;    // descriptors or values behind code and count
inline constexpr size_t readRecordBytes = 5;  // tag id (4) and element (1)
inline constexpr size_t writeFirst = 1;
inline constexpr size_t writeCount = 2;
inline constexpr size_t writeTagId = 3;
inline constexpr size_t writeValues = 7;
}  // namespace body

/// The tag descriptor: 125 packed bytes.
namespace descriptor {
inline constexpr size_t tagId = 0;           // 4, little-endian
inline constexpr size_t name = 4;            // 32, NUL-padded, no NUL when full
inline constexpr size_t nameBytes = 32;
inline constexpr size_t description = 36;    // 64, the same
inline constexpr size_t descriptionBytes = 64;
inline constexpr size_t type = 100;          // 1
inline constexpr size_t size = 101;          // 1: low 8 bits of the element size
inline constexpr size_t elements = 102;      // 1: low 8 bits of the element count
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
}  // namespace descriptor

/// A full list-all reply: frame position 6 plus 524 descriptors leaves no room for
/// another one in the send buffer.
inline constexpr size_t listAllPerReply = (bufferSize - lengthBytes - body::listTags) / descriptor::bytes;
static_assert(listAllPerReply == 524);
/// A look-up reply keeps one descriptor's room free: 523 descriptors at most.
inline constexpr size_t lookUpPerReply = (bufferSize - descriptor::bytes - lengthBytes - body::countedData) /
                                         descriptor::bytes;
static_assert(lookUpPerReply == 523);

/// The failure reply byte of a request code.
constexpr uint8_t failureCode(uint8_t code)
{
    return static_cast<uint8_t>((code & 0x7F) | 0x80);
}

/// Whether the 4 bytes at p are the frame marker.
bool isFrameMarker(const uint8_t* p);
/// The body length of the 2 bytes at p.
uint16_t bodyLength(const uint8_t* p);

/// Writes the 125-byte descriptor of tag to out; returns 125.
size_t serializeDbase(const Dbase& tag, uint8_t* out);

/// Answers one request body of length bytes (0 to 65,535): writes the reply frame
/// (length and body) into frame, room bytes (bufferSize or more; 0 is returned
/// with less), and returns the frame's length. cursor is the connection's list-all
/// cursor, 0 before its first walk.
size_t handleRequest(const uint8_t* request, size_t length, uint8_t* frame, size_t room, uint32_t& cursor);

/// The debug dump of a frame: prefix, then every byte as two lower-case hex digits
/// and a blank.
std::string dumpFrame(const char* prefix, const uint8_t* frame, size_t length);

}  // namespace intercom
