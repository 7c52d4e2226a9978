#pragma once
// The intercom tag-access protocol, server side: a PC program lists the gateway's
// tags, looks them up by name, reads and writes their values over one TCP
// connection in strict lock step.
//
// The frames, messages and the tag descriptor are laid out in IntercomWire.h, which
// the PC clients share.
//
// Everything here works on byte buffers only (no socket), so that every request a
// peer can send can be fed to it directly. The handlers look tags up and read and
// write them through the tag database; nothing else is touched.

#include <cstddef>
#include <cstdint>
#include <string>

#include "IntercomWire.h"

class Dbase;

namespace intercom {

/// Receive and send buffer of a connection: two length bytes and up to 65,536 body
/// bytes. A body length travels in 16 bits, so a body is at most 65,535 bytes.
inline constexpr size_t bufferSize = 0x10002;
static_assert(bufferSize == lengthBytes + maxBody + 1);

/// A full list-all reply: frame position 6 plus 524 descriptors leaves no room for
/// another one in the send buffer.
inline constexpr size_t listAllPerReply = (bufferSize - lengthBytes - body::listTags) / descriptor::bytes;
static_assert(listAllPerReply == 524);
/// A look-up reply keeps one descriptor's room free: 523 descriptors at most.
inline constexpr size_t lookUpPerReply = (bufferSize - descriptor::bytes - lengthBytes - body::countedData) /
                                         descriptor::bytes;
static_assert(lookUpPerReply == 523);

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
