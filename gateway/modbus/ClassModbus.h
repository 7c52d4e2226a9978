#pragma once
// Modbus protocol data units and the byte-order permutations of register images.

#include <cstdint>

// Function codes the slaves serve.
inline constexpr int MODBUS_FC_READ_COILS = 0x01;
inline constexpr int MODBUS_FC_READ_DISCRETE_INPUTS = 0x02;
inline constexpr int MODBUS_FC_READ_HOLDING_REGISTERS = 0x03;
inline constexpr int MODBUS_FC_READ_INPUT_REGISTERS = 0x04;
inline constexpr int MODBUS_FC_WRITE_SINGLE_COIL = 0x05;
inline constexpr int MODBUS_FC_WRITE_SINGLE_REGISTER = 0x06;
inline constexpr int MODBUS_FC_WRITE_MULTIPLE_COILS = 0x0F;
inline constexpr int MODBUS_FC_WRITE_MULTIPLE_REGISTERS = 0x10;
/// The gateway's own function: access to the whole tag database.
inline constexpr int MODBUS_FC_TAG_ACCESS = 0x41;
/// Set in the function code of an exception reply.
inline constexpr int MODBUS_EXCEPTION_FLAG = 0x80;

// Exception codes.
inline constexpr int MODBUS_EXCEPTION_ILLEGAL_FUNCTION = 1;
inline constexpr int MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS = 2;
inline constexpr int MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE = 3;

// Limits of the register functions. The slave holds the multiple writes to the
// read limits too: a longer write would not fit a request in any case.
inline constexpr unsigned MODBUS_MAX_READ_BITS = 2000;
inline constexpr unsigned MODBUS_MAX_READ_REGISTERS = 125;
/// The value of a single coil write that sets the coil; 0 clears it.
inline constexpr unsigned MODBUS_COIL_ON = 0xFF00;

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
        /// Why the reply is an exception, for the debug trace; null for a reply that
        /// is not one. A text that lives for ever.
        const char* reason = nullptr;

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
