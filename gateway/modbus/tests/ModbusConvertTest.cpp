// Value conversions, byte-order options, and reading and writing through map entries.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

#include "ClassIntVal.h"
#include "ClassModbus.h"
#include "ClassModbusMap.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "ModbusTestUtil.h"

using mbtest::Bytes;
using mbtest::hex;
using mbtest::hexText;
using mbtest::uniqueName;

namespace {

constexpr auto B = ModbusMap::BYTES;
constexpr auto W = ModbusMap::WORDS;
constexpr auto L = ModbusMap::LONGS;

ModbusMap::SwapOpts swapOf(int bits)
{
    return static_cast<ModbusMap::SwapOpts>(bits);
}

}  // namespace

TEST(ModbusConvert, IntegerImagesBothWays)
{
    struct Row {
        ModbusMap::Conversion conversion;
        int swap;
        int value;        // written into the image
        const char* image;
        int decoded;      // read back from the image
    };
    const Row rows[] = {
        {ModbusMap::INT16, 0, 0x1234, "12 34", 0x1234},
        {ModbusMap::INT16, B, 0x1234, "34 12", 0x1234},
        {ModbusMap::INT16, W | L, 0x1234, "12 34", 0x1234},  // no effect on one register
        {ModbusMap::INT16, 0, -1, "ff ff", 65535},            // taken back as unsigned
        {ModbusMap::INT16, 0, 0x12345, "23 45", 0x2345},      // high bits lost
        {ModbusMap::INT32, 0, 0x01020304, "01 02 03 04", 0x01020304},
        {ModbusMap::INT32, B, 0x01020304, "02 01 04 03", 0x01020304},
        {ModbusMap::INT32, W, 0x01020304, "03 04 01 02", 0x01020304},
        {ModbusMap::INT32, B | W, 0x01020304, "04 03 02 01", 0x01020304},
        {ModbusMap::INT32, L, 0x01020304, "01 02 03 04", 0x01020304},
        {ModbusMap::INT32, 0, -1, "ff ff ff ff", -1},
        {ModbusMap::INT32, 0, std::numeric_limits<int>::min(), "80 00 00 00", std::numeric_limits<int>::min()},
    };
    for (const Row& row : rows) {
        unsigned char out[8] = {};
        const int n = ModbusMap::convert(row.value, out, row.conversion, swapOf(row.swap));
        EXPECT_EQ(hexText(Bytes(out, out + n)), row.image) << row.conversion << "/" << row.swap;
        int back = 12345;
        const Bytes image = hex(row.image);
        EXPECT_EQ(ModbusMap::convert(image.data(), back, row.conversion, swapOf(row.swap)), n);
        EXPECT_EQ(back, row.decoded) << row.image;
    }
}

TEST(ModbusConvert, FloatingImagesBothWays)
{
    struct Row {
        ModbusMap::Conversion conversion;
        int swap;
        double value;
        const char* image;
    };
    const Row rows[] = {
        {ModbusMap::FLOAT, 0, 1.0, "3f 80 00 00"},
        {ModbusMap::FLOAT, B, 1.0, "80 3f 00 00"},
        {ModbusMap::FLOAT, W, 1.0, "00 00 3f 80"},
        {ModbusMap::FLOAT, B | W, 1.0, "00 00 80 3f"},
        {ModbusMap::FLOAT, L, -2.5, "c0 20 00 00"},
        {ModbusMap::DOUBLE, 0, 1.0, "3f f0 00 00 00 00 00 00"},
        {ModbusMap::DOUBLE, L, 1.0, "00 00 00 00 3f f0 00 00"},
        {ModbusMap::DOUBLE, W, 1.0, "00 00 3f f0 00 00 00 00"},
        {ModbusMap::DOUBLE, B, 1.0, "f0 3f 00 00 00 00 00 00"},
        {ModbusMap::DOUBLE, B | W | L, 1.0, "00 00 00 00 00 00 f0 3f"},
        {ModbusMap::DOUBLE, 0, -0.1, "bf b9 99 99 99 99 99 9a"},
    };
    for (const Row& row : rows) {
        unsigned char out[8] = {};
        const int n = ModbusMap::convert(row.value, out, row.conversion, swapOf(row.swap));
        EXPECT_EQ(hexText(Bytes(out, out + n)), row.image) << row.conversion << "/" << row.swap;
        double back = 7;
        const Bytes image = hex(row.image);
        EXPECT_EQ(ModbusMap::convert(image.data(), back, row.conversion, swapOf(row.swap)), n);
        EXPECT_EQ(back, row.value) << row.image;
    }
}

TEST(ModbusConvert, FloatRoundsLikeIeeeAlsoBeyondItsRange)
{
    const std::pair<double, const char*> rows[] = {
        {0.1, "3d cc cc cd"},
        {1e300, "7f 80 00 00"},
        {-1e300, "ff 80 00 00"},
        {std::numeric_limits<double>::infinity(), "7f 80 00 00"},
        {std::nan(""), "7f c0 00 00"},
        {static_cast<double>(FLT_MAX) * (1 + 1e-9), "7f 7f ff ff"},  // rounds down to FLT_MAX
        {0x1.ffffffp+127, "7f 80 00 00"},                             // the tie goes to infinity
    };
    for (const auto& [value, image] : rows) {
        unsigned char out[4];
        ModbusMap::convert(value, out, ModbusMap::FLOAT, ModbusMap::NONE);
        EXPECT_EQ(hexText(Bytes(out, out + 4)), image) << value;
    }
    double back = 0;
    const Bytes single = hex("3d cc cc cd");
    ModbusMap::convert(single.data(), back, ModbusMap::FLOAT, ModbusMap::NONE);
    EXPECT_EQ(back, static_cast<double>(0.1f));  // widened exactly
}

TEST(ModbusConvert, OtherConversionsGiveNothing)
{
    unsigned char out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ModbusMap::convert(5, out, ModbusMap::STRING, ModbusMap::NONE), 0);
    EXPECT_EQ(ModbusMap::convert(5, out, ModbusMap::FLOAT, ModbusMap::NONE), 0);
    EXPECT_EQ(ModbusMap::convert(5.0, out, ModbusMap::INT32, ModbusMap::NONE), 0);
    EXPECT_EQ(out[0], 9);
    int i = 7;
    double d = 7;
    EXPECT_EQ(ModbusMap::convert(out, i, ModbusMap::DOUBLE, ModbusMap::NONE), 0);
    EXPECT_EQ(ModbusMap::convert(out, d, ModbusMap::STRING, ModbusMap::NONE), 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(d, 0);
}

TEST(ModbusConvert, BytePermutations)
{
    auto run = [](void (*op)(void*, int), const char* in, int n) {
        Bytes bytes = hex(in);
        op(bytes.data(), n);
        return hexText(bytes);
    };
    EXPECT_EQ(run(Modbus::byteSwap, "01 02 03", 3), "02 01 03");
    EXPECT_EQ(run(Modbus::byteSwap, "01 02", 1), "01 02");
    EXPECT_EQ(run(Modbus::byteSwap, "01 02", -2), "01 02");
    EXPECT_EQ(run(Modbus::wordSwap, "01 02 03 04 05 06", 6), "03 04 01 02 05 06");
    EXPECT_EQ(run(Modbus::longSwap, "01 02 03 04", 4), "01 02 03 04");
    EXPECT_EQ(run(Modbus::longSwap, "01 02 03 04 05 06 07 08 09", 9), "05 06 07 08 01 02 03 04 09");
    EXPECT_EQ(run(Modbus::intSwap, "01 02 03 04 05 06 07 08", 8), "04 03 02 01 08 07 06 05");
    EXPECT_EQ(run(Modbus::intSwap, "01 02", 2), "02 01");
    EXPECT_EQ(run(Modbus::doubleSwap, "01 02 03 04 05 06 07 08", 8), "08 07 06 05 04 03 02 01");
}

TEST(ModbusConvert, ReadAndWriteThroughEntries)
{
    IntVal integer(uniqueName("int"), "", 0x01020304);
    NumVal number(uniqueName("num"), "", std::vector<double>{0.0, 1.0});
    StrVal text(uniqueName("str"), "", std::string(8, ' '));
    text.writeValue(std::string("AB"), 0, false, true);
    ModbusMap map(uniqueName("map"), "Modbus Map", 0, 0, 0, 100, ModbusMap::NORMAL);
    int address = 0;
    ASSERT_EQ(map.addEntry(ModbusMap::HOLDING, address, integer.getName(), ModbusMap::INT32, ModbusMap::WORDS, true,
                           ModbusMap::SZ16), 0);  // 0
    ASSERT_EQ(map.addEntry(ModbusMap::HOLDING, address, number.getName() + ".1", ModbusMap::FLOAT, ModbusMap::NONE,
                           true, ModbusMap::SZ16), 0);  // 2
    ASSERT_EQ(map.addEntry(ModbusMap::HOLDING, address, text.getName(), ModbusMap::STRING, swapOf(B | W), true,
                           ModbusMap::SZ16), 0);  // 4
    ASSERT_EQ(map.addEntry(ModbusMap::HOLDING, address, number.getName() + ".1", ModbusMap::INT32, ModbusMap::NONE,
                           true, ModbusMap::SZ16), 0);  // 8

    unsigned char out[16] = {};
    EXPECT_EQ(map.readEntry(ModbusMap::HOLDING, 0, out, sizeof out), 4);
    EXPECT_EQ(hexText(Bytes(out, out + 4)), "03 04 01 02");
    EXPECT_EQ(integer.getReadCounter(), 1u);  // a counted read
    EXPECT_EQ(map.readEntry(ModbusMap::HOLDING, 2, out, sizeof out), 4);
    EXPECT_EQ(hexText(Bytes(out, out + 4)), "3f 80 00 00");
    // No swap option touches a string; it is padded with blanks to its size.
    EXPECT_EQ(map.readEntry(ModbusMap::HOLDING, 4, out, sizeof out), 8);
    EXPECT_EQ(hexText(Bytes(out, out + 8)), "41 42 20 20 20 20 20 20");
    // Never more than the room given, though the result tells the whole size.
    unsigned char small[3] = {0, 0, 0x77};
    EXPECT_EQ(map.readEntry(ModbusMap::HOLDING, 4, small, 2), 8);
    EXPECT_EQ(small[2], 0x77);
    EXPECT_EQ(map.readEntry(ModbusMap::HOLDING, 1, out, sizeof out), 0);
    EXPECT_EQ(map.readEntry(ModbusMap::HOLDING, 500, out, sizeof out), 0);
    EXPECT_EQ(map.readEntry(ModbusMap::COIL, 0, out, sizeof out), 0);

    // INT32 FF FF FF FF: -1 in the integer tag (with WORDS the same image), -1.0 in
    // the number tag through its int form.
    const Bytes minus = hex("ff ff ff ff");
    EXPECT_EQ(map.writeEntry(ModbusMap::HOLDING, 0, minus.data(), 4), 4);
    EXPECT_EQ(map.writeEntry(ModbusMap::HOLDING, 8, minus.data(), 4), 4);
    int iv = 0;
    double dv = 0;
    integer.readValue(iv, 0, true);
    number.readValue(dv, 1, true);
    EXPECT_EQ(iv, -1);
    EXPECT_EQ(dv, -1.0);

    // Every write is forced and counted, also of an unchanged value.
    const uint32_t writes = integer.getWriteCounter();
    EXPECT_EQ(map.writeEntry(ModbusMap::HOLDING, 0, minus.data(), 4), 4);
    EXPECT_EQ(integer.getWriteCounter(), writes + 1);

    // A string: the bytes up to the first NUL, padded with blanks.
    const Bytes cd = hex("43 44 00 45 46 47 48 49");
    EXPECT_EQ(map.writeEntry(ModbusMap::HOLDING, 4, cd.data(), 8), 8);
    std::string sv;
    text.readValue(sv, 0, true);
    EXPECT_EQ(sv, "CD      ");

    // An image longer than the data that came: nothing written.
    const uint32_t before = number.getWriteCounter();
    const Bytes two = hex("40 00");
    EXPECT_EQ(map.writeEntry(ModbusMap::HOLDING, 2, two.data(), 2), 4);
    EXPECT_EQ(number.getWriteCounter(), before);
    EXPECT_EQ(map.writeEntry(ModbusMap::HOLDING, 4, cd.data(), 7), 8);
    text.readValue(sv, 0, true);
    EXPECT_EQ(sv, "CD      ");
    EXPECT_EQ(map.writeEntry(ModbusMap::HOLDING, 3, cd.data(), 8), 0);
}

TEST(ModbusConvert, AStringOfOddSizeCarriesTheBytesOfItsRegisters)
{
    StrVal text(uniqueName("odd"), "", std::string("ABCDEFG"));
    ModbusMap map(uniqueName("map"), "Modbus Map", 0, 0, 0, 10, ModbusMap::NORMAL);
    int address = 0;
    ASSERT_EQ(map.addEntry(ModbusMap::HOLDING, address, text.getName(), ModbusMap::STRING, ModbusMap::NONE, true,
                           ModbusMap::SZ16), 0);
    unsigned char out[8] = {};
    EXPECT_EQ(map.readEntry(ModbusMap::HOLDING, 0, out, sizeof out), 7);
    const Bytes data = hex("61 62 63 64 65 66 67 68");
    // Three registers: six bytes taken, the seventh never read.
    EXPECT_EQ(map.writeEntry(ModbusMap::HOLDING, 0, data.data(), 6), 6);
    std::string sv;
    text.readValue(sv, 0, true);
    EXPECT_EQ(sv, "abcdef ");
}
