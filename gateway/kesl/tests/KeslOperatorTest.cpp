#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "KeslImage.h"
#include "KeslText.h"
#include "ScriptRun.h"
#include "TestSupport.h"

namespace {

using kesltest::runScript;
using testsupport::K;
using testsupport::KeslImage;
using testsupport::OP;
using testsupport::V;
namespace op = testsupport::op;

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t intMin = std::numeric_limits<int32_t>::min();
constexpr int32_t intMax = std::numeric_limits<int32_t>::max();

// An operand or a result: an integer or a double.
struct Num {
    char letter;
    double value;
};
Num I(double v)
{
    return {'I', v};
}
Num D(double v)
{
    return {'D', v};
}

std::string show(const Num& n)
{
    return std::string(1, n.letter) + " " + std::to_string(n.value);
}

uint32_t constant(KeslImage& im, const Num& n)
{
    return n.letter == 'I' ? im.intConst(static_cast<int32_t>(n.value)) : im.doubleConst(n.value);
}

bool same(const kesl::KeslValue& got, const Num& want)
{
    if (got.letter != want.letter)
        return false;
    if (want.letter == 'I')
        return got.i == static_cast<int32_t>(want.value);
    if (std::isnan(want.value))
        return std::isnan(got.d);
    // Signed zeros count: NEGATE and ABS are defined on the sign bit.
    return got.d == want.value && std::signbit(got.d) == std::signbit(want.value);
}

class KeslOperators : public ::testing::Test {
protected:
    // main returns the value of: operands as constants, then the operator.
    kesl::KeslValue apply(uint32_t code, const std::vector<Num>& operands)
    {
        KeslImage im;
        im.function("main", 'I');
        std::vector<uint32_t> words;
        for (const Num& n : operands)
            words.push_back(K(constant(im, n)));
        words.push_back(OP(code));
        im.word(0x4003);
        im.word(im.expression(words));
        auto run = runScript(im.bytes());
        EXPECT_FALSE(run->ended) << run->error;
        return run->top();
    }

    testsupport::LogCapture log;
};

TEST_F(KeslOperators, ValuesAndTypes)
{
    struct Case {
        uint32_t code;
        std::vector<Num> operands;
        Num result;
    };
    const std::vector<Case> cases = {
        {op::PLUS, {I(intMax), I(1)}, I(intMin)},
        {op::PLUS, {I(1), D(2.5)}, D(3.5)},
        {op::MINUS, {I(10), I(3)}, I(7)},
        {op::MINUS, {D(3), I(10)}, D(-7)},
        {op::MINUS, {I(intMin), I(1)}, I(intMax)},
        {op::MULTIPLY, {I(65536), I(65536)}, I(0)},
        {op::MULTIPLY, {I(2), D(1.5)}, D(3)},
        {op::DIVIDE, {I(7), I(2)}, I(3)},
        {op::DIVIDE, {I(-7), I(2)}, I(-3)},
        {op::DIVIDE, {I(7), I(0)}, I(0)},
        {op::DIVIDE, {I(intMin), I(-1)}, I(intMin)},
        {op::DIVIDE, {D(7), I(0)}, D(0)},
        {op::DIVIDE, {I(7), D(-0.0)}, D(0)},
        {op::DIVIDE, {I(7), D(2)}, D(3.5)},
        {op::MODULO, {I(-7), I(2)}, I(-1)},
        {op::MODULO, {I(7), I(-2)}, I(1)},
        {op::MODULO, {I(7), I(0)}, I(7)},
        {op::MODULO, {I(intMin), I(-1)}, I(0)},
        {op::MODULO, {D(7.9), I(2)}, I(1)},
        {op::SQRT, {I(16)}, D(4)},
        {op::POW, {I(2), I(10)}, D(1024)},
        {op::SIN, {I(0)}, D(0)},
        {op::COS, {D(0)}, D(1)},
        {op::TAN, {I(0)}, D(0)},
        {op::LOG10, {I(1000)}, D(3)},
        {op::LOG, {I(1)}, D(0)},
        {op::EXP, {I(0)}, D(1)},
        {op::NEGATE, {I(5)}, I(-5)},
        {op::NEGATE, {I(intMin)}, I(intMin)},
        {op::NEGATE, {D(2.5)}, D(-2.5)},
        {op::NEGATE, {D(0.0)}, D(-0.0)},
        {op::ABS, {I(-5)}, I(5)},
        {op::ABS, {I(intMin)}, I(intMin)},
        {op::ABS, {D(-2.5)}, D(2.5)},
        {op::ABS, {D(-0.0)}, D(-0.0)},
        {op::ABS, {D(-inf)}, D(inf)},
        {op::GT, {I(3), I(2)}, I(1)},
        {op::GT, {I(-1), I(0)}, I(0)},
        {op::LT, {I(1), D(1.5)}, I(1)},
        {op::EQ, {I(2), D(2.0)}, I(1)},
        {op::EQ, {D(nan), D(nan)}, I(0)},
        {op::GE, {I(2), I(2)}, I(1)},
        {op::LE, {I(3), I(2)}, I(0)},
        {op::LT, {D(nan), I(1)}, I(0)},
        {op::NE, {D(nan), D(nan)}, I(1)},
        {op::NE, {I(2), D(2)}, I(0)},
        {op::NOT, {D(0.0)}, I(1)},
        {op::NOT, {D(-0.0)}, I(1)},
        {op::NOT, {I(3)}, I(0)},
        {op::AND, {I(2), D(0.0)}, I(0)},
        {op::AND, {I(2), D(0.5)}, I(1)},
        {op::OR, {I(0), I(-3)}, I(1)},
        {op::OR, {I(0), D(0)}, I(0)},
        {op::BITAND, {I(12), I(10)}, I(8)},
        {op::BITOR, {I(12), I(10)}, I(14)},
        {op::BITXOR, {I(12), I(10)}, I(6)},
        {op::BITNOT, {I(0)}, I(-1)},
        {op::LSHIFT, {I(1), I(31)}, I(intMin)},
        {op::LSHIFT, {I(1), I(33)}, I(0)},
        {op::LSHIFT, {I(1), I(256)}, I(1)},  // only the low 8 bits count
        {op::RSHIFT, {I(-8), I(1)}, I(-4)},
        {op::RSHIFT, {I(-8), I(40)}, I(-1)},
        {op::RSHIFT, {I(8), I(40)}, I(0)},
        {op::ISNONFINITE, {D(inf)}, I(1)},
        {op::ISNONFINITE, {D(nan)}, I(1)},
        {op::ISNONFINITE, {D(1)}, I(0)},
        {op::ISNONFINITE2, {D(-inf)}, I(1)},
        {op::ISFINITE, {D(1)}, I(1)},
        {op::ISFINITE, {D(nan)}, I(0)},
        {op::ISFINITE, {I(5)}, I(1)},
        {op::FLOATBITS, {I(0x3FC00000)}, D(1.5)},
        {op::ZERO, {}, I(0)},
        {120, {I(9)}, I(9)},  // codes without a meaning leave the stack alone
        {99, {I(9)}, I(9)},
        {259, {D(9)}, D(9)},
    };
    for (const Case& c : cases) {
        kesl::KeslValue got = apply(c.code, c.operands);
        EXPECT_TRUE(same(got, c.result)) << "code " << c.code << " operands " << c.operands.size() << ": got "
                                         << got.letter << " " << got.i << "/" << got.d << ", want "
                                         << show(c.result);
    }
}

TEST_F(KeslOperators, AssignmentsStoreAndAnswer)
{
    struct Case {
        uint32_t code;
        uint8_t type;
        Num initial;
        std::vector<Num> operand;  // empty for ++ and --
        Num stored;
        Num result;
    };
    using T = KeslImage;
    const std::vector<Case> cases = {
        {op::ASSIGN, T::BYTE, I(0), {I(300)}, I(44), I(300)},
        {op::ASSIGN, T::INT, I(0), {D(2.9)}, I(2), D(2.9)},
        {op::PLUSEQUALS, T::INT, I(2), {D(1.5)}, I(3), D(3)},
        {op::PLUSEQUALS, T::INT, I(2), {I(3)}, I(5), I(5)},
        {op::PLUSEQUALS, T::INT, I(intMax), {I(1)}, I(intMin), I(intMin)},
        {op::PLUSEQUALS, T::DOUBLE, D(2.5), {I(1)}, D(3.5), D(3.5)},
        {op::MINUSEQUALS, T::INT, I(2), {D(2.9)}, I(0), D(0)},
        {op::MULTIPLYEQUALS, T::INT, I(3), {I(2)}, I(6), I(6)},
        {op::MULTIPLYEQUALS, T::DOUBLE, D(3), {D(0.5)}, D(1.5), D(1.5)},
        {op::DIVIDEEQUALS, T::INT, I(7), {I(2)}, I(3), I(3)},
        {op::DIVIDEEQUALS, T::INT, I(7), {D(0.5)}, I(7), D(7)},
        {op::DIVIDEEQUALS, T::INT, I(7), {I(0)}, I(7), I(7)},
        {op::DIVIDEEQUALS, T::INT, I(intMin), {I(-1)}, I(intMin), I(intMin)},
        {op::DIVIDEEQUALS, T::DOUBLE, D(7), {D(0)}, D(7), D(7)},
        {op::DIVIDEEQUALS, T::DOUBLE, D(7), {I(2)}, D(3.5), D(3.5)},
        {op::PLUSPLUS, T::INT, I(5), {}, I(6), I(5)},
        {op::PLUSPLUS, T::BYTE, I(255), {}, I(0), I(255)},
        {op::PLUSPLUS, T::INT, I(intMax), {}, I(intMin), I(intMax)},
        {op::PLUSPLUS, T::DOUBLE, D(2.5), {}, D(2.5), I(2)},
        {op::MINUSMINUS, T::INT, I(5), {}, I(4), I(5)},
        {op::RSHIFTEQUALS, T::INT, I(-8), {I(1)}, I(-4), I(-4)},
        {op::LSHIFTEQUALS, T::INT, I(1), {I(40)}, I(0), I(0)},
        {op::OREQUALS, T::INT, I(12), {I(3)}, I(15), I(15)},
        {op::ANDEQUALS, T::INT, I(12), {I(10)}, I(8), I(8)},
        {op::XOREQUALS, T::BYTE, I(12), {I(10)}, I(6), I(6)},
        {op::OREQUALS, T::DOUBLE, D(2.5), {I(1)}, D(2.5), I(3)},
    };
    for (const Case& c : cases) {
        KeslImage im;
        uint32_t v = im.variable("v", c.type);
        im.function("main", 'I');
        im.stmt({V(v), K(constant(im, c.initial)), OP(op::ASSIGN)});
        std::vector<uint32_t> words = {V(v)};
        for (const Num& n : c.operand)
            words.push_back(K(constant(im, n)));
        words.push_back(OP(c.code));
        im.word(0x4003);
        im.word(im.expression(words));
        auto run = runScript(im.bytes());
        ASSERT_FALSE(run->ended) << run->error;
        const std::string what = "code " + std::to_string(c.code) + " on " + show(c.initial);
        EXPECT_TRUE(same(run->variable(v), c.stored)) << what << ": stored";
        EXPECT_TRUE(same(run->top(), c.result)) << what << ": result";
    }
}

TEST_F(KeslOperators, ReferencesAndIndexing)
{
    KeslImage im;
    im.variable("x", KeslImage::INT);
    im.variable("y", KeslImage::INT);
    uint32_t a = im.variable("a", KeslImage::INT, 1, 8);
    uint32_t grid = im.variable("grid", KeslImage::INT, 3, 10);
    uint32_t ref = im.variable("ref", KeslImage::INT);
    im.function("main", 'I');
    // ref = &a[3]; *ref = 42;
    im.stmt({V(ref), V(a), K(im.intConst(3)), OP(op::INDEX), OP(op::ADDRESSOF), OP(op::ASSIGN)});
    im.stmt({V(ref), OP(op::DEREFERENCE), K(im.intConst(42)), OP(op::ASSIGN)});
    // grid[2][3] = 7;
    im.stmt({V(grid), K(im.intConst(2)), OP(op::ROWINDEX), K(im.intConst(3)), OP(op::INDEX),
             K(im.intConst(7)), OP(op::ASSIGN)});
    im.ret();
    auto run = runScript(im.bytes());
    ASSERT_FALSE(run->ended) << run->error;
    EXPECT_EQ(run->variable(ref).i, 2 * 65536 + 3);
    EXPECT_EQ(run->variable(a, 3).i, 42);
    EXPECT_EQ(run->variable(grid, 23).i, 7);
}

TEST_F(KeslOperators, RowBeyondTheArrayStaysBeyondIt)
{
    // Row 0x10000 of rows of 0x10000 elements is element 2^32: it must not wrap to 0.
    KeslImage im;
    uint32_t grid = im.variable("grid", KeslImage::BYTE, 1, 0x10000);
    im.function("main", 'I');
    im.stmt({V(grid), K(im.intConst(0x10000)), OP(op::ROWINDEX), K(im.intConst(1)), OP(op::ASSIGN)});
    im.ret();
    auto run = runScript(im.bytes());
    EXPECT_EQ(run->error, "Array index out of range grid[-1]");
    EXPECT_EQ(run->g.script.variables[grid].storage[0], 0);
}

// A script over a few byte arrays initialised with texts; the expression's result
// and the arrays afterwards are the test's.
struct Strings {
    KeslImage im;
    std::vector<uint32_t> vars;

    explicit Strings(const std::vector<std::pair<std::string, uint32_t>>& arrays)
    {
        for (const auto& [text, size] : arrays) {
            vars.push_back(im.variable("s" + std::to_string(vars.size()), KeslImage::BYTE, 1, size));
            if (size > 0)
                im.stringInit(text, vars.back());
        }
        im.function("main", 'I');
    }
    // Words that push a reference to byte offset of array k.
    std::vector<uint32_t> ref(size_t k, int32_t offset = 0)
    {
        return {V(vars[k]), K(im.intConst(offset)), OP(op::INDEX), OP(op::ADDRESSOF)};
    }
};

std::vector<uint32_t> join(std::initializer_list<std::vector<uint32_t>> parts)
{
    std::vector<uint32_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(KeslOperators, StringOperations)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint32_t>> arrays;  // text, size
        std::function<std::vector<uint32_t>(Strings&)> words;
        Num result;
        std::string array0;  // text of array 0 afterwards
    };
    auto k = [](Strings& s, int32_t v) { return std::vector<uint32_t>{K(s.im.intConst(v))}; };
    auto o = [](uint32_t code) { return std::vector<uint32_t>{OP(code)}; };
    const std::vector<Case> cases = {
        {"strlen", {{"hello", 8}}, [&](Strings& s) { return join({s.ref(0), o(op::STRLEN)}); }, I(5), "hello"},
        {"strlen from an offset", {{"hello", 8}}, [&](Strings& s) { return join({s.ref(0, 2), o(op::STRLEN)}); },
         I(3), "hello"},
        {"strcpy", {{"", 8}, {"abc", 4}},
         [&](Strings& s) { return join({s.ref(0), s.ref(1), o(op::STRCPY), o(op::STRLEN)}); }, I(3), "abc"},
        {"strcat", {{"ab", 8}, {"cd", 4}},
         [&](Strings& s) { return join({s.ref(0), s.ref(1), o(op::STRCAT), o(op::STRLEN)}); }, I(4), "abcd"},
        {"strcat of itself", {{"ab", 8}},
         [&](Strings& s) { return join({s.ref(0), s.ref(0), o(op::STRCAT), o(op::STRLEN)}); }, I(4), "abab"},
        {"strcmp equal", {{"abc", 4}, {"abc", 4}},
         [&](Strings& s) { return join({s.ref(0), s.ref(1), o(op::STRCMP), k(s, 0), o(op::EQ)}); }, I(1), "abc"},
        {"strcmp less", {{"abc", 4}, {"abd", 4}},
         [&](Strings& s) { return join({s.ref(0), s.ref(1), o(op::STRCMP), k(s, 0), o(op::LT)}); }, I(1), "abc"},
        {"strcmp greater by unsigned bytes", {{"\xE9", 4}, {"a", 4}},
         [&](Strings& s) { return join({s.ref(0), s.ref(1), o(op::STRCMP), k(s, 0), o(op::GT)}); }, I(1),
         "\xE9"},
        {"strncmp within n", {{"abc", 4}, {"abd", 4}},
         [&](Strings& s) { return join({s.ref(0), s.ref(1), k(s, 2), o(op::STRNCMP)}); }, I(0), "abc"},
        {"match", {{"A*B*", 8}, {"AxxB", 8}},
         [&](Strings& s) { return join({s.ref(0), s.ref(1), k(s, 0), o(op::MATCH)}); }, I(1), "A*B*"},
        {"no match", {{"A?C", 8}, {"AC", 8}},
         [&](Strings& s) { return join({s.ref(0), s.ref(1), k(s, 0), o(op::MATCH)}); }, I(0), "A?C"},
        {"sprint", {{"", 8}, {"xyz", 4}},
         [&](Strings& s) { return join({s.ref(0), s.ref(1), o(op::SPRINT)}); }, I(1), "xyz"},
        {"sprintln ends with a line feed only", {{"", 8}, {"xyz", 4}},
         [&](Strings& s) { return join({s.ref(0), s.ref(1), o(op::SPRINTLN)}); }, I(1), "xyz\n"},
        {"sprintv", {{"", 16}, {"[%6.2f]", 8}},
         [&](Strings& s) {
             return join({s.ref(0), s.ref(1), {K(s.im.doubleConst(3.14159))}, o(op::SPRINTV)});
         },
         I(1), "[  3.14]"},
        {"sprintv integer conversion of a double", {{"", 16}, {"%d%%", 8}},
         [&](Strings& s) { return join({s.ref(0), s.ref(1), {K(s.im.doubleConst(-2.9))}, o(op::SPRINTV)}); },
         I(1), "-2%"},
        {"strtol hexadecimal", {{"0x1F", 8}}, [&](Strings& s) { return join({s.ref(0), o(op::STRTOL)}); }, I(31),
         "0x1F"},
        {"strtol octal", {{"017", 8}}, [&](Strings& s) { return join({s.ref(0), o(op::STRTOL)}); }, I(15), "017"},
        {"strtol none", {{"abc", 8}}, [&](Strings& s) { return join({s.ref(0), o(op::STRTOL)}); }, I(0), "abc"},
        {"strtol negative", {{" -0x10", 8}}, [&](Strings& s) { return join({s.ref(0), o(op::STRTOL)}); },
         I(-16), " -0x10"},
        {"strtol beyond 32 bits", {{"99999999999", 12}},
         [&](Strings& s) { return join({s.ref(0), o(op::STRTOL)}); }, I(intMax), "99999999999"},
        {"strtod", {{"  2.5e3xyz", 12}}, [&](Strings& s) { return join({s.ref(0), o(op::STRTOD)}); }, D(2500),
         "  2.5e3xyz"},
        {"strtod none", {{"abc", 8}}, [&](Strings& s) { return join({s.ref(0), o(op::STRTOD)}); }, D(0), "abc"},
    };
    for (const Case& c : cases) {
        Strings s(c.arrays);
        std::vector<uint32_t> words = c.words(s);
        s.im.word(0x4003);
        s.im.word(s.im.expression(words));
        auto run = runScript(s.im.bytes());
        ASSERT_FALSE(run->ended) << c.what << ": " << run->error;
        EXPECT_TRUE(same(run->top(), c.result)) << c.what;
        EXPECT_EQ(run->text(s.vars[0]), c.array0) << c.what;
    }
}

TEST_F(KeslOperators, StoredBytesAreLittleEndian)
{
    KeslImage im;
    uint32_t b = im.variable("b", KeslImage::BYTE, 1, 12);
    uint32_t single = im.variable("single", KeslImage::DOUBLE);
    uint32_t dbl = im.variable("dbl", KeslImage::DOUBLE);
    im.function("main", 'I');
    auto at = [&](int32_t offset) {
        return std::vector<uint32_t>{V(b), K(im.intConst(offset)), OP(op::INDEX), OP(op::ADDRESSOF)};
    };
    auto stmt = [&](std::vector<uint32_t> words) { im.stmtExpr(im.expression(std::move(words))); };
    stmt(join({at(0), {K(im.doubleConst(1.5)), OP(op::DTOFA)}}));
    stmt(join({at(4), {K(im.intConst(-3)), OP(op::DTODA)}}));  // an integer is converted
    stmt(join({{V(single)}, at(0), {OP(op::FATOD), OP(op::ASSIGN)}}));
    stmt(join({{V(dbl)}, at(4), {OP(op::DATOD), OP(op::ASSIGN)}}));
    im.ret();
    auto run = runScript(im.bytes());
    ASSERT_FALSE(run->ended) << run->error;
    const uint8_t want[12] = {0x00, 0x00, 0xC0, 0x3F, 0, 0, 0, 0, 0, 0, 0x08, 0xC0};
    EXPECT_EQ(std::memcmp(run->g.script.variables[b].storage.get(), want, sizeof want), 0);
    EXPECT_EQ(run->variable(single).d, 1.5);
    EXPECT_EQ(run->variable(dbl).d, -3.0);
}

TEST_F(KeslOperators, ReferencesOutsideTheirVariableStopTheScript)
{
    struct Case {
        const char* what;
        std::function<std::vector<uint32_t>(Strings&)> words;
        std::string error;
    };
    auto k = [](Strings& s, int32_t v) { return std::vector<uint32_t>{K(s.im.intConst(v))}; };
    auto o = [](uint32_t code) { return std::vector<uint32_t>{OP(code)}; };
    // Array 0 holds "abc" in 4 bytes, array 1 "abcdefg" in 8, array 2 has no NUL,
    // array 3 no storage.
    const std::vector<Case> cases = {
        {"copy without room for the NUL",
         [&](Strings& s) { return join({s.ref(0), s.ref(1), o(op::STRCPY)}); },
         "Reference runs past the end of its variable s0"},
        {"append without room", [&](Strings& s) { return join({s.ref(0), s.ref(0), o(op::STRCAT)}); },
         "Reference runs past the end of its variable s0"},
        {"sprintln without room for the line feed",
         [&](Strings& s) { return join({s.ref(0), s.ref(0), o(op::SPRINTLN)}); },
         "Reference runs past the end of its variable s0"},
        {"text without NUL", [&](Strings& s) { return join({s.ref(2), o(op::STRLEN)}); },
         "String not terminated in its variable s2"},
        {"offset at the end of the storage", [&](Strings& s) { return join({s.ref(0, 4), o(op::STRLEN)}); },
         "Invalid reference 00000004"},
        {"variable without storage", [&](Strings& s) { return join({s.ref(3), o(op::PRINT)}); },
         "Invalid reference 00030000"},
        {"variable not in the table", [&](Strings& s) { return join({k(s, 0x00090000), o(op::STRLEN)}); },
         "Invalid reference 00090000"},
        {"dereference of a variable not in the table",
         [&](Strings& s) { return join({k(s, 0x00090001), o(op::DEREFERENCE)}); }, "Invalid reference 00090001"},
        {"double stored across the end", [&](Strings& s) { return join({s.ref(1, 1), k(s, 1), o(op::DTODA)}); },
         "Reference runs past the end of its variable s1"},
        {"single read across the end", [&](Strings& s) { return join({s.ref(0, 1), o(op::FATOD)}); },
         "Reference runs past the end of its variable s0"},
    };
    for (const Case& c : cases) {
        Strings s({{"abc", 4}, {"abcdefg", 8}, {"", 3}, {"", 0}});
        s.im.stmtExpr(s.im.expression({V(s.vars[2]), K(s.im.intConst(0x61)), OP(op::ASSIGN)}));
        s.im.stmtExpr(s.im.expression(
            {V(s.vars[2]), K(s.im.intConst(1)), OP(op::INDEX), K(s.im.intConst(0x62)), OP(op::ASSIGN)}));
        s.im.stmtExpr(s.im.expression(
            {V(s.vars[2]), K(s.im.intConst(2)), OP(op::INDEX), K(s.im.intConst(0x63)), OP(op::ASSIGN)}));
        s.im.stmtExpr(s.im.expression(c.words(s)));
        s.im.ret();
        auto run = runScript(s.im.bytes());
        EXPECT_EQ(run->error, c.error) << c.what;
        EXPECT_EQ(run->text(s.vars[1]).substr(0, 7), "abcdefg") << c.what;  // the neighbour untouched
    }
}

TEST(KeslText, WildcardMatch)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"AB*", "AB", true},   {"AB*", "ABC", true}, {"A?C", "ABC", true}, {"A?C", "AC", false},
        {"*C", "ABC", true},   {"*C", "C", true},    {"*C", "", false},    {"A*B*", "AxxB", true},
        {"A*", "A", true},     {"A**", "A", false},  {"A**", "AB", true},  {"", "", true},
        {"", "A", false},      {"a", "A", false},    {"?", "", false},     {"*", "", true},
        {"*?", "x", true},     {"*x*", "yyxyy", true}, {"*xz", "xzxz", true}, {"*ab", "aab", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kesl::_cmpnam(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
    // Many stars against a long text that does not match: answered, not backtracked
    // through every split.
    EXPECT_FALSE(kesl::_cmpnam(std::string(40, '*') + "b", std::string(4000, 'a')));
}

TEST(KeslText, FormattingOfOneValue)
{
    auto i = [](int32_t v) {
        kesl::KeslValue k;
        k.letter = 'I';
        k.i = v;
        return k;
    };
    auto d = [](double v) {
        kesl::KeslValue k;
        k.letter = 'D';
        k.d = v;
        return k;
    };
    struct Case {
        const char* format;
        kesl::KeslValue value;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"%d items", i(42), "42 items"},
        {"%5.1f", d(3.14159), "  3.1"},
        {"%d", d(2.9), "2"},
        {"%f", i(3), "3.000000"},
        {"%x", i(-1), "ffffffff"},
        {"%ld", i(7), "7"},
        {"%05d", i(-42), "-0042"},
        {"%c", i(65), "A"},
        {"%e", d(1500), "1.500000e+03"},
        {"100%%", i(1), "100%"},
        {"%s", i(1), "%s"},
        {"%n%d", i(1), "%n1"},
        {"%d %d", i(1), "1 %d"},
        {"%*d", i(5), "%*d"},
        {"%99999d", i(1), "%99999d"},
        {"%.9999f", d(1), "%.9999f"},
        {"abc%", i(1), "abc%"},
        {"%-", i(1), "%-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kesl::formatValue(c.format, &c.value), c.out) << c.format;
    EXPECT_EQ(kesl::formatValue("%d%%", nullptr), "%d%");
}

}  // namespace
