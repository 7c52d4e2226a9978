// Request processing: request bytes to reply bytes over a small map, every exception,
// and crafted frames of the faults that Modbus stacks are known for.

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "ClassIntVal.h"
#include "ClassMbProc.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "ModbusTestUtil.h"

using mbtest::Bytes;
using mbtest::hex;
using mbtest::hexText;
using mbtest::process;
using mbtest::processText;
using mbtest::uniqueName;

namespace {

constexpr auto B = ModbusMap::BYTES;
constexpr auto W = ModbusMap::WORDS;
constexpr auto L = ModbusMap::LONGS;

// The fixture map. HOLDING, one tag per object:
//   0 INT16 0x1234          1 INT16 BYTES 0x1234     2 INT32 0x01020304
//   4 INT32 BYTES+WORDS     6 FLOAT 1.0              8 FLOAT WORDS 1.0
//  10 DOUBLE 1.0           14 DOUBLE LONGS 1.0      18 STRING "AB" of 8
//  22 STRING of size 1 (no register)                23 INT16 0x1234
//  24 STRING of size 0     25 INT16 read-only 7     26 STRING "ABCDEFG" (3 registers)
//  29 INT16 0x1234
// COIL: 0 INT16 256, 1 INT16 0, 2 INT32 0x10000, 4 FLOAT 1.0, 10 INT16 read-only 1
// STATUS: 0 INT16 1      INPUT: 0 INT16 0x1234
struct Fixture {
    std::vector<std::unique_ptr<Dbase>> tags;
    std::unique_ptr<ModbusMap> map;

    Dbase* add(Dbase* tag)
    {
        tags.emplace_back(tag);
        return tag;
    }
    Dbase* integer(int value, unsigned short attr = 0)
    {
        return add(new IntVal(uniqueName("i"), "integer", value, attr));
    }
    Dbase* number(double value) { return add(new NumVal(uniqueName("n"), "number", value)); }
    Dbase* text(const std::string& value, size_t size)
    {
        auto* tag = new StrVal(uniqueName("s"), "text", std::string(size, ' '));
        tag->writeValue(value, 0, false, true);
        return add(tag);
    }
    void put(ModbusMap::Rtype type, int address, Dbase* tag, ModbusMap::Conversion conversion, int swap = 0)
    {
        ASSERT_EQ(map->addEntry(type, address, tag->getName(), conversion, static_cast<ModbusMap::SwapOpts>(swap),
                                true, ModbusMap::SZ16),
                  0)
            << type << "/" << address;
    }

    explicit Fixture(ModbusMap::AddrMode mode = ModbusMap::NORMAL)
        : map(std::make_unique<ModbusMap>(uniqueName("map"), "Modbus Map", 100, 100, 100, 100, mode))
    {
        using M = ModbusMap;
        put(M::HOLDING, 0, integer(0x1234), M::INT16);
        put(M::HOLDING, 1, integer(0x1234), M::INT16, B);
        put(M::HOLDING, 2, integer(0x01020304), M::INT32);
        put(M::HOLDING, 4, integer(0x01020304), M::INT32, B | W);
        put(M::HOLDING, 6, number(1.0), M::FLOAT);
        put(M::HOLDING, 8, number(1.0), M::FLOAT, W);
        put(M::HOLDING, 10, number(1.0), M::DOUBLE);
        put(M::HOLDING, 14, number(1.0), M::DOUBLE, L);
        put(M::HOLDING, 18, text("AB", 8), M::STRING);
        put(M::HOLDING, 22, text("Z", 1), M::STRING);
        put(M::HOLDING, 23, integer(0x1234), M::INT16);
        put(M::HOLDING, 24, text("", 0), M::STRING);
        put(M::HOLDING, 25, integer(7, Dbase::RO), M::INT16);
        put(M::HOLDING, 26, text("ABCDEFG", 7), M::STRING);
        put(M::HOLDING, 29, integer(0x1234), M::INT16);
        put(M::COIL, 0, integer(256), M::INT16);
        put(M::COIL, 1, integer(0), M::INT16);
        put(M::COIL, 2, integer(0x10000), M::INT32);
        put(M::COIL, 4, number(1.0), M::FLOAT);
        put(M::COIL, 10, integer(1, Dbase::RO), M::INT16);
        put(M::STATUS, 0, integer(1), M::INT16);
        put(M::INPUT, 0, integer(0x1234), M::INT16);
    }

    Dbase* tagAt(ModbusMap::Rtype type, int address) { return map->getEntry(type, address)->tag; }
    int intAt(ModbusMap::Rtype type, int address)
    {
        int value = 0;
        tagAt(type, address)->readValue(value, 0, true);
        return value;
    }
    std::string textAt(int address)
    {
        std::string value;
        tagAt(ModbusMap::HOLDING, address)->readValue(value, 0, true);
        return value;
    }
    /// Every value of the fixture, for comparing states.
    std::string snapshot()
    {
        std::string all;
        for (auto& tag : tags) {
            std::string value;
            tag->readValue(value, 0, true);
            all += value + "|";
        }
        return all;
    }
};

struct Case {
    const char* request;
    const char* reply;  // empty: no reply
};

void expectReplies(ModbusMap* map, std::initializer_list<Case> cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(processText(map, c.request), c.reply) << "request " << c.request;
}

}  // namespace

TEST(MbProc, ReadRegisters)
{
    Fixture f;
    expectReplies(f.map.get(), {
        {"03 00 00 00 01", "03 02 12 34"},
        {"03 00 01 00 01", "03 02 34 12"},
        {"03 00 00 00 02", "03 04 12 34 34 12"},
        {"03 00 02 00 04", "03 08 01 02 03 04 04 03 02 01"},
        // An object is read whole: a FLOAT asked with one register gives both.
        {"03 00 06 00 01", "03 04 3f 80 00 00"},
        // From the middle of an object: zeros, then the next object from its start.
        {"03 00 07 00 02", "03 06 00 00 00 00 3f 80"},
        {"03 00 0a 00 04", "03 08 3f f0 00 00 00 00 00 00"},
        {"03 00 0e 00 04", "03 08 00 00 00 00 3f f0 00 00"},
        {"03 00 12 00 04", "03 08 41 42 20 20 20 20 20 20"},
        // Strings of size 1 and 0 have no register: they read as one of zeros and
        // the walk goes on.
        {"03 00 16 00 02", "03 04 00 00 12 34"},
        {"03 00 18 00 02", "03 04 00 00 00 07"},
        // A string of 7 bytes: its three registers, not the byte beyond them.
        {"03 00 1a 00 04", "03 08 41 42 43 44 45 46 12 34"},
        {"03 00 32 00 02", "03 04 00 00 00 00"},
        {"04 00 00 00 02", "04 04 12 34 00 00"},
        {"03 00 00 00 00", "83 02"},
        {"03 00 00 00 7e", "83 03"},
        {"04 00 00 00 7e", "84 03"},
    });
    // Every register read is counted on its tag.
    EXPECT_EQ(f.tagAt(ModbusMap::HOLDING, 0)->getReadCounter(), 2u);
}

TEST(MbProc, ReadBits)
{
    Fixture f;
    expectReplies(f.map.get(), {
        // 256 reads 1 (the image 01 00), 0 reads 0, INT32 0x10000 reads 1 (00 01 00 00),
        // a FLOAT 1.0 reads 1; the unused bits of the last byte are 0.
        {"01 00 00 00 0a", "01 02 15 00"},
        {"01 00 00 00 0b", "01 02 15 04"},
        {"01 00 00 00 00", "01 00"},
        {"01 00 00 07 d1", "81 03"},
        {"02 00 00 00 01", "02 01 01"},
        {"02 00 01 00 01", "02 01 00"},
        {"02 00 01 00 09", "02 02 00 00"},
    });
    const Bytes full = process(f.map.get(), hex("01 00 00 07 d0"));
    ASSERT_EQ(full.size(), 252u);
    EXPECT_EQ(full[1], 250);
    EXPECT_EQ(full[2], 0x15);
}

TEST(MbProc, WriteSingleCoilAndRegister)
{
    Fixture f;
    using M = ModbusMap;
    expectReplies(f.map.get(), {
        {"05 00 01 ff 00", "05 00 01 ff 00"},
        {"05 00 01 12 34", "85 03"},
        {"05 00 63 ff 00", "05 00 63 ff 00"},  // no object: acknowledged
        {"06 00 00 ab cd", "06 00 00 ab cd"},
        {"06 00 01 ab cd", "06 00 01 ab cd"},
        {"06 00 06 40 00", "06 00 06 40 00"},  // the first register of a FLOAT
        {"06 00 63 00 01", "06 00 63 00 01"},
    });
    EXPECT_EQ(f.intAt(M::COIL, 1), 1);
    EXPECT_EQ(f.intAt(M::HOLDING, 0), 0xabcd);  // unsigned
    EXPECT_EQ(f.intAt(M::HOLDING, 1), 0xcdab);
    // A FLOAT takes four bytes; one register's two are not its value: nothing written.
    EXPECT_EQ(f.tagAt(M::HOLDING, 6)->getWriteCounter(), 0u);
    expectReplies(f.map.get(), {{"05 00 00 00 00", "05 00 00 00 00"}});
    EXPECT_EQ(f.intAt(M::COIL, 0), 0);
}

TEST(MbProc, WriteMultipleCoils)
{
    Fixture f;
    using M = ModbusMap;
    expectReplies(f.map.get(), {
        {"0f 00 00 00 02 01 02", "0f 00 00 00 02"},
        {"0f 00 00 07 d1 01 00", "8f 03"},
        {"0f 00 00 00 00 00", "8f 02"},
    });
    EXPECT_EQ(f.intAt(M::COIL, 0), 0);
    EXPECT_EQ(f.intAt(M::COIL, 1), 1);
    // Quantities 1 to 7 in one byte; coils without object are skipped.
    for (int quantity = 1; quantity <= 7; ++quantity) {
        Fixture g;
        const Bytes request = {0x0f, 0, 0, 0, static_cast<uint8_t>(quantity), 1, 0x7f};
        EXPECT_EQ(hexText(process(g.map.get(), request)), hexText(Bytes(request.begin(), request.begin() + 5)));
        EXPECT_EQ(g.intAt(M::COIL, 0), 1);
        EXPECT_EQ(g.intAt(M::COIL, 1), quantity >= 2 ? 1 : 0);
    }
}

TEST(MbProc, WriteMultipleRegisters)
{
    Fixture f;
    using M = ModbusMap;
    expectReplies(f.map.get(), {
        {"10 00 00 00 02 04 00 05 00 06", "10 00 00 00 02"},
        {"10 00 04 00 02 04 04 03 02 01", "10 00 04 00 02"},
        {"10 00 0e 00 04 08 00 00 00 00 40 00 00 00", "10 00 0e 00 04"},
        {"10 00 12 00 04 08 43 44 00 45 46 47 48 49", "10 00 12 00 04"},
        {"10 00 00 00 02 05 00 05 00 06", "90 03"},
        {"10 00 00 00 7e fc", "90 03"},
        {"10 00 00 00 00 00", "90 02"},
    });
    EXPECT_EQ(f.intAt(M::HOLDING, 0), 5);
    EXPECT_EQ(f.intAt(M::HOLDING, 1), 0x0600);
    EXPECT_EQ(f.intAt(M::HOLDING, 4), 0x01020304);
    double d = 0;
    f.tagAt(M::HOLDING, 14)->readValue(d, 0, true);
    EXPECT_EQ(d, 2.0);
    EXPECT_EQ(f.textAt(18), "CD      ");

    // Ending inside an object: the objects before it are written, it is not.
    expectReplies(f.map.get(), {{"10 00 00 00 03 06 00 01 00 02 00 03", "10 00 00 00 03"}});
    EXPECT_EQ(f.intAt(M::HOLDING, 0), 1);
    EXPECT_EQ(f.intAt(M::HOLDING, 1), 0x0200);
    EXPECT_EQ(f.tagAt(M::HOLDING, 2)->getWriteCounter(), 0u);

    // Strings of no register take their register's data and the walk goes on; a
    // string of 7 bytes takes its three registers.
    expectReplies(f.map.get(), {
        {"10 00 16 00 03 06 11 11 22 22 33 33", "10 00 16 00 03"},
        {"10 00 1a 00 04 08 61 62 63 64 65 66 00 09", "10 00 1a 00 04"},
    });
    EXPECT_EQ(f.intAt(M::HOLDING, 23), 0x2222);
    EXPECT_EQ(f.textAt(22), "Z");
    EXPECT_EQ(f.textAt(26), "abcdef ");
    EXPECT_EQ(f.intAt(M::HOLDING, 29), 9);
}

TEST(MbProc, UnknownFunctionsAndShortRequests)
{
    Fixture f;
    expectReplies(f.map.get(), {
        {"00", "80 01"},
        {"07 00 00 00 01", "87 01"},
        {"40", "c0 01"},
        {"42 00", "c2 01"},
        {"c8 00 00", "c8 01"},
        {"11", "91 01"},
        // Too short for the fields of the function.
        {"01", "81 03"},
        {"03 00 00 00", "83 03"},
        {"05 00 01 ff", "85 03"},
        {"06 00 00", "86 03"},
        {"0f 00 00 00 01", "8f 03"},
        {"10 00 00 00 01", "90 03"},
        {"", ""},
    });
    // A buffer that cannot hold every reply is not used.
    unsigned char small[16] = {0x03, 0, 0, 0, 1};
    Modbus::Pdu pdu{small, 5, 16};
    EXPECT_EQ(MbProc::processFrame(f.map.get(), pdu), 0);
    EXPECT_EQ(small[0], 0x03);
    // A length beyond the buffer is not believed.
    unsigned char buffer[Modbus::maxPdu] = {0x03, 0, 0, 0, 1};
    Modbus::Pdu wrong{buffer, Modbus::maxPdu + 1, Modbus::maxPdu};
    EXPECT_EQ(MbProc::processFrame(f.map.get(), wrong), 0);
    // No map: register functions find no address; function 65 does not need one.
    EXPECT_EQ(processText(nullptr, "03 00 00 00 01"), "83 02");
}

TEST(MbProc, CountsThatDisagreeWithTheQuantityOrTheFrame)
{
    Fixture f;
    const std::string before = f.snapshot();
    expectReplies(f.map.get(), {
        // Write multiple coils: a byte count other than the quantity's.
        {"0f 00 00 00 10 01 ff", "8f 03"},
        {"0f 00 00 00 02 02 03 00", "8f 03"},
        {"0f 00 00 00 08 00", "8f 03"},
        // Its data not all in the frame.
        {"0f 00 00 00 10 02 ff", "8f 03"},
        // Write multiple registers: byte count and quantity disagree.
        {"10 00 00 00 02 05 00 05 00 06 00", "90 03"},
        {"10 00 00 00 02 02 00 05", "90 03"},
        // The byte count agrees but the data did not all arrive.
        {"10 00 00 00 02 04 00 05 00", "90 03"},
        {"10 00 00 00 7d fa", "90 03"},
    });
    EXPECT_EQ(f.snapshot(), before);
}

TEST(MbProc, AddressRangesRunningOffTheTable)
{
    Fixture f;
    const Bytes last = process(f.map.get(), hex("03 ff ff 00 7d"));
    ASSERT_EQ(last.size(), 252u);
    EXPECT_EQ(last[1], 250);
    EXPECT_EQ(hexText(process(f.map.get(), hex("01 ff f0 07 d0"))).substr(0, 5), "01 fa");
    expectReplies(f.map.get(), {
        {"06 ff ff 00 01", "06 ff ff 00 01"},
        {"05 ff ff ff 00", "05 ff ff ff 00"},
        {"10 ff ff 00 02 04 00 01 00 02", "10 ff ff 00 02"},
        {"0f ff ff 00 02 01 03", "0f ff ff 00 02"},
    });
    Fixture strict(ModbusMap::STRICT);
    expectReplies(strict.map.get(), {
        {"03 ff ff 00 7d", "83 02"},
        {"01 00 63 00 02", "81 02"},
        {"10 00 63 00 02 04 00 01 00 02", "90 02"},
    });
}

TEST(MbProc, StrictAddressMode)
{
    Fixture f(ModbusMap::STRICT);
    using M = ModbusMap;
    expectReplies(f.map.get(), {
        {"03 00 32 00 01", "83 02"},
        {"03 00 07 00 01", "83 02"},                  // inside an object
        {"03 00 1d 00 02", "03 04 12 34 00 00"},     // later registers without object: zeros
        {"04 00 01 00 01", "84 02"},
        {"01 00 05 00 01", "81 02"},
        {"02 00 00 00 03", "02 01 01"},
        {"05 00 63 ff 00", "05 00 63 ff 00"},        // single writes never refuse an address
        {"06 00 63 00 01", "06 00 63 00 01"},
        // The first is written, then the missing one refuses.
        {"10 00 1d 00 02 04 00 09 00 09", "90 02"},
        {"0f 00 04 00 02 01 00", "8f 02"},
    });
    EXPECT_EQ(f.intAt(M::HOLDING, 29), 9);
    double coil = 1;
    f.tagAt(M::COIL, 4)->readValue(coil, 0, true);
    EXPECT_EQ(coil, 1.0);  // a FLOAT coil is not written from one register's image
    expectReplies(f.map.get(), {{"0f 00 00 00 03 01 00", "0f 00 00 00 03"}});
    EXPECT_EQ(f.intAt(M::COIL, 2), 0x10000);  // an INT32 coil: not written either
    EXPECT_EQ(f.intAt(M::COIL, 0), 0);
}

TEST(MbProc, MastersDoNotWriteReadOnlyTags)
{
    Fixture f;
    using M = ModbusMap;
    const std::string before = f.snapshot();
    expectReplies(f.map.get(), {
        {"05 00 0a 00 00", "85 02"},
        {"06 00 19 00 01", "86 02"},
        {"0f 00 09 00 02 01 00", "8f 02"},
        // The request also covers writable objects before the read-only one: nothing
        // is written.
        {"10 00 17 00 03 06 00 01 00 02 00 03", "90 02"},
        {"03 00 19 00 01", "03 02 00 07"},
    });
    EXPECT_EQ(f.snapshot(), before);
    EXPECT_EQ(f.tagAt(M::HOLDING, 25)->getWriteCounter(), 0u);
    EXPECT_EQ(f.tagAt(M::HOLDING, 23)->getWriteCounter(), 0u);
    // The gateway's own writers are not bound by the right.
    f.tagAt(M::HOLDING, 25)->writeValue(8, 0, false, false);
    EXPECT_EQ(f.intAt(M::HOLDING, 25), 8);
}

TEST(MbProc, ARegisterReadNeverCarriesMoreThan250Bytes)
{
    std::vector<std::unique_ptr<Dbase>> tags;
    tags.emplace_back(new StrVal(uniqueName("long"), "", std::string(300, 'x')));
    tags.emplace_back(new NumVal(uniqueName("d"), "", 1.0));
    ModbusMap map(uniqueName("map"), "Modbus Map", 0, 0, 0, 400, ModbusMap::NORMAL);
    int address = 0;
    ASSERT_EQ(map.addEntry(ModbusMap::HOLDING, address, tags[0]->getName(), ModbusMap::STRING, ModbusMap::NONE,
                           true, ModbusMap::SZ16), 0);
    address = 224;
    ASSERT_EQ(map.addEntry(ModbusMap::HOLDING, address, tags[1]->getName(), ModbusMap::DOUBLE, ModbusMap::NONE,
                           true, ModbusMap::SZ16), 0);
    // The string of 150 registers is cut at the quantity.
    Bytes reply = process(&map, hex("03 00 00 00 7d"));
    ASSERT_EQ(reply.size(), 252u);
    EXPECT_EQ(reply[1], 250);
    EXPECT_EQ(reply[251], 'x');
    reply = process(&map, hex("03 00 00 00 01"));
    EXPECT_EQ(hexText(reply), "03 02 78 78");
    // A DOUBLE at the last register of a full read: only its first register.
    reply = process(&map, hex("03 00 64 00 7d"));
    ASSERT_EQ(reply.size(), 252u);
    EXPECT_EQ(reply[1], 250);
    EXPECT_EQ(hexText(Bytes(reply.end() - 2, reply.end())), "3f f0");
    // Short of the limit the object is carried whole beyond the quantity.
    reply = process(&map, hex("03 00 e0 00 01"));
    EXPECT_EQ(hexText(reply), "03 08 3f f0 00 00 00 00 00 00");
}

// Random requests of every function and length against the fixture: processing
// must never read beyond the bytes that arrived (the same request with other bytes
// behind it gives the same reply and the same values), never write beyond the
// buffer (AddressSanitizer watches it) and always answer within a PDU.
TEST(MbProc, RandomRequestsStayWithinTheirBytes)
{
    Fixture a;
    Fixture b;
    std::mt19937 random(20240611);
    const uint8_t functions[] = {1, 2, 3, 4, 5, 6, 15, 16, 65, 0, 7, 0x90};
    for (int round = 0; round < 50000; ++round) {
        Bytes request(static_cast<size_t>(random() % 24));
        for (uint8_t& byte : request)
            byte = static_cast<uint8_t>(random());
        if (!request.empty())
            request[0] = functions[random() % std::size(functions)];
        if (request.size() > 2 && request[0] != 65) {
            request[1] = 0;  // addresses near the fixture's objects
            request[2] = static_cast<uint8_t>(request[2] % 32);
        }
        if (request.size() > 4 && random() % 2) {
            request[3] = 0;  // small quantities, and byte counts that agree with them
            request[4] = static_cast<uint8_t>(request[4] % 12);
            if (request.size() > 5 && request[0] == 15)
                request[5] = static_cast<uint8_t>((request[4] + 7) / 8);
            if (request.size() > 5 && request[0] == 16)
                request[5] = static_cast<uint8_t>(request[4] * 2);
        }
        if (request.size() > 1 && request[0] == 65)
            request[1] %= 5;
        const Bytes replyA = process(a.map.get(), request, 0x00);
        const Bytes replyB = process(b.map.get(), request, 0xff);
        ASSERT_EQ(hexText(replyA), hexText(replyB)) << "request " << hexText(request);
        ASSERT_EQ(a.snapshot(), b.snapshot()) << "request " << hexText(request);
    }
}
