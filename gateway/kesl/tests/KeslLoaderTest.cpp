#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KeslImage.h"
#include "KeslLoader.h"

namespace {

using testsupport::FN;
using testsupport::K;
using testsupport::KeslImage;
using testsupport::OP;
using testsupport::V;
namespace op = testsupport::op;

struct Decoded {
    const char* error;
    std::string variableName;
    kesl::KeslTables tables;
};

Decoded decode(const std::string& file)
{
    Decoded d;
    d.error = kesl::decodeScript(reinterpret_cast<const uint8_t*>(file.data()), file.size(), d.tables,
                                 d.variableName);
    return d;
}

std::string text(const char* error)
{
    return error ? error : "(loaded)";
}

// A small sound script: two variables, a constant, a function with a parameter that
// calls itself once, a loop, a string initialiser and one record of each data kind.
KeslImage sample()
{
    KeslImage im;
    uint32_t n = im.variable("n", KeslImage::INT);
    uint32_t s = im.variable("s", KeslImage::BYTE, 1, 8);
    uint32_t one = im.intConst(1);
    uint32_t main = im.function("main", 'I');
    uint32_t twice = im.function("twice", 'I', {n});
    im.stringInit("hi", s);
    im.dataInt(5);
    im.dataString("x");
    im.dataDouble(2.5);
    im.begin(main);
    auto top = im.label(), done = im.label();
    im.place(top);
    im.ifZero({V(n)}, done);
    im.stmt({V(n), K(one), OP(op::MINUSEQUALS)});
    im.jump(top);
    im.place(done);
    im.ret({K(one), FN(twice)});
    im.begin(twice);
    im.ret({V(n), V(n), OP(op::PLUS)});
    return im;
}

TEST(KeslLoader, SoundFileFillsEveryTable)
{
    KeslImage im = sample();
    im.setTrailer("trailing bytes are not read");
    Decoded d = decode(im.bytes());
    ASSERT_EQ(d.error, nullptr) << d.error;
    const kesl::KeslTables& t = d.tables;
    ASSERT_EQ(t.variables.size(), 2u);
    EXPECT_EQ(t.variables[1].name, "s");
    EXPECT_EQ(t.variables[1].size, 8u);
    EXPECT_EQ(std::memcmp(t.variables[1].storage.get(), "hi\0\0\0\0\0\0", 8), 0);
    ASSERT_EQ(t.functions.size(), 2u);
    EXPECT_EQ(t.functions[1].name, "twice");
    EXPECT_EQ(t.functions[1].params, std::vector<uint32_t>{0});
    ASSERT_EQ(t.data.size(), 3u);
    EXPECT_EQ(t.data[0].i, 5);
    EXPECT_EQ(t.data[1].s, "x");
    EXPECT_EQ(t.data[2].d, 2.5);
    EXPECT_EQ(t.icodeCount, t.icode.size() - 1);
    EXPECT_EQ(t.icode.back(), 0u);  // the stop word after the last instruction
}

TEST(KeslLoader, StorageFollowsTypeAndDimensions)
{
    KeslImage im;
    struct Case {
        uint8_t type;
        uint32_t dim1, dim2;
        size_t size;
    };
    const std::vector<Case> cases = {
        {KeslImage::DOUBLE, 3, 4, 96}, {KeslImage::BYTE, 1, 20, 20}, {KeslImage::INT, 5, 0, 0},
        {KeslImage::INT, 2, 3, 24},    {KeslImage::WORD, 1, 2, 8},   {KeslImage::WORD2, 1, 1, 4},
        {KeslImage::BLOCK5, 1, 7, 7},  {KeslImage::BLOCK6, 2, 2, 4}, {42, 3, 3, 9},
    };
    for (const Case& c : cases)
        im.variable("v", c.type, c.dim1, c.dim2);
    im.function("main", 'I');
    im.ret();
    Decoded d = decode(im.bytes());
    ASSERT_EQ(d.error, nullptr) << d.error;
    for (size_t k = 0; k < cases.size(); ++k) {
        const kesl::KESL_VARIABLE& v = d.tables.variables[k];
        EXPECT_EQ(v.size, cases[k].size) << "variable " << k;
        EXPECT_EQ(v.storage != nullptr, cases[k].size > 0) << "variable " << k;
        for (size_t b = 0; b < v.size; ++b)
            ASSERT_EQ(v.storage[b], 0) << "variable " << k;
    }
}

TEST(KeslLoader, RecordLayouts)
{
    // A constant of any letter but 'I' holds 8 bytes; a function without parameters
    // is followed directly by the next function's name; a count of 0 or less is an
    // empty table; names of 255 characters are whole.
    KeslImage im;
    const std::string longest(255, 'n');
    im.variable(longest, KeslImage::INT);
    im.doubleConst(1.5, 'Z');
    im.intConst(-7);
    im.doubleConst(-0.25);
    uint32_t f0 = im.function("f0", 'V');
    uint32_t f1 = im.function("f1", 'D', {0}, "X");
    im.begin(f0);
    im.ret();
    im.begin(f1);
    im.ret();
    im.setCount(KeslImage::DATA, -3);
    Decoded d = decode(im.bytes());
    ASSERT_EQ(d.error, nullptr) << d.error;
    EXPECT_EQ(d.tables.variables[0].name, longest);
    ASSERT_EQ(d.tables.constants.size(), 3u);
    EXPECT_EQ(d.tables.constants[0].letter, 'Z');
    EXPECT_EQ(d.tables.constants[0].d, 1.5);
    EXPECT_EQ(d.tables.constants[1].i, -7);
    EXPECT_EQ(d.tables.constants[2].d, -0.25);
    EXPECT_EQ(d.tables.functions[0].name, "f0");
    EXPECT_TRUE(d.tables.functions[0].params.empty());
    EXPECT_EQ(d.tables.functions[1].name, "f1");
    EXPECT_EQ(d.tables.functions[1].ret, 'D');
    EXPECT_EQ(d.tables.functions[1].entry, 1u);
    EXPECT_TRUE(d.tables.data.empty());
}

TEST(KeslLoader, EveryCutShortFileIsRefused)
{
    const std::string file = sample().bytes();
    for (size_t n = 0; n < file.size(); ++n)
        ASSERT_EQ(text(decode(file.substr(0, n)).error), kesl::errFormat) << "cut at " << n;
}

TEST(KeslLoader, BrokenFilesAndTheirErrors)
{
    using Mutation = std::function<void(KeslImage&)>;
    struct Case {
        const char* what;
        Mutation mutate;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"version 126", [](KeslImage& im) { im.setVersion(126); }, kesl::errVersion},
        {"version 128", [](KeslImage& im) { im.setVersion(128); }, kesl::errVersion},
        {"no instruction", [](KeslImage& im) { im.setCount(KeslImage::INSTRUCTIONS, 0); }, kesl::errNoIcode},
        {"negative instruction count", [](KeslImage& im) { im.setCount(KeslImage::INSTRUCTIONS, -1); },
         kesl::errNoIcode},
        {"data letter X", [](KeslImage& im) { im.dataRaw('X', "1234"); }, kesl::errFormat},
        {"expression of no words", [](KeslImage& im) { im.expression({}); }, kesl::errFormat},
        {"name of 256 characters", [](KeslImage& im) { im.variable(std::string(256, 'a'), 1); }, kesl::errFormat},
        {"data string of 256 characters", [](KeslImage& im) { im.dataString(std::string(256, 'a')); },
         kesl::errFormat},
        {"variable count beyond the file", [](KeslImage& im) { im.setCount(KeslImage::VARIABLES, 0x7FFFFFFF); },
         kesl::errFormat},
        {"expression count beyond the file",
         [](KeslImage& im) { im.setCount(KeslImage::EXPRESSIONS, 0x10000000); }, kesl::errFormat},
        {"instruction count beyond the file",
         [](KeslImage& im) { im.setCount(KeslImage::INSTRUCTIONS, 0x40000000); }, kesl::errFormat},
        {"initialiser of a variable not in the table", [](KeslImage& im) { im.stringInit("a", 9); },
         kesl::errFormat},
        {"initialiser without room for its NUL",
         [](KeslImage& im) { im.stringInit("abcdefgh", 1); }, kesl::errFormat},
        {"initialiser of a variable without storage",
         [](KeslImage& im) { im.stringInit("", im.variable("empty", KeslImage::BYTE, 0, 0)); }, kesl::errFormat},
        {"start function not in the table", [](KeslImage& im) { im.setStart(2); }, kesl::errFormat},
        {"entry outside the instructions", [](KeslImage& im) { im.setEntry(1, 1000); }, kesl::errFormat},
        {"entry on an operand word", [](KeslImage& im) { im.setEntry(1, 1); }, kesl::errFormat},
        {"parameter variable not in the table", [](KeslImage& im) { im.function("p", 'I', {7}); },
         kesl::errFormat},
        {"expression naming a variable not in the table", [](KeslImage& im) { im.expression({V(2)}); },
         kesl::errFormat},
        {"expression naming a constant not in the table", [](KeslImage& im) { im.expression({K(1)}); },
         kesl::errFormat},
        {"expression calling a function not in the table", [](KeslImage& im) { im.expression({FN(2)}); },
         kesl::errFormat},
        {"instruction naming an expression not in the table",
         [](KeslImage& im) {
             im.word(0x4001);
             im.word(99);
         },
         kesl::errFormat},
        {"jump beyond the instructions",
         [](KeslImage& im) {
             im.word(5);
             im.word(im.here() + 1);
         },
         kesl::errFormat},
        {"jump onto an operand word",
         [](KeslImage& im) {
             im.word(5);
             im.word(1);
         },
         kesl::errFormat},
        {"case test jumping beyond the instructions",
         [](KeslImage& im) {
             im.word(6);
             im.word(0);
             im.word(5000);
         },
         kesl::errFormat},
        {"operands running past the last word",
         [](KeslImage& im) {
             im.word(4);
             im.word(0);
         },
         kesl::errFormat},
    };
    for (const Case& c : cases) {
        KeslImage im = sample();
        c.mutate(im);
        Decoded d = decode(im.bytes());
        EXPECT_EQ(text(d.error), c.error) << c.what;
    }
}

TEST(KeslLoader, StorageSizeThatOverflowsIsRefusedWithTheVariableName)
{
    // 0xFFFFFFFF x 0xFFFFFFFF x 8 would wrap to 8 bytes in 64-bit arithmetic.
    KeslImage im;
    im.variable("ok", KeslImage::BYTE, 1, 4);
    im.variable("huge", KeslImage::DOUBLE, 0xFFFFFFFF, 0xFFFFFFFF);
    im.function("main", 'I');
    im.ret();
    Decoded d = decode(im.bytes());
    EXPECT_EQ(text(d.error), kesl::errVariable);
    EXPECT_EQ(d.variableName, "huge");
}

TEST(KeslLoader, UnknownGroupsAndCodesAreLeftToTheRun)
{
    // They stop the script only when reached.
    KeslImage im;
    im.function("main", 'I');
    im.ret();
    im.expression({0x05000000});
    im.word(7);
    im.word(0xFFFF);
    Decoded d = decode(im.bytes());
    EXPECT_EQ(d.error, nullptr) << d.error;
}

}  // namespace
