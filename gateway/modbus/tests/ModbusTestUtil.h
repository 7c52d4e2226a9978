#pragma once
// Helpers of the Modbus tests: hex texts of frames, unique object names, and request
// processing in a buffer of exactly the largest PDU, so that AddressSanitizer sees any
// byte written beyond a reply.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ClassMbProc.h"

namespace mbtest {

using Bytes = std::vector<uint8_t>;

/// "03 00 0a" to bytes; blanks are optional.
inline Bytes hex(const std::string& text)
{
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

/// Bytes to "03 00 0a".
inline std::string hexText(const Bytes& bytes)
{
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        if (!out.empty())
            out += ' ';
        out += buf;
    }
    return out;
}

/// A name no other test of the process uses: the test's name, base and a counter.
inline std::string uniqueName(const std::string& base)
{
    static int counter = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("MBT") + (info ? info->name() : "x") + std::to_string(++counter) + ":" + base;
}

/// Processes request (at most Modbus::maxPdu bytes) in a buffer of exactly
/// Modbus::maxPdu bytes whose unused bytes hold fill; the reply, or nothing when
/// processing gives no reply.
inline Bytes process(ModbusMap* map, const Bytes& request, uint8_t fill = 0xA5)
{
    std::vector<unsigned char> buffer(Modbus::maxPdu, fill);
    std::copy(request.begin(), request.end(), buffer.begin());
    Modbus::Pdu pdu{buffer.data(), static_cast<int>(request.size()), Modbus::maxPdu};
    const int n = MbProc::processFrame(map, pdu);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, Modbus::maxPdu);
    const bool exception = n > 0 && (buffer[0] & MODBUS_EXCEPTION_FLAG) != 0;
    EXPECT_EQ(pdu.reason != nullptr, exception) << "an exception reply, and only one, carries its reason";
    if (n <= 0)
        return {};
    return Bytes(buffer.begin(), buffer.begin() + n + 1);
}

inline std::string processText(ModbusMap* map, const std::string& request)
{
    return hexText(process(map, hex(request)));
}

}  // namespace mbtest
