// Undoing the driver's parity marking, byte by byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PortWord.h"
#include "SerialPeer.h"

namespace {

// What comes out of a run of bytes as read: the data bytes in hex, a "*" after one
// received with a parity error.
std::string unmark(const std::string& hexBytes)
{
    ParityUnmarker u;
    std::string out;
    for (unsigned char b : testsupport::unhex(hexBytes)) {
        const auto r = u.feed(b);
        if (!r.ready)
            continue;
        if (!out.empty())
            out += ' ';
        out += testsupport::hex(std::string(1, static_cast<char>(r.byte)));
        if (r.parityError)
            out += '*';
    }
    return out;
}

TEST(ParityUnmarking, Table)
{
    struct Case {
        const char* read;
        const char* data;
    };
    const Case cases[] = {
        {"82 00 0a", "82 00 0a"},             // plain bytes, 00 among them
        {"ff ff ff ff 82", "ff ff 82"},       // preambles: each data FF comes doubled
        {"ff 00 41", "41*"},                  // a byte with a parity error
        {"ff 00 ff 82", "ff* 82"},            // the errored byte is FF: not doubled
        {"ff 00 00", "00*"},                  // break or errored 00
        {"ff 00 ff 00 41", "ff* 00 41"},       // after the marker the next byte is data, whatever it is
        {"ff 41", "41"},                      // a lone FF before another byte is dropped
        {"ff", ""},                           // held until the next byte decides
        {"ff ff ff 00 41 ff ff", "ff 41* ff"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unmark(c.read), c.data) << c.read;
}

TEST(ParityUnmarking, ResetForgetsAHeldByte)
{
    ParityUnmarker u;
    EXPECT_FALSE(u.feed(0xFF).ready);
    u.reset();
    const auto r = u.feed(0xFF);
    EXPECT_FALSE(r.ready);  // a new FF is held, not taken as the second of a pair
    EXPECT_TRUE(u.feed(0xFF).ready);
}

}  // namespace
