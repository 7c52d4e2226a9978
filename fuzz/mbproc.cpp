// Modbus request processing: one request PDU (function code first) against a
// register map, in a buffer of exactly the largest PDU so that the sanitizer sees
// any byte written past a reply. The first input byte picks the NORMAL map (even)
// or the STRICT one (odd); the rest is the PDU.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ClassMbProc.h"
#include "FuzzMaps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > Modbus::maxPdu)
        return 0;
    ModbusMap* map = fuzz::fuzzMap(data[0] & 1);
    std::vector<unsigned char> buffer(Modbus::maxPdu, 0xA5);
    std::memcpy(buffer.data(), data + 1, size - 1);
    Modbus::Pdu pdu{buffer.data(), static_cast<int>(size - 1), Modbus::maxPdu};
    const unsigned char function = size > 1 ? data[1] : 0;
    const int n = MbProc::processFrame(map, pdu);
    // A reply (function code and n bytes) always fits the largest PDU and answers
    // the request's function or gives its exception.
    if (n < 0 || n >= Modbus::maxPdu)
        std::abort();
    if (n > 0 && buffer[0] != function && buffer[0] != (function | 0x80))
        std::abort();
    return 0;
}
