// The HART message model: items of every type and flag encoded into request data
// and decoded from reply data, alternatives, packed ASCII both ways (checked by
// tshark's decoding of a command 12 and 13 reply), the write preparation, and the
// bounds of both directions.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "HartCapture.h"
#include "HartMsg.h"
#include "SerialPeer.h"
#include "TagFixture.h"
#include "TestSupport.h"

using testsupport::hex;
using testsupport::unhex;

namespace {

using Item = HartMsg::ItemEntry;

Item item(int type, int size, Dbase* tag, uint32_t flags = 0, int element = 0, int rev = 0)
{
    Item e;
    e.type = type;
    e.size = size;
    e.tag = tag;
    e.flags = flags;
    e.element = element;
    e.rev = rev;
    return e;
}

std::string encoded(const Item& e, int level = 7, int room = 255)
{
    uint8_t buf[300] = {};
    const int n = HartMsg::getEntry(buf, room, e, level);
    if (n < 0)
        return "refused";
    return hex(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)));
}

class HartMsgTest : public testsupport::TagFixture {
protected:
    IntVal* intTag(int value, int elements = 1)
    {
        return make<IntVal>("I" + std::to_string(++n_), "int", std::vector<int>(static_cast<size_t>(elements), value));
    }
    NumVal* numTag(double value, int elements = 1)
    {
        return make<NumVal>("N" + std::to_string(++n_), "num",
                            std::vector<double>(static_cast<size_t>(elements), value));
    }
    StrVal* strTag(const std::string& value, int elements = 1)
    {
        return make<StrVal>("S" + std::to_string(++n_), "str",
                            std::vector<std::string>(static_cast<size_t>(elements), value));
    }
    static std::string text(Dbase* tag, int element = 0)
    {
        std::string s;
        tag->readValue(s, element, true);
        return s;
    }
    static double number(Dbase* tag, int element = 0)
    {
        double v = 0;
        tag->readValue(v, element, true);
        return v;
    }
    int n_ = 0;
};

TEST_F(HartMsgTest, RequestItems)
{
    StrVal* padded = strTag("ABCDEFGH");
    padded->writeValue(std::string("AB"), 0, false, true);  // declared size 8, holds 2
    struct Case {
        const char* what;
        Item e;
        const char* bytes;
    };
    const Case cases[] = {
        {"INT size 2", item(HartMsg::INT, 2, intTag(0x1234)), "12 34"},
        {"INT size 1", item(HartMsg::INT, 1, intTag(0x1234)), "34"},
        {"INT size 6 sends 4", item(HartMsg::INT, 6, intTag(0x1234)), "00 00 12 34"},
        {"INT negative", item(HartMsg::INT, 3, intTag(-2)), "ff ff fe"},
        {"NUM", item(HartMsg::NUM, 4, numTag(1.5)), "3f c0 00 00"},
        {"NUM beyond single precision", item(HartMsg::NUM, 4, numTag(1e300)), "7f 80 00 00"},
        {"packed size 3", item(HartMsg::STR, 3, strTag("ABCD")), "04 20 c4"},
        {"packed size 6", item(HartMsg::STR, 6, strTag("TAG 1234")), "50 11 e0 c7 2c f4"},
        {"packed size 4: five characters, two groups", item(HartMsg::STR, 4, strTag("ABCDE")), "04 20 c4 14 00 00"},
        {"packed, padded with blanks to the declared size", item(HartMsg::STR, 6, padded),
         "04 28 20 82 08 20"},
        {"LATIN", item(HartMsg::STR, 4, strTag("ab"), HartMsg::LATIN), "61 62 00 00"},
        {"LATIN cut", item(HartMsg::STR, 2, strTag("abcd"), HartMsg::LATIN), "61 62"},
        {"revision above the device's", item(HartMsg::INT, 1, intTag(1), 0, 0, 8), ""},
        {"command trigger", item(HartMsg::INT, 1, intTag(1), HartMsg::CMDTRIG), ""},
        {"no tag", item(HartMsg::INT, 2, nullptr), ""},
        {"unknown type", item(9, 2, intTag(1)), ""},
        {"negative size", item(HartMsg::STR, -4, strTag("ab"), HartMsg::LATIN), ""},
        {"element 1", item(HartMsg::INT, 1, make<IntVal>("IE", "int", std::vector<int>{1, 2}), 0, 1), "02"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encoded(c.e), c.bytes) << c.what;

    EXPECT_EQ(encoded(item(HartMsg::STR, 4, strTag("ab"), HartMsg::LATIN), 7, 3), "refused");
    EXPECT_EQ(encoded(item(HartMsg::STR, 6, strTag("TAG 1234")), 7, 5), "refused");
    EXPECT_EQ(encoded(item(HartMsg::NUM, 4, numTag(1)), 7, 3), "refused");
}

TEST_F(HartMsgTest, ReplyItems)
{
    struct Case {
        const char* what;
        int type, size;
        uint32_t flags;
        Dbase* tag;
        const char* bytes;
        unsigned remaining;
        int consumed;
        std::string after;  // the tag's value afterwards, as text
    };
    const Case cases[] = {
        {"INT size 3", HartMsg::INT, 3, 0, intTag(7), "01 02 03", 3, 3, "66051"},
        {"INT short of bytes", HartMsg::INT, 3, 0, intTag(7), "01 02", 2, 3, "7"},
        {"INT unsigned 4 bytes", HartMsg::INT, 4, 0, intTag(7), "ff ff ff fe", 4, 4, "-2"},
        {"NUM", HartMsg::NUM, 4, 0, numTag(0), "3f c0 00 00", 4, 4, "1.5"},
        {"NUM NaN", HartMsg::NUM, 4, 0, numTag(2), "7f c0 00 00", 4, 4, "2"},
        {"NUM infinity", HartMsg::NUM, 4, 0, numTag(2), "7f 80 00 00", 4, 4, "2"},
        {"packed", HartMsg::STR, 3, 0, strTag("xxxx"), "50 11 e0", 3, 3, "TAG "},
        {"LATIN", HartMsg::STR, 4, HartMsg::LATIN, strTag("wxyz"), "61 62 00 00", 4, 4, std::string("ab\0\0", 4)},
        {"packed past the reply's end", HartMsg::STR, 6, 0, strTag("xxxxxxxx"), "50 11 e0", 3, 6, "xxxxxxxx"},
        {"LATIN past the reply's end", HartMsg::STR, 4, HartMsg::LATIN, strTag("wxyz"), "61 62", 2, 4, "wxyz"},
        {"no tag", HartMsg::STR, 5, 0, nullptr, "", 0, 5, ""},
        {"unknown type", 7, 5, 0, intTag(3), "01", 1, 0, "3"},
    };
    for (const Case& c : cases) {
        Item e = item(c.type, c.size, c.tag, c.flags);
        const std::string bytes = unhex(c.bytes);
        EXPECT_EQ(HartMsg::putEntry(reinterpret_cast<const uint8_t*>(bytes.data()), c.remaining, e), c.consumed)
            << c.what;
        if (c.tag) {
            EXPECT_EQ(c.tag->getType() == Dbase::NUM ? std::to_string(number(c.tag)).substr(0, c.after.size())
                                                     : text(c.tag),
                      c.after)
                << c.what;
        }
    }
}

TEST_F(HartMsgTest, LongPackedReplyStaysInItsItemAndTerminated)
{
    // 60 bytes decode to 80 characters: more than a request item packs.
    StrVal* tag = strTag(std::string(80, '.'));
    std::string bytes(60, '\0');
    for (size_t i = 0; i < bytes.size(); i += 3)
        bytes.replace(i, 3, unhex("50 11 e0"));
    bytes += unhex("ff ff ff");  // the next item's bytes: not part of this one
    Item e = item(HartMsg::STR, 60, tag);
    EXPECT_EQ(HartMsg::putEntry(reinterpret_cast<const uint8_t*>(bytes.data()), 63, e), 60);
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += "TAG ";
    EXPECT_EQ(text(tag), expected);

    // A size that is no multiple of 3 reads nothing past its own bytes.
    StrVal* shortTag = strTag("........");
    Item four = item(HartMsg::STR, 4, shortTag);
    const std::string data = unhex("50 11 e0 c7 ff ff");
    EXPECT_EQ(HartMsg::putEntry(reinterpret_cast<const uint8_t*>(data.data()), 6, four), 4);
    EXPECT_EQ(text(shortTag), "TAG 10@@");  // c7 and two zero bytes
}

TEST_F(HartMsgTest, IndexTagChoosesTheElement)
{
    IntVal* target = intTag(0, 4);
    IntVal* index = intTag(2);
    Item e = item(HartMsg::INT, 1, target, HartMsg::INDEX);
    e.indexTag = index;
    const uint8_t byte = 9;
    for (auto [at, element] : {std::pair{2, 2}, std::pair{20, 0}, std::pair{-1, 0}, std::pair{4, 0}, std::pair{3, 3}}) {
        for (int i = 0; i < 4; ++i)
            target->writeValue(0, i, false, true);
        index->writeValue(at, 0, false, true);
        HartMsg::putEntry(&byte, 1, e);
        int value = 0;
        target->readValue(value, element, true);
        EXPECT_EQ(value, 9) << "index " << at;
    }
}

TEST_F(HartMsgTest, RequestDataAndAlternatives)
{
    HartMsg msg;
    IntVal* selector = intTag(0);
    IntVal* a = intTag(0xAA);
    IntVal* b = intTag(0xBB);
    msg.createList(HartMsg::TX);
    EXPECT_EQ(msg.createList(HartMsg::TX), 2);
    msg.addEntry(HartMsg::TX, item(HartMsg::INT, 1, selector), 0);
    msg.addEntry(HartMsg::TX, item(HartMsg::INT, 1, a), 0);
    msg.addEntry(HartMsg::TX, item(HartMsg::INT, 1, selector), 1);
    msg.addEntry(HartMsg::TX, item(HartMsg::INT, 2, b), 1);
    msg.addEntry(HartMsg::TX, item(HartMsg::INT, 1, b), 5);  // no such alternative: ignored

    uint8_t buf[255];
    auto request = [&](int alternative) {
        const int n = msg.getBuf(buf, 7, alternative);
        return n < 0 ? std::string("refused") : hex(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)));
    };
    EXPECT_EQ(request(0), "00 aa");
    selector->writeValue(1, 0, false, true);
    EXPECT_EQ(request(0), "01 00 bb");  // the first item switches to alternative 1
    selector->writeValue(2, 0, false, true);
    EXPECT_EQ(request(0), "02 aa");     // no alternative 2: alternative 0 goes on
    EXPECT_EQ(request(2), "");
    EXPECT_EQ(request(-1), "");

    HartMsg empty;
    empty.createList(HartMsg::TX);
    empty.addEntry(HartMsg::TX, item(HartMsg::INT, 1, intTag(5), HartMsg::CMDTRIG), 0);
    empty.addEntry(HartMsg::TX, item(HartMsg::INT, 1, a), 0);
    EXPECT_EQ(empty.getBuf(buf, 7, 0), 0) << "a first item that sends nothing empties the request";

    // 200 + 60 bytes do not fit one frame's byte count: refused, not wrapped.
    HartMsg big;
    big.createList(HartMsg::TX);
    big.addEntry(HartMsg::TX, item(HartMsg::STR, 200, strTag("x"), HartMsg::LATIN), 0);
    big.addEntry(HartMsg::TX, item(HartMsg::STR, 60, strTag("y"), HartMsg::LATIN), 0);
    uint8_t large[300];
    EXPECT_EQ(big.getBuf(large, 7, 0), -1);
    EXPECT_EQ(big.getBuf(large, 7, 0, 300), 260) << "the room is the caller's";
}

TEST_F(HartMsgTest, ReplyDataAndAlternatives)
{
    HartMsg msg;
    IntVal* status = intTag(0);
    IntVal* kind = intTag(0);
    IntVal* x = intTag(0);
    NumVal* y = numTag(0);
    msg.createList(HartMsg::RX);
    msg.createList(HartMsg::RX);
    for (int alt : {0, 1}) {
        msg.addEntry(HartMsg::RX, item(HartMsg::INT, 2, status), alt);
        msg.addEntry(HartMsg::RX, item(HartMsg::INT, 1, kind), alt);
    }
    msg.addEntry(HartMsg::RX, item(HartMsg::INT, 1, x), 0);
    msg.addEntry(HartMsg::RX, item(HartMsg::NUM, 4, y), 1);
    EXPECT_EQ(msg.getDbPtr(HartMsg::RX, 3, 0), nullptr);
    EXPECT_EQ(msg.getDbPtr(HartMsg::RX, 2, 1), y);

    auto reply = [&](const char* bytes) {
        const std::string data = unhex(bytes);
        return msg.putBuf(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()), 0);
    };
    EXPECT_EQ(reply("00 40 01 3f c0 00 00"), 7);  // kind 1: the rest from alternative 1
    EXPECT_EQ(number(y), 1.5);
    EXPECT_EQ(text(status), "64");
    EXPECT_EQ(reply("00 00 02 07"), 4);  // kind 2: no such alternative
    EXPECT_EQ(text(x), "7");
    EXPECT_EQ(reply("00 00 00"), 3) << "stops at the end of the data";
    EXPECT_EQ(reply("00 00 01 3f"), 7) << "a number cut short is stepped over";
    EXPECT_EQ(number(y), 1.5);
    EXPECT_EQ(msg.putBuf(nullptr, 0, 0), 0);
}

TEST_F(HartMsgTest, PrepareWriteRequest)
{
    IntVal* trigger = intTag(0, 2);
    IntVal* value = make<IntVal>("VAL", "v", std::vector<int>{10, 99});
    NumVal* number = make<NumVal>("NUMV", "n", std::vector<double>{2.5, 0});
    StrVal* words = make<StrVal>("STRV", "s", std::vector<std::string>{"old", "new"});
    IntVal* kept = make<IntVal>("KEPT", "k", std::vector<int>{1, 5});
    IntVal* single = intTag(3);
    IntVal* cmdTrigger = make<IntVal>("TRIG", "t", std::vector<int>{4, 4});
    trigger->writeValue(77, 1, false, true);

    HartMsg msg;
    msg.createList(HartMsg::TX);
    msg.addEntry(HartMsg::TX, item(HartMsg::INT, 1, trigger, 0, 1), 0);
    msg.addEntry(HartMsg::TX, item(HartMsg::INT, 1, value, 0, 1), 0);
    msg.addEntry(HartMsg::TX, item(HartMsg::NUM, 4, number, 0, 1), 0);
    msg.addEntry(HartMsg::TX, item(HartMsg::STR, 3, words, HartMsg::LATIN, 1), 0);
    msg.addEntry(HartMsg::TX, item(HartMsg::INT, 1, kept, HartMsg::NOCOPY, 1), 0);
    msg.addEntry(HartMsg::TX, item(HartMsg::INT, 1, single), 0);
    msg.addEntry(HartMsg::TX, item(HartMsg::INT, 1, cmdTrigger, HartMsg::CMDTRIG, 1), 0);
    msg.prepareTxList(trigger, 0);

    auto at1 = [](Dbase* tag) { return text(tag, 1); };
    EXPECT_EQ(at1(trigger), "77") << "the trigger keeps what the client wrote";
    EXPECT_EQ(at1(value), "10");
    EXPECT_EQ(number->getElements(), 2);
    EXPECT_EQ(HartMsgTest::number(number, 1), 2.5);
    EXPECT_EQ(at1(words), "old");
    EXPECT_EQ(at1(kept), "5");
    EXPECT_EQ(text(single), "3");
    EXPECT_EQ(at1(cmdTrigger), "0");

    // A command-trigger item returns to 0 also when its tag is the trigger.
    HartMsg self;
    self.createList(HartMsg::TX);
    self.addEntry(HartMsg::TX, item(HartMsg::INT, 1, trigger, HartMsg::CMDTRIG, 1), 0);
    self.prepareTxList(trigger, 0);
    EXPECT_EQ(at1(trigger), "0");
    self.prepareTxList(trigger, 3);  // no such alternative: nothing happens
}

TEST_F(HartMsgTest, PackedTextReadByTshark)
{
    // A command 13 and a command 12 reply made of the message model's request
    // encoding: tshark's decoding of the packed text must give the tag's texts.
    // Tags declared as long as their items' texts: shorter texts go out padded.
    auto declared = [&](size_t size, const std::string& value) {
        StrVal* tag = strTag(std::string(size, '.'));
        tag->writeValue(value, 0, false, true);
        return tag;
    };
    std::vector<uint8_t> data = {0, 0};
    auto append = [&](const Item& e) {
        uint8_t buf[64];
        const int n = HartMsg::getEntry(buf, sizeof buf, e, 7);
        data.insert(data.end(), buf, buf + n);
    };
    append(item(HartMsg::STR, 6, declared(8, "PT-204")));
    append(item(HartMsg::STR, 12, declared(16, "INLET PRESSURE")));
    data.insert(data.end(), {14, 7, 124});
    auto frame = [](uint8_t command, const std::vector<uint8_t>& d) {
        std::string f = {char(0x06), char(0x80), static_cast<char>(command), static_cast<char>(d.size())};
        f.append(d.begin(), d.end());
        char sum = 0;
        for (char c : f)
            sum = static_cast<char>(sum ^ c);
        return f + sum;
    };
    std::vector<uint8_t> message = {0, 0};
    uint8_t buf[64];
    const int n = HartMsg::getEntry(buf, sizeof buf, item(HartMsg::STR, 24, declared(32, "LOOP 3 OK? [0-9]")), 7);
    message.insert(message.end(), buf, buf + n);

    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeHartIpCapture(dir.file("msg.pcap"), {frame(13, data), frame(12, message)}, true));
    const auto rows = testsupport::tsharkFields(dir.file("msg.pcap"), {"hart_ip.pt.rsp.tag", "hart_ip.pt.rsp.descriptor",
                                                                       "hart_ip.pt.rsp.message"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "PT-204  ");
    EXPECT_EQ(rows[0][1], "INLET PRESSURE  ");
    EXPECT_EQ(rows[1][2], "LOOP 3 OK? [0-9]                ");

    // And back: the reply bytes decode to the same texts.
    StrVal* tag = strTag("........");
    HartMsg::putEntry(data.data() + 2, 6, item(HartMsg::STR, 6, tag));
    EXPECT_EQ(text(tag), "PT-204  ");
}

}  // namespace
