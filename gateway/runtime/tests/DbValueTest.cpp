// Tag values: conversions between the forms, counted and quiet access, forced and
// unforced writes, raw forms, diagnostic counters, and concurrent access.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "DiagLib.h"
#include "TagFixture.h"

namespace {

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_ = std::numeric_limits<double>::infinity();

// Tags made here are taken out of the index again at the end of their scope.
template <class T>
using Tag = testsupport::ScopedTag<T>;

TEST(DbConversions, DoubleToInt)
{
    struct Case {
        double in;
        int out;
    };
    for (const Case& c : {Case{2.9, 2}, Case{-2.9, -2}, Case{0.0, 0}, Case{-0.0, 0}, Case{2147483647.9, INT_MAX},
                          Case{2147483648.0, INT_MAX}, Case{-2147483648.9, INT_MIN}, Case{-2147483649.0, INT_MIN},
                          Case{1e300, INT_MAX}, Case{-1e300, INT_MIN}, Case{inf_, INT_MAX}, Case{-inf_, INT_MIN},
                          Case{nan_, 0}, Case{-nan_, 0}}) {
        EXPECT_EQ(dbconv::toInt(c.in), c.out) << c.in;
    }
}

TEST(DbConversions, TextToInt)
{
    struct Case {
        std::string in;
        int out;
    };
    for (const Case& c : {Case{"abc", 0}, Case{"  42 word", 42}, Case{"0x10", 0}, Case{"-17", -17}, Case{"+8", 8},
                          Case{"\t\n7", 7}, Case{"", 0}, Case{"-", 0}, Case{"- 5", 0}, Case{"3.9", 3},
                          Case{"2147483647", INT_MAX}, Case{"2147483648", INT_MAX}, Case{"99999999999999999999", INT_MAX},
                          Case{"-2147483648", INT_MIN}, Case{"-99999999999", INT_MIN},
                          Case{std::string("12\0\0", 4), 12}}) {
        EXPECT_EQ(dbconv::toInt(c.in), c.out) << c.in;
    }
}

TEST(DbConversions, TextToDouble)
{
    struct Case {
        std::string in;
        double out;
    };
    for (const Case& c : {Case{"1.5e3", 1500.0}, Case{" -2.5x", -2.5}, Case{"abc", 0.0}, Case{".5", 0.5},
                          Case{"5.", 5.0}, Case{"1e", 1.0}, Case{"1e+", 1.0}, Case{"2E-2", 0.02}, Case{"+3", 3.0},
                          Case{"0x10", 0.0}, Case{"inf", 0.0}, Case{"nan", 0.0}, Case{".", 0.0}, Case{"-.e1", 0.0},
                          Case{"1e400", inf_}, Case{"-1e400", -inf_}, Case{"1e-400", 0.0},
                          Case{"0.000000000000000000001e330", inf_}, Case{"12345678901234567890", 12345678901234567890.0},
                          Case{std::string("1.25\0\0", 6), 1.25}}) {
        EXPECT_EQ(dbconv::toDouble(c.in), c.out) << c.in;
    }
}

TEST(DbConversions, NumbersToText)
{
    struct Case {
        double in;
        const char* out;
    };
    for (const Case& c : {Case{1234567.0, "1.23457e+06"}, Case{0.1, "0.1"}, Case{100.0, "100"}, Case{123456.0, "123456"},
                          Case{0.0001, "0.0001"}, Case{0.00001, "1e-05"}, Case{-0.5, "-0.5"}, Case{nan_, "nan"},
                          Case{inf_, "inf"}, Case{-inf_, "-inf"}}) {
        EXPECT_EQ(dbconv::toText(c.in), c.out) << c.in;
    }
    EXPECT_EQ(dbconv::toText(INT_MIN), "-2147483648");
    EXPECT_EQ(dbconv::toText(7), "7");
}

TEST(DbValues, EveryFormReadsAndWritesEveryType)
{
    Tag<IntVal> i("DbV:I", "", 7);
    Tag<NumVal> n("DbV:N", "", 1234567.0);
    Tag<StrVal> s("DbV:S", "", "abcd");

    int iv = 0;
    double dv = 0;
    std::string sv;
    i->readValue(sv, 0, true);
    i->readValue(dv, 0, true);
    EXPECT_EQ(sv, "7");
    EXPECT_EQ(dv, 7.0);
    n->readValue(sv, 0, true);
    n->readValue(iv, 0, true);
    EXPECT_EQ(sv, "1.23457e+06");
    EXPECT_EQ(iv, 1234567);

    i->writeValue(-2.9, 0, false, true);
    i->readValue(iv, 0, true);
    EXPECT_EQ(iv, -2);
    i->writeValue(std::string("  42 word"), 0, false, true);
    i->readValue(iv, 0, true);
    EXPECT_EQ(iv, 42);
    i->writeValue(nan_, 0, false, true);
    i->readValue(iv, 0, true);
    EXPECT_EQ(iv, 0);

    n->writeValue(3e9, 0, false, true);
    n->readValue(iv, 0, true);
    EXPECT_EQ(iv, INT_MAX);
    n->writeValue(std::string("-1.5e-3"), 0, false, true);
    n->readValue(dv, 0, true);
    EXPECT_EQ(dv, -0.0015);
    n->writeValue(-5, 0, false, true);
    n->readValue(dv, 0, true);
    EXPECT_EQ(dv, -5.0);

    // Numbers written to a text are formatted, then cut to the size (4).
    struct Case {
        std::function<void()> write;
        std::string stored;
    };
    for (const Case& c : {Case{[&] { s->writeValue(12345, 0, false, true); }, "1234"},
                          Case{[&] { s->writeValue(-7, 0, false, true); }, "-7"},
                          Case{[&] { s->writeValue(2.5, 0, false, true); }, "2.5"},
                          Case{[&] { s->writeValue(1234567.0, 0, false, true); }, "1.23"},
                          Case{[&] { s->writeValue(std::string("abcdef"), 0, false, true); }, "abcd"},
                          Case{[&] { s->writeValue(std::string("ab"), 0, false, true); }, "ab"}}) {
        c.write();
        s->readValue(sv, 0, true);
        EXPECT_EQ(sv, c.stored);
    }
    s->writeValue(std::string(" 42x"), 0, false, true);
    s->readValue(iv, 0, true);
    s->readValue(dv, 0, true);
    EXPECT_EQ(iv, 42);
    EXPECT_EQ(dv, 42.0);
}

TEST(DbValues, StringSizeAndNulFill)
{
    // As the database load creates it: "ab" filled with NULs to size 8.
    const std::string filled("ab\0\0\0\0\0\0", 8);
    Tag<StrVal> s("DbV:FILL", "", std::vector<std::string>{filled, filled});
    EXPECT_EQ(s->getSize(0), 8);
    EXPECT_EQ(s->getSize(1), 8);
    EXPECT_EQ(s->getSize(99), 8);

    std::string text;
    s->readValue(text, 0, true);
    EXPECT_EQ(text, filled);
    char raw[16];
    std::memset(raw, 'X', sizeof raw);
    s->readValue(raw, 0, true);
    EXPECT_EQ(std::string(raw, 4), std::string("ab\0X", 4));

    // "ab" differs from "ab" with NUL fill: the write counts.
    s->writeValue(std::string("ab"), 0, false, false);
    EXPECT_EQ(s->getWriteCounter(), 1u);
    s->readValue(text, 0, true);
    EXPECT_EQ(text, "ab");

    // Raw writes read no further than the size.
    char longText[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};  // no NUL
    s->writeValue(longText, 1, false, true);
    s->readValue(text, 1, true);
    EXPECT_EQ(text, "12345678");
    std::memset(raw, 'X', sizeof raw);
    s->readValue(raw, 1, true);
    EXPECT_EQ(std::string(raw, 10), std::string("12345678\0X", 10));

    // Later initial values longer than the first are cut to its size, so that a
    // raw read never writes more than size + 1 bytes.
    Tag<StrVal> uneven("DbV:UNEVEN", "", std::vector<std::string>{"ab", "abcdef", "x"});
    EXPECT_EQ(uneven->getSize(1), 2);
    std::memset(raw, 'X', sizeof raw);
    uneven->readValue(raw, 1, true);
    EXPECT_EQ(std::string(raw, 4), std::string("ab\0X", 4));
    uneven->readValue(text, 2, true);
    EXPECT_EQ(text, "x");

    Tag<StrVal> none("DbV:NONE", "", std::vector<std::string>{});
    EXPECT_EQ(none->getElements(), 0);
    EXPECT_EQ(none->getSize(0), 0);
    Tag<IntVal> noInts("DbV:NOINTS", "", std::vector<int>{});
    EXPECT_EQ(noInts->getElements(), 0);
}

TEST(DbValues, RawForms)
{
    Tag<IntVal> i("DbV:RAWI", "", 0);
    Tag<NumVal> n("DbV:RAWN", "", 0.0);
    EXPECT_EQ(i->getSize(0), 4);
    EXPECT_EQ(n->getSize(0), 8);

    int32_t in = -123456;
    i->writeValue(&in, 0, false, true);
    unsigned char out[8] = {};
    i->readValue(out, 0, true);
    EXPECT_EQ(std::memcmp(out, &in, 4), 0);

    double d = -0.125;
    n->writeValue(&d, 0, false, true);
    n->readValue(out, 0, true);
    EXPECT_EQ(std::memcmp(out, &d, 8), 0);
}

TEST(DbValues, ElementsOutsideTheTagAreHarmless)
{
    Tag<IntVal> i("DbV:OUTI", "", std::vector<int>{1, 2});
    Tag<StrVal> s("DbV:OUTS", "", "ab");
    for (int element : {-1, 2, INT_MAX, INT_MIN}) {
        i->writeValue(9, element, true, false);
        int v = 5;
        i->readValue(v, element, false);
        EXPECT_EQ(v, 0);
        char raw[4] = {'X', 'X', 'X', 'X'};
        s->readValue(raw, element, false);
        EXPECT_EQ(raw[0], '\0');
    }
    EXPECT_EQ(i->getReadCounter(), 0u);
    EXPECT_EQ(i->getWriteCounter(), 0u);
    int v = 0;
    i->readValue(v, 1, true);
    EXPECT_EQ(v, 2);
}

TEST(DbValues, CountedQuietForcedUnforced)
{
    struct Case {
        const char* what;
        int value;  // written over the stored 5
        bool force;
        bool quiet;
        int stored;
        uint32_t writes;
    };
    for (const Case& c : {Case{"counted change", 6, false, false, 6, 1}, Case{"counted same", 5, false, false, 5, 0},
                          Case{"forced same", 5, true, false, 5, 1}, Case{"quiet change", 6, false, true, 6, 0},
                          Case{"quiet forced", 5, true, true, 5, 0}}) {
        Tag<IntVal> t("DbV:CQ", "", 5);
        t->writeValue(c.value, 0, c.force, c.quiet);
        int v = 0;
        t->readValue(v, 0, true);
        EXPECT_EQ(v, c.stored) << c.what;
        EXPECT_EQ(t->getWriteCounter(), c.writes) << c.what;
        EXPECT_EQ(t->getLastWriteTime() != 0, c.writes != 0) << c.what;
        EXPECT_EQ(t->getReadCounter(), 0u) << c.what;
        EXPECT_EQ(t->getLastReadTime(), 0u) << c.what;
    }

    Tag<NumVal> n("DbV:CQN", "", 0.0);
    n->writeValue(-0.0, 0, false, false);  // equal to 0.0: no change
    EXPECT_EQ(n->getWriteCounter(), 0u);
    n->writeValue(nan_, 0, false, false);
    n->writeValue(nan_, 0, false, false);  // a NaN never equals itself
    EXPECT_EQ(n->getWriteCounter(), 2u);

    double d = 0;
    n->readValue(d, 0, true);
    EXPECT_EQ(n->getReadCounter(), 0u);
    n->readValue(d, 0, false);
    n->readValue(d, 0, false);
    EXPECT_EQ(n->getReadCounter(), 2u);
    EXPECT_NE(n->getLastReadTime(), 0u);
}

TEST(DiagLib, CountersAndTimeStamps)
{
    DiagLib::incCount(nullptr, 0);
    DiagLib::setCount(nullptr, 0, 1);
    DiagLib::setTS(nullptr, 0, nullptr);

    Tag<IntVal> t("DbV:DIAG", "", std::vector<int>{41, INT_MAX, 0, 0});
    DiagLib::incCount(&t.tag, 0);
    int v = 0;
    t->readValue(v, 0, true);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(t->getWriteCounter(), 1u);
    EXPECT_EQ(t->getReadCounter(), 0u);

    // A counter at its top wraps as a 32-bit word.
    DiagLib::incCount(&t.tag, 1);
    t->readValue(v, 1, true);
    EXPECT_EQ(static_cast<uint32_t>(v), 0x80000000u);

    DiagLib::setCount(&t.tag, 0, 42);  // unchanged: nothing counts
    EXPECT_EQ(t->getWriteCounter(), 2u);
    DiagLib::setCount(&t.tag, 0, 0xFFFFFFFFu);
    t->readValue(v, 0, true);
    EXPECT_EQ(v, -1);

    timeval tv{1700000000, 250000};
    DiagLib::setTS(&t.tag, 2, &tv);
    t->readValue(v, 2, true);
    EXPECT_EQ(v, 1700000000);
    t->readValue(v, 3, true);
    EXPECT_EQ(v, 250000);
    DiagLib::setTS(&t.tag, 3, nullptr);  // the microseconds would go beyond the tag
    t->readValue(v, 3, true);
    EXPECT_GT(v, 1700000000);
}

// Readers and writers on the same cells: every value read is one that was written
// whole, and every counted access is counted.
TEST(DbValues, ConcurrentReadersNeverSeeTornValues)
{
    const double numA = 1.0;                // 3ff00000 00000000
    const double numB = -1.2345678901e-300;  // both halves differ from numA's
    const std::string textA(16, 'a');
    const std::string textB(5, 'b');
    Tag<NumVal> n("DbV:TORN:N", "", numA);
    Tag<StrVal> s("DbV:TORN:S", "", textA);
    Tag<IntVal> i("DbV:TORN:I", "", 0);

    constexpr int kWrites = 20000;
    constexpr int kReaders = 3;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<uint32_t> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                double d = 0;
                std::string text;
                int v = 0;
                n->readValue(d, 0, false);
                s->readValue(text, 0, false);
                i->readValue(v, 0, false);
                reads += 1;
                if (std::memcmp(&d, &numA, 8) != 0 && std::memcmp(&d, &numB, 8) != 0)
                    ++bad;
                if (text != textA && text != textB)
                    ++bad;
                if (v != 0 && v != -1)
                    ++bad;
            }
        });
    }
    std::thread writer([&] {
        for (int k = 0; k < kWrites; ++k) {
            bool odd = k % 2 != 0;
            n->writeValue(odd ? numB : numA, 0, false, false);
            s->writeValue(odd ? textB : textA, 0, false, false);
            i->writeValue(odd ? -1 : 0, 0, false, false);
        }
    });
    writer.join();
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(n->getWriteCounter(), static_cast<uint32_t>(kWrites - 1));
    EXPECT_EQ(n->getReadCounter(), reads.load());
    EXPECT_EQ(s->getReadCounter(), reads.load());
}

}  // namespace
