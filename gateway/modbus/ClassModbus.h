#pragma once
// Modbus protocol data units and the byte-order permutations of register images.

#include <cstdint>

class Modbus {
public:
    /// The largest PDU, function code included: 256 bytes of an RTU frame less the
    /// address and the CRC. No reply is ever longer.
    static constexpr int maxPdu = 253;

    /// A request PDU in a framing object's buffer; the reply is written over it.
    struct Pdu {
        unsigned char* data;  ///< function code at data[0]
        int length;           ///< bytes of the request that arrived, function code included
        int capacity;         ///< bytes the buffer holds from data[0] on; at least maxPdu

        unsigned char& operator[](int i) { return data[i]; }
        const unsigned char& operator[](int i) const { return data[i]; }
    };

    // Request fields, big-endian; the caller has checked that they arrived.
    /// Bytes 1-2.
    static unsigned getRegisterAddr(const Pdu& pdu);
    /// Bytes 3-4: the quantity, or the value of a single write.
    static unsigned getRegisterCount(const Pdu& pdu);
    /// Byte 5.
    static unsigned getbyteCount(const Pdu& pdu);

    // In-place permutations of n bytes; a negative n changes nothing.
    /// Exchanges the bytes of each of the n / 2 pairs.
    static void byteSwap(void* p, int n);
    /// Exchanges the 2-byte halves of each of the n / 4 groups of 4 bytes.
    static void wordSwap(void* p, int n);
    /// Exchanges the 4-byte halves of each of the n / 8 groups of 8 bytes.
    static void longSwap(void* p, int n);
    /// byteSwap, wordSwap: reverses each group of 4 (and, for n = 2, the pair).
    static void intSwap(void* p, int n);
    /// byteSwap, wordSwap, longSwap: reverses each group of 8.
    static void doubleSwap(void* p, int n);
};
