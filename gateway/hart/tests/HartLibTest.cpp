// The modem tunnel's frame recogniser, byte by byte, and the wait for a
// transmission to leave the port.

#include <gtest/gtest.h>

#include <sys/time.h>

#include <string>

#include "HartLib.h"
#include "SerialPeer.h"

namespace {

struct Recognised {
    std::string states;  // one digit per byte: the state after it
    int addressAt = -1;  // the byte that set the address flag
    int countIndex = 0;
};

Recognised feed(const std::string& hexBytes)
{
    Recognised r;
    HartLib::MsgState state = HartLib::IDLE;
    int index = 0, due = 0, addressIndex = 0, countIndex = 0;
    bool addressFlag = false;
    int i = 0;
    for (unsigned char b : testsupport::unhex(hexBytes)) {
        const bool before = addressFlag;
        state = HartLib::getFrameState(state, b, index, due, addressIndex, countIndex, addressFlag);
        if (!before && addressFlag)
            r.addressAt = i;
        r.states += static_cast<char>('0' + state);
        ++i;
    }
    r.countIndex = countIndex;
    return r;
}

TEST(HartLibFrameState, Table)
{
    struct Case {
        const char* bytes;
        const char* states;
        int addressAt;
        int countIndex;
    };
    const Case cases[] = {
        // Short request: FF FF 02 80 00 00 82; the address is byte 3, complete on the check byte.
        {"ff ff 02 80 00 00 82", "1122223", 3, 5},
        // Long frame: the byte count is the delimiter's index + 7.
        {"ff 82 a6 4e 00 00 01 00 00 00", "1222222223", 2, 8},
        // One preamble is enough; two data bytes are waited for.
        {"ff 02 80 01 02 aa bb 00", "12222223", 2, 4},
        // A reply: the byte count covers the two status bytes.
        {"ff ff 06 80 00 02 00 00 84", "112222223", 3, 5},
        // Bytes before the first preamble change nothing.
        {"00 41 ff ff 02 80 00 00 82", "001122223", 5, 5},
        // A byte that is neither preamble nor delimiter goes back to idle.
        {"ff ff 05 ff 02", "11012", -1, 4},
    };
    for (const Case& c : cases) {
        const Recognised r = feed(c.bytes);
        EXPECT_EQ(r.states, c.states) << c.bytes;
        EXPECT_EQ(r.addressAt, c.addressAt) << c.bytes;
        EXPECT_EQ(r.countIndex, c.countIndex) << c.bytes;
    }
}

TEST(HartLibWaitForTx, WaitsUntilTheBytesHaveLeft)
{
    timeval start{};
    gettimeofday(&start, nullptr);
    HartLib::waitForTx(start, 6, 9.167);  // 55 ms
    timeval now{};
    gettimeofday(&now, nullptr);
    const long long us = (now.tv_sec - start.tv_sec) * 1000000LL + (now.tv_usec - start.tv_usec);
    EXPECT_GE(us, 55000);

    // A start long past does not wait.
    start.tv_sec -= 10;
    gettimeofday(&now, nullptr);
    HartLib::waitForTx(start, 6, 9.167);
    timeval after{};
    gettimeofday(&after, nullptr);
    EXPECT_LT(after.tv_sec - now.tv_sec, 5);
}

}  // namespace
