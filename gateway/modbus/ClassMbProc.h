#pragma once
// Modbus request processing: one request PDU against a register map, the reply
// written over it in the same buffer. No socket, port or state: any number of slave
// threads process at once, each in its own buffer.
//
// Function codes 1 to 6, 15 and 16 over the map; 65, the gateway's own tag-access
// function, over the whole tag database (the map plays no part in it). Exceptions:
// 1 illegal function, 2 illegal data address, 3 illegal data value, each with its
// reason in the PDU for the debug trace.
//
// Only the bytes that arrived are read and no reply is longer than Modbus::maxPdu:
// a request too short for the fields of its function, or whose counts disagree with
// its quantity or with the bytes that arrived, gets exception 3.
//
// Tag access rights: a master never writes a read-only (RO) tag; a write that would
// touch one is refused with exception 2 before anything is written.

#include "ClassModbus.h"
#include "ClassModbusMap.h"

class Dbase;

class MbProc {
public:
    static constexpr int illegalFunction = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    static constexpr int illegalAddress = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    static constexpr int illegalValue = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    /// Size of the tag record of function 65, after the function code.
    static constexpr int tagInfoSize = 126;

    /// Processes the request in pdu and leaves the reply there. Returns the reply's
    /// length minus 1 (the bytes after the function code); 0 means no reply: nothing
    /// arrived, the buffer is smaller than Modbus::maxPdu, or a function 65 read
    /// named no tag. The map is needed for the register functions only.
    static int processFrame(ModbusMap* map, Modbus::Pdu& pdu);
    /// Packs quantity bits of the COIL or STATUS table from address on into the PDU
    /// from byte 2 on; 0 when a STRICT map has no object at the first address.
    static int readBits(ModbusMap* map, ModbusMap::Rtype type, Modbus::Pdu& pdu, unsigned address,
                        unsigned quantity);

    // Sub-functions of function 65. Each sets len (the reply length minus 1) and
    // returns 0, or an exception code for a request it refuses (its reason in
    // pdu.reason).
    /// 0: a tag by name.
    static int findTag(Modbus::Pdu& pdu, int& len);
    /// 1: all elements of several tags, by handle.
    static int readTags(Modbus::Pdu& pdu, int& len);
    /// 2: elements of one tag, by handle.
    static int writeTag(Modbus::Pdu& pdu, int& len);
    /// 3: one step of a walk over all tags in name order.
    static int nextTag(Modbus::Pdu& pdu, int& len);
    /// The tag record at byte 1 (all zero without a tag); counts nothing. len = 126.
    static int getTagInfo(Modbus::Pdu& pdu, int& len, Dbase* tag);

private:
    /// Turns the request into exception code's reply; reason goes with it to the trace.
    static int exception(Modbus::Pdu& pdu, int code, const char* reason);
    static int readRegisters(ModbusMap& map, ModbusMap::Rtype type, Modbus::Pdu& pdu);
    static int writeCoils(ModbusMap& map, Modbus::Pdu& pdu);
    static int writeRegisters(ModbusMap& map, Modbus::Pdu& pdu);
    static int tagAccess(Modbus::Pdu& pdu);
};
