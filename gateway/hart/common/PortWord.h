#pragma once
// Port byte words: the 32-bit elements of the HART port queues, one byte each with
// marks for where it came from, the end of a frame and a parity error.
//
// Bytes received from the line carry no source mark (only the parity bit may be
// set). A word with the socket or serial tunnel mark is a tunnel word. End words
// carry no byte: 0x900 from the data link, 0xA00 from the socket tunnel, 0xC00
// from the serial tunnel.

#include <cstdint>

namespace portword {

inline constexpr uint32_t byteMask = 0xFF;
inline constexpr uint32_t fromMaster = 0x100;        // the gateway's HART master, through the data link
inline constexpr uint32_t fromSocketTunnel = 0x200;  // the PC through the socket tunnel
inline constexpr uint32_t fromSerialTunnel = 0x400;  // the PC through the serial tunnel
inline constexpr uint32_t tunnelMask = fromSocketTunnel | fromSerialTunnel;
inline constexpr uint32_t endOfFrame = 0x800;
inline constexpr uint32_t parityError = 0x10000;

inline constexpr uint32_t masterEnd = endOfFrame | fromMaster;
inline constexpr uint32_t socketTunnelEnd = endOfFrame | fromSocketTunnel;
inline constexpr uint32_t serialTunnelEnd = endOfFrame | fromSerialTunnel;

inline constexpr uint8_t byteOf(uint32_t word)
{
    return static_cast<uint8_t>(word & byteMask);
}
inline constexpr bool isTunnel(uint32_t word)
{
    return (word & tunnelMask) != 0;
}

}  // namespace portword

/// Undoes the driver's parity marking on a port read with input parity checking
/// and marking on: the driver delivers a data byte 0xFF as FF FF and a byte x
/// received with a parity error as FF 00 x. A 0xFF followed by any other byte y
/// gives y (the 0xFF is dropped). Feed the bytes as read; each call says whether a
/// data byte is complete.
class ParityUnmarker {
public:
    struct Result {
        bool ready = false;        // a data byte is complete
        uint8_t byte = 0;
        bool parityError = false;  // it was received with a parity error
    };

    Result feed(uint8_t b);
    /// Forgets a held 0xFF or marker (a new port, a read error).
    void reset() { state_ = PLAIN; }

private:
    enum State { PLAIN, HELD_FF, MARKED };
    State state_ = PLAIN;
};
