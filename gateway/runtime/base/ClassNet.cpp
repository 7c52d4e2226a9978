#include "ClassNet.h"

#include <cstring>
#include <utility>

void Net::byteSwap(void* buf, size_t len)
{
    auto* p = static_cast<uint8_t*>(buf);
    for (size_t i = 0; i + 1 < len; i += 2)
        std::swap(p[i], p[i + 1]);
}

void Net::intSwap(void* buf, size_t len)
{
    byteSwap(buf, len);
    auto* p = static_cast<uint8_t*>(buf);
    for (size_t i = 0; i + 3 < len; i += 4) {
        std::swap(p[i], p[i + 2]);
        std::swap(p[i + 1], p[i + 3]);
    }
}

void Net::doubleSwap(void* buf, size_t len)
{
    intSwap(buf, len);
    auto* p = static_cast<uint8_t*>(buf);
    for (size_t i = 0; i + 7 < len; i += 8) {
        uint8_t half[4];
        std::memcpy(half, p + i, 4);
        std::memmove(p + i, p + i + 4, 4);
        std::memcpy(p + i + 4, half, 4);
    }
}
