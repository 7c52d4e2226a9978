#include "ClassModbus.h"

#include <utility>

unsigned Modbus::getRegisterAddr(const Pdu& pdu)
{
    return static_cast<unsigned>(pdu[1]) << 8 | pdu[2];
}

unsigned Modbus::getRegisterCount(const Pdu& pdu)
{
    return static_cast<unsigned>(pdu[3]) << 8 | pdu[4];
}

unsigned Modbus::getbyteCount(const Pdu& pdu)
{
    return pdu[5];
}

namespace {

// Exchanges the two halves of every group of 2 * half bytes among the first n.
void swapHalves(void* p, int n, int half)
{
    auto* b = static_cast<unsigned char*>(p);
    for (int g = 0; g + 2 * half <= n; g += 2 * half)
        for (int k = 0; k < half; ++k)
            std::swap(b[g + k], b[g + half + k]);
}

}  // namespace

void Modbus::byteSwap(void* p, int n)
{
    swapHalves(p, n, 1);
}

void Modbus::wordSwap(void* p, int n)
{
    swapHalves(p, n, 2);
}

void Modbus::longSwap(void* p, int n)
{
    swapHalves(p, n, 4);
}

void Modbus::intSwap(void* p, int n)
{
    byteSwap(p, n);
    wordSwap(p, n);
}

void Modbus::doubleSwap(void* p, int n)
{
    byteSwap(p, n);
    wordSwap(p, n);
    longSwap(p, n);
}
