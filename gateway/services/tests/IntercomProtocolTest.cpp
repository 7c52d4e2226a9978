// The intercom request handler as a pure function over buffers: requests cut at
// every length and random bodies never read or write outside the buffers and
// never touch a tag they do not name.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ClassDbase.h"
#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "IntercomClient.h"
#include "IntercomProtocol.h"

using testsupport::Bytes;
using testsupport::tagIdOf;

namespace {

class IntercomProtocolTest : public ::testing::Test {
protected:
    void SetUp() override { Dbase::deleteObjects(); }
    void TearDown() override { Dbase::deleteObjects(); }

    // The reply body of one request, checked for a well-formed frame.
    Bytes handle(const Bytes& request)
    {
        size_t n = intercom::handleRequest(request.data(), request.size(), frame_.data(), frame_.size(), cursor_);
        EXPECT_GE(n, 3u);
        EXPECT_LE(n, intercom::lengthBytes + intercom::maxBody);
        EXPECT_EQ(size_t{intercom::bodyLength(frame_.data())}, n - intercom::lengthBytes);
        return Bytes(frame_.begin() + 2, frame_.begin() + static_cast<long>(n));
    }

    std::vector<uint8_t> frame_ = std::vector<uint8_t>(intercom::bufferSize);
    uint32_t cursor_ = Dbase::zeroIter;
};

TEST_F(IntercomProtocolTest, FramingHelpers)
{
    const uint8_t marker[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34};
    EXPECT_TRUE(intercom::isFrameMarker(marker));
    EXPECT_FALSE(intercom::isFrameMarker(marker + 1));
    EXPECT_EQ(intercom::bodyLength(marker + 4), 0x1234);
    EXPECT_EQ(intercom::dumpFrame("RX: ", marker, 3), "RX: de ad be ");
    EXPECT_EQ(intercom::dumpFrame("TX: ", marker, 0), "TX: ");

    // A send buffer smaller than a connection's gets no reply at all.
    uint8_t small[16];
    const uint8_t list[] = {1};
    EXPECT_EQ(intercom::handleRequest(list, 1, small, sizeof small, cursor_), 0u);
}

TEST_F(IntercomProtocolTest, RequestsCutShortFailAndWriteNothing)
{
    IntVal ints("PI", "", std::vector<int>{1, 2});
    StrVal text("PS", "", std::string(6, '-'));
    Bytes values;
    testsupport::appendInt(values, 41);
    testsupport::appendInt(values, 42);
    Bytes textValue;
    testsupport::appendText(textValue, "abcdef", 6);

    struct Case {
        Bytes request;
        uint8_t failure;
    };
    const std::vector<Case> cases = {
        {testsupport::lookUpRequest({"PI", "PS.1"}), 0x82},
        {testsupport::readRequest({{tagIdOf(ints.getHandle()), 0xFF}, {tagIdOf(text.getHandle()), 0}}), 0x83},
        {testsupport::writeRequest(0, 2, tagIdOf(ints.getHandle()), values), 0x84},
        {testsupport::writeRequest(0, 1, tagIdOf(text.getHandle()), textValue), 0x84},
    };
    for (const Case& c : cases) {
        for (size_t cut = 1; cut < c.request.size(); ++cut) {
            Bytes part(c.request.begin(), c.request.begin() + static_cast<long>(cut));
            EXPECT_EQ(handle(part), Bytes{c.failure}) << int(c.request[0]) << " cut at " << cut;
        }
        EXPECT_NE(handle(c.request), Bytes{c.failure}) << int(c.request[0]);
    }
    // Only the whole write requests wrote, once each.
    EXPECT_EQ(ints.getWriteCounter(), 2u);
    EXPECT_EQ(text.getWriteCounter(), 1u);
    EXPECT_EQ(ints.getReadCounter() + text.getReadCounter(), 0u);
}

TEST_F(IntercomProtocolTest, RandomRequestsTouchNoTag)
{
    IntVal bystander("BYSTANDER", "", std::vector<int>{7, 8, 9});
    StrVal words("WORDS", "", std::string(16, 'w'));
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 400);
    for (int round = 0; round < 20000; ++round) {
        Bytes request(static_cast<size_t>(length(random)));
        for (auto& b : request)
            b = static_cast<uint8_t>(byte(random));
        if (!request.empty() && round % 2 == 0)
            request[0] = static_cast<uint8_t>(1 + round % 4);  // mostly real codes
        // Ids with a high byte set: never a handle of this process.
        if (request.size() >= 7 && request[0] == 4)
            request[6] |= 0x80;
        for (size_t at = 6; request.size() >= 3 && request[0] == 3 && at < request.size(); at += 5)
            request[at] |= 0x80;
        Bytes reply = handle(request);
        const uint8_t code = request.empty() ? 0 : request[0];
        ASSERT_TRUE(reply[0] == code || reply[0] == intercom::failureCode(code)) << round;
        if (code >= 2 && code <= 4 && reply[0] == code && code != 2)
            ADD_FAILURE() << "a random id was accepted in round " << round;
    }
    int v;
    for (int e = 0; e < 3; ++e) {
        bystander.readValue(v, e, true);
        EXPECT_EQ(v, 7 + e);
    }
    EXPECT_EQ(bystander.getWriteCounter() + bystander.getReadCounter() + words.getWriteCounter(), 0u);
}

// A descriptor's size and element count are one byte each: a tag beyond them is
// announced with 255 and a read of all elements carries exactly that many values,
// so that a client stepping through the reply by the descriptor stays in step.
TEST_F(IntercomProtocolTest, TagsBeyondOneByteAreAnnouncedAsTheyAreSent)
{
    std::vector<int> counts(256);
    for (int i = 0; i < 256; ++i)
        counts[static_cast<size_t>(i)] = i;
    IntVal wide("WIDE", "", counts);
    NumVal wider("WIDER", "", std::vector<double>(300, 1.0));
    StrVal longText("LONGTEXT", "", std::string(300, 'x'));
    IntVal small("SMALL", "", std::vector<int>(255, 7));

    struct Case {
        const char* name;
        uint8_t size;
        uint8_t elements;
    };
    const Case cases[] = {{"WIDE", 4, 255}, {"WIDER", 8, 255}, {"LONGTEXT", 255, 1}, {"SMALL", 4, 255}};
    for (const Case& c : cases) {
        Bytes lookUp = handle(testsupport::lookUpRequest({c.name}));
        ASSERT_EQ(lookUp.size(), 3 + testsupport::IntercomTag::bytes) << c.name;
        const auto tag = testsupport::IntercomTag::decode(lookUp.data() + 3);
        EXPECT_EQ(tag.size, c.size) << c.name;
        EXPECT_EQ(tag.elements, c.elements) << c.name;
        const Bytes all = handle(testsupport::readRequest({{tag.id, 0xFF}}));
        EXPECT_EQ(all.size(), 3u + 1u + size_t{tag.size} * tag.elements) << c.name;
    }

    // Element 254 of the 256 still reads alone; the last value of a full read is it.
    const Bytes all = handle(testsupport::readRequest({{tagIdOf(wide.getHandle()), 0xFF}}));
    ASSERT_EQ(all.size(), 4u + 255u * 4u);
    EXPECT_EQ(testsupport::intAt(all, 4 + 254 * 4), 254);
    const Bytes one = handle(testsupport::readRequest({{tagIdOf(wide.getHandle()), 254}}));
    ASSERT_EQ(one.size(), 4u + 4u);
    EXPECT_EQ(testsupport::intAt(one, 4), 254);

    // A long string travels as its first 255 bytes, and is written back in that form.
    const Bytes text = handle(testsupport::readRequest({{tagIdOf(longText.getHandle()), 0}}));
    ASSERT_EQ(text.size(), 4u + 255u);
    EXPECT_EQ(std::string(text.begin() + 4, text.end()), std::string(255, 'x'));
    Bytes value;
    testsupport::appendText(value, "abc", 255);
    EXPECT_EQ(handle(testsupport::writeRequest(0, 1, tagIdOf(longText.getHandle()), value)), Bytes{4});
    std::string written;
    longText.readValue(written, 0, true);
    EXPECT_EQ(written.substr(0, 3), "abc");
}

}  // namespace
