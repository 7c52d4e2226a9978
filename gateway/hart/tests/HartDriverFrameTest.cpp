// The master driver's frames as bytes: the requests it builds and the replies it
// takes or refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HartDriverFrame.h"
#include "SerialPeer.h"

namespace {

using testsupport::hex;

std::string bytes(const uint8_t* b, int n)
{
    return std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(n > 0 ? n : 0));
}

hartframe::Address shortAddress(uint8_t b)
{
    hartframe::Address a;
    a.bytes[0] = b;
    return a;
}

hartframe::Address longAddress(std::vector<uint8_t> b)
{
    hartframe::Address a;
    a.isLong = true;
    std::copy(b.begin(), b.end(), a.bytes);
    return a;
}

TEST(HartDriverFrame, PreambleCount)
{
    struct Case {
        int device;
        unsigned additional;
        int max;
        int expected;
    };
    for (const Case& c : {Case{5, 2, 1000, 7}, Case{2, 0, 1000, 5}, Case{2, 3, 1000, 8}, Case{25, 2, 1000, 25},
                          Case{20, 9, 1000, 20}, Case{19, 1, 1000, 20}, Case{5, 4000000000u, 756, 756},
                          Case{5, 0, 3, 3}}) {
        EXPECT_EQ(hartframe::preambleCount(c.device, c.additional, c.max), c.expected)
            << c.device << " + " << c.additional << " within " << c.max;
    }
}

TEST(HartDriverFrame, Requests)
{
    uint8_t out[1020];
    // Command 0 to polling address 3 as primary master, 7 preambles.
    int n = hartframe::encodeRequest(out, sizeof out, 7, shortAddress(0x83), 0, nullptr, 0);
    EXPECT_EQ(hex(bytes(out, n)), "ff ff ff ff ff ff ff 02 83 00 00 81");
    // Command 3 to a unique identifier as secondary master.
    n = hartframe::encodeRequest(out, sizeof out, 5, longAddress({0x0A, 0x1B, 0x2C, 0x3D, 0x4E}), 3, nullptr, 0);
    EXPECT_EQ(hex(bytes(out, n)), "ff ff ff ff ff 82 0a 1b 2c 3d 4e 03 00 " +
                                      hex(std::string(1, static_cast<char>(0x82 ^ 0x0A ^ 0x1B ^ 0x2C ^ 0x3D ^ 0x4E ^
                                                                           0x03))));
    // Data and its byte count.
    const uint8_t data[] = {0x41, 0x42};
    n = hartframe::encodeRequest(out, sizeof out, 0, shortAddress(0x80), 17, data, 2);
    EXPECT_EQ(hex(bytes(out, n)), "02 80 11 02 41 42 " + hex(std::string(1, static_cast<char>(0x02 ^ 0x80 ^ 0x11 ^
                                                                                               0x02 ^ 0x41 ^ 0x42))));

    // What does not fit is refused, never written past the room.
    uint8_t small[12];
    EXPECT_EQ(hartframe::encodeRequest(small, sizeof small, 7, shortAddress(0x83), 0, nullptr, 0), 12);
    EXPECT_EQ(hartframe::encodeRequest(small, sizeof small, 8, shortAddress(0x83), 0, nullptr, 0), -1);
    uint8_t big[300] = {};
    EXPECT_EQ(hartframe::encodeRequest(out, sizeof out, 5, shortAddress(0), 1, big, 256), -1);
    EXPECT_EQ(hartframe::encodeRequest(out, sizeof out, 5, shortAddress(0), 1, big, 255), 5 + 5 + 255);
}

TEST(HartDriverFrame, ReplyChecks)
{
    const uint8_t sentLong[5] = {0x80 | 0x20, 0xA5, 0x12, 0x34, 0x56};
    hartframe::Expected e;
    e.pollingAddress = 3;
    e.longAddress = sentLong;
    e.command = 3;
    struct Case {
        const char* what;
        std::string frame;
        hartframe::ReplyCheck expected;
        int header;
    };
    using hartframe::ReplyCheck;
    const std::string longHead = testsupport::unhex("86 a0 a5 12 34 56");
    const Case cases[] = {
        {"short reply", testsupport::unhex("06 83 03 02 00 00 00"), ReplyCheck::ACCEPTED, 4},
        {"long reply", longHead + testsupport::unhex("03 02 00 00 00"), ReplyCheck::ACCEPTED, 8},
        {"burst bit set", testsupport::unhex("86 e0 a5 12 34 56 03 02 00 00 00"), ReplyCheck::ACCEPTED, 8},
        {"another master's bit", testsupport::unhex("86 20 a5 12 34 56 03 02 00 00 00"), ReplyCheck::LONG_ADDRESS, 8},
        {"another device", testsupport::unhex("86 a0 a5 12 34 57 03 02 00 00 00"), ReplyCheck::LONG_ADDRESS, 8},
        {"another polling address", testsupport::unhex("06 84 03 02 00 00 00"), ReplyCheck::SHORT_ADDRESS, 4},
        {"another command", longHead + testsupport::unhex("30 02 00 00 00"), ReplyCheck::COMMAND, 8},
        {"a request", testsupport::unhex("02 83 03 00 00"), ReplyCheck::DELIMITER, 0},
        {"a burst frame", testsupport::unhex("01 83 03 00 00"), ReplyCheck::DELIMITER, 0},
        {"empty", "", ReplyCheck::DELIMITER, 0},
        {"cut in its header", testsupport::unhex("86 a0 a5 12"), ReplyCheck::TOO_SHORT, 8},
        {"no checksum", longHead + testsupport::unhex("03 00"), ReplyCheck::TOO_SHORT, 8},
    };
    for (const Case& c : cases) {
        int header = 0;
        uint8_t received = 0;
        EXPECT_EQ(hartframe::checkReply(reinterpret_cast<const uint8_t*>(c.frame.data()),
                                        static_cast<int>(c.frame.size()), e, header, received),
                  c.expected)
            << c.what;
        if (c.header) {
            EXPECT_EQ(header, c.header) << c.what;
        }
        if (c.expected == ReplyCheck::COMMAND) {
            EXPECT_EQ(received, 0x30) << c.what;
        }
    }
}

}  // namespace
