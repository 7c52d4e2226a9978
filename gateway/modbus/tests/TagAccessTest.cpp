// Function 65: find, read, write and walk tags by name and handle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "ClassIntVal.h"
#include "ClassMbProc.h"
#include "ClassNet.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "ModbusTestUtil.h"

using mbtest::Bytes;
using mbtest::hex;
using mbtest::hexText;
using mbtest::process;
using mbtest::uniqueName;

namespace {

Bytes handleBytes(uint32_t handle)
{
    Bytes out(4);
    Net::writeLE32(out.data(), handle);
    return out;
}

Bytes request(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes findRequest(const std::string& name)
{
    Bytes out(name.size() + 3, 0);
    out[0] = 65;
    std::copy(name.begin(), name.end(), out.begin() + 2);
    return out;
}

std::string field(const Bytes& reply, size_t offset, size_t size)
{
    std::string text(reply.begin() + static_cast<long>(offset), reply.begin() + static_cast<long>(offset + size));
    return text.substr(0, text.find('\0'));
}

// An unused handle: above every handle issued so far.
uint32_t forgedHandle()
{
    IntVal probe(uniqueName("probe"), "", 0);
    return probe.getHandle() + 1000;
}

}  // namespace

TEST(TagAccess, FindGivesTheTagRecord)
{
    IntVal tag(uniqueName("find"), "Loop current", std::vector<int>{5, 6, 7}, Dbase::RO | Dbase::BACKUP, 0x80001,
               0x1ff);
    int value = 0;
    tag.readValue(value, 0, false);
    tag.writeValue(9, 1, false, false);
    tag.writeValue(10, 1, false, false);

    const Bytes reply = process(nullptr, findRequest(tag.getName() + ".2"));
    ASSERT_EQ(reply.size(), 127u);
    EXPECT_EQ(reply[0], 65);
    EXPECT_EQ(Net::readLE32(&reply[1]), tag.getHandle());
    EXPECT_EQ(field(reply, 5, 32), tag.getName());
    EXPECT_EQ(field(reply, 37, 64), "Loop current");
    // Type, size, elements, attributes, groups, status.
    EXPECT_EQ(hexText(Bytes(reply.begin() + 101, reply.begin() + 111)), "01 04 03 00 05 00 08 00 01 ff");
    // Read and write counters.
    EXPECT_EQ(hexText(Bytes(reply.begin() + 119, reply.end())), "00 00 00 01 00 00 00 02");
    EXPECT_EQ(Net::readBE32(&reply[111]), tag.getLastReadTime());
    EXPECT_EQ(Net::readBE32(&reply[115]), tag.getLastWriteTime());
    // The record reads no value: nothing counted.
    EXPECT_EQ(tag.getReadCounter(), 1u);

    StrVal text(uniqueName("str"), "", std::string(12, ' '));
    const Bytes strReply = process(nullptr, findRequest(text.getName()));
    EXPECT_EQ(hexText(Bytes(strReply.begin() + 101, strReply.begin() + 104)), "03 0c 01");
}

TEST(TagAccess, FindWithoutATagOrName)
{
    const Bytes reply = process(nullptr, findRequest(uniqueName("missing")));
    ASSERT_EQ(reply.size(), 127u);
    EXPECT_EQ(hexText(reply), "41 " + hexText(Bytes(126, 0)));
    // A name without its NUL inside the request is refused.
    Bytes unterminated = {65, 0, 'A', 'B'};
    EXPECT_EQ(hexText(process(nullptr, unterminated)), "c1 03");
    EXPECT_EQ(hexText(process(nullptr, {65, 0})), "c1 03");
    EXPECT_EQ(hexText(process(nullptr, {65})), "c1 03");
    EXPECT_EQ(hexText(process(nullptr, {65, 4})), "c1 03");
    EXPECT_EQ(hexText(process(nullptr, {65, 255, 0, 0})), "c1 03");
}

TEST(TagAccess, LongNamesAreCutAt32)
{
    const std::string name = uniqueName(std::string(40, 'N'));
    IntVal tag(name, std::string(70, 'd'), 1);
    const Bytes reply = process(nullptr, findRequest(name));
    ASSERT_EQ(reply.size(), 127u);
    EXPECT_EQ(std::string(reply.begin() + 5, reply.begin() + 37), name.substr(0, 32));
    EXPECT_EQ(std::string(reply.begin() + 37, reply.begin() + 101), std::string(64, 'd'));
    EXPECT_EQ(reply[101], 1);
}

TEST(TagAccess, ReadTags)
{
    NumVal number(uniqueName("num"), "", std::vector<double>{1.0, -2.0, 0.5});
    IntVal integer(uniqueName("int"), "", std::vector<int>{-1, 0x01020304});
    StrVal text(uniqueName("str"), "", std::string(4, ' '));
    text.writeValue(std::string("AB"), 0, false, true);

    EXPECT_EQ(hexText(process(nullptr, request({{65, 1, 2}, handleBytes(number.getHandle()), handleBytes(0)}))),
              "41 3f f0 00 00 00 00 00 00 c0 00 00 00 00 00 00 00 3f e0 00 00 00 00 00 00");
    EXPECT_EQ(number.getReadCounter(), 3u);  // counted, one per element
    EXPECT_EQ(hexText(process(nullptr, request({{65, 1, 3}, handleBytes(text.getHandle()),
                                                handleBytes(forgedHandle()), handleBytes(integer.getHandle())}))),
              "41 41 42 00 00 ff ff ff ff 01 02 03 04");
    // No handle that names a tag: no reply at all.
    EXPECT_TRUE(process(nullptr, request({{65, 1, 1}, handleBytes(forgedHandle())})).empty());
    EXPECT_TRUE(process(nullptr, {65, 1, 0}).empty());
}

TEST(TagAccess, ReadTagsRefusesWhatDidNotArriveOrDoesNotFit)
{
    NumVal big(uniqueName("big"), "", std::vector<double>(16, 1.0));  // 128 bytes
    // Two handles announced, one sent.
    EXPECT_EQ(hexText(process(nullptr, request({{65, 1, 2}, handleBytes(big.getHandle())}))), "c1 03");
    EXPECT_EQ(hexText(process(nullptr, {65, 1})), "c1 03");
    EXPECT_EQ(hexText(process(nullptr, request({{65, 1, 1}, {0, 0, 0}}))), "c1 03");
    // Values of 256 bytes do not fit a reply: refused before anything is read.
    EXPECT_EQ(hexText(process(nullptr,
                              request({{65, 1, 2}, handleBytes(big.getHandle()), handleBytes(big.getHandle())}))),
              "c1 03");
    EXPECT_EQ(big.getReadCounter(), 0u);
    NumVal fits(uniqueName("fits"), "", std::vector<double>(15, 1.0));  // 128 + 120 = 248 bytes
    EXPECT_EQ(process(nullptr, request({{65, 1, 2}, handleBytes(big.getHandle()), handleBytes(fits.getHandle())}))
                  .size(),
              249u);
}

TEST(TagAccess, WriteTag)
{
    IntVal tag(uniqueName("int"), "", std::vector<int>{0, 0, 0, 0});
    const Bytes h = handleBytes(tag.getHandle());
    // First 2, count 5 on 4 elements: elements 2 and 3.
    const Bytes write = request({{65, 2, 2, 5}, h, hex("00 00 00 07 ff ff ff fe")});
    EXPECT_EQ(hexText(process(nullptr, write)), hexText(Bytes(write.begin(), write.begin() + 6)));
    int value = 0;
    tag.readValue(value, 2, true);
    EXPECT_EQ(value, 7);
    tag.readValue(value, 3, true);
    EXPECT_EQ(value, -2);
    EXPECT_EQ(tag.getWriteCounter(), 2u);
    // An unchanged value is not forced: not counted.
    EXPECT_EQ(process(nullptr, write).size(), 6u);
    EXPECT_EQ(tag.getWriteCounter(), 2u);

    // Nothing to write: acknowledged.
    for (const Bytes& none : {request({{65, 2, 0, 0}, h, hex("00 00 00 01")}),
                              request({{65, 2, 4, 1}, h, hex("00 00 00 01")}),
                              request({{65, 2, 0, 1}, handleBytes(0), hex("00 00 00 01")}),
                              request({{65, 2, 0, 1}, handleBytes(forgedHandle()), hex("00 00 00 01")})})
        EXPECT_EQ(hexText(process(nullptr, none)), hexText(Bytes(none.begin(), none.begin() + 6)));
    EXPECT_EQ(tag.getWriteCounter(), 2u);

    NumVal number(uniqueName("num"), "", 0.0);
    EXPECT_EQ(process(nullptr, request({{65, 2, 0, 1}, handleBytes(number.getHandle()), hex("40 09 21 fb 54 44 2d 18")}))
                  .size(),
              6u);
    double d = 0;
    number.readValue(d, 0, true);
    EXPECT_EQ(d, 3.141592653589793);
}

TEST(TagAccess, WriteTagTakesOnlyTheValuesThatArrived)
{
    IntVal tag(uniqueName("int"), "", std::vector<int>{1, 2});
    const Bytes h = handleBytes(tag.getHandle());
    // Two values announced, one and a half sent: refused, nothing written.
    EXPECT_EQ(hexText(process(nullptr, request({{65, 2, 0, 2}, h, hex("00 00 00 09 00 00")}))), "c1 03");
    EXPECT_EQ(hexText(process(nullptr, request({{65, 2, 0, 1}, h}))), "c1 03");
    EXPECT_EQ(hexText(process(nullptr, {65, 2, 0, 1, 0, 0, 0})), "c1 03");
    EXPECT_EQ(tag.getWriteCounter(), 0u);

    // A text may end at its NUL before its size; without a NUL it must be whole.
    StrVal text(uniqueName("str"), "", std::vector<std::string>{std::string(200, ' '), std::string(200, ' ')});
    const Bytes th = handleBytes(text.getHandle());
    EXPECT_EQ(process(nullptr, request({{65, 2, 1, 1}, th, {'O', 'K', 0}})).size(), 6u);
    std::string value;
    text.readValue(value, 1, true);
    EXPECT_EQ(value, "OK");
    EXPECT_EQ(hexText(process(nullptr, request({{65, 2, 0, 1}, th, {'N', 'O'}}))), "c1 03");
    text.readValue(value, 0, true);
    EXPECT_EQ(value, std::string(200, ' '));
}

TEST(TagAccess, MastersDoNotWriteReadOnlyTags)
{
    IntVal tag(uniqueName("ro"), "", 5, Dbase::RO);
    EXPECT_EQ(hexText(process(nullptr, request({{65, 2, 0, 1}, handleBytes(tag.getHandle()), hex("00 00 00 01")}))),
              "c1 02");
    int value = 0;
    tag.readValue(value, 0, true);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(process(nullptr, request({{65, 1, 1}, handleBytes(tag.getHandle())})).size(), 5u);
}

TEST(TagAccess, NextWalksAllTagsInNameOrder)
{
    const std::string base = "MBTwalk:";  // short: the record carries 32 characters
    IntVal first(base + "A", "", 1);
    IntVal second(base + "B", "", 2);

    auto step = [](uint32_t cursor, std::string& name) {
        const Bytes reply = process(nullptr, request({{65, 3}, handleBytes(cursor)}));
        EXPECT_EQ(reply.size(), 131u);
        name = field(reply, 5, 32);
        return Net::readLE32(&reply[127]);
    };
    // The whole walk from cursor 0: every listed tag once, ours next to each other,
    // then the empty record with cursor 0.
    std::vector<std::string> names;
    uint32_t cursor = 0;
    std::string name;
    do {
        cursor = step(cursor, name);
        names.push_back(name);
        ASSERT_LT(names.size(), 100000u);
    } while (cursor != 0);
    EXPECT_EQ(names.back(), "");
    EXPECT_EQ(names.size(), static_cast<size_t>(Dbase::getObjectCount()) + 1);
    auto it = std::find(names.begin(), names.end(), first.getName());
    ASSERT_NE(it, names.end());
    EXPECT_EQ(*(it + 1), second.getName());
    // After the end the walk starts again.
    step(0, name);
    EXPECT_EQ(name, names.front());
    // A walk goes on from the cursor of a tag.
    EXPECT_NE(step(first.getHandle(), name), 0u);
    EXPECT_EQ(name, second.getName());
    // A cursor the gateway never issued ends the walk.
    EXPECT_EQ(step(forgedHandle(), name), 0u);
    EXPECT_EQ(name, "");
    EXPECT_EQ(step(std::numeric_limits<uint32_t>::max(), name), 0u);
    EXPECT_EQ(hexText(process(nullptr, {65, 3, 0, 0, 0})), "c1 03");
}
