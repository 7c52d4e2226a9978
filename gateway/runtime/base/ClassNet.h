#pragma once
// Byte order of arrays of 32-bit integers and doubles, in place; lengths in bytes.
// The device is little-endian: these turn host order into network order and back.

#include <cstddef>
#include <cstdint>

class Net {
public:
    /// Swaps the two bytes of each of the len / 2 pairs.
    static void byteSwap(void* buf, size_t len);
    /// Reverses each 4-byte value: pairs swapped, then the halves of each group of 4.
    static void intSwap(void* buf, size_t len);
    /// Reverses each 8-byte value: intSwap, then the halves of each group of 8.
    static void doubleSwap(void* buf, size_t len);

    // Single values in the byte orders of the wire formats.
    static uint16_t readBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
    static uint32_t readBE32(const uint8_t* p)
    {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
    static uint16_t readLE16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
    static uint32_t readLE32(const uint8_t* p)
    {
        return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
    static void writeBE16(uint8_t* p, uint16_t v)
    {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    }
    static void writeBE32(uint8_t* p, uint32_t v)
    {
        p[0] = static_cast<uint8_t>(v >> 24);
        p[1] = static_cast<uint8_t>(v >> 16);
        p[2] = static_cast<uint8_t>(v >> 8);
        p[3] = static_cast<uint8_t>(v);
    }
    static void writeLE16(uint8_t* p, uint16_t v)
    {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
    static void writeLE32(uint8_t* p, uint32_t v)
    {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
};
