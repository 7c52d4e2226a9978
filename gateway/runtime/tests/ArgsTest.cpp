#include <gtest/gtest.h>

#include "ClassArgs.h"

namespace {

struct SplitCase {
    const char* name;
    std::string line;
    char separator;
    std::vector<std::string> expected;
    friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

class ArgsSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ArgsSplit, SplitsAsTheShellDoes)
{
    const SplitCase& c = GetParam();
    Args args(c.line, c.separator);
    EXPECT_EQ(args.all(), c.expected);
    EXPECT_EQ(args.argc, static_cast<int>(c.expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgsSplit,
    ::testing::Values(
        SplitCase{"empty", "", ' ', {}},
        SplitCase{"semicolonFirst", ";db -l", ' ', {}},
        SplitCase{"crFirst", "\rdb", ' ', {}},
        SplitCase{"words", "db -l -s", ' ', {"db", "-l", "-s"}},
        SplitCase{"twoBlanks", "a  b", ' ', {"a", "", "b"}},
        SplitCase{"leadingBlank", " a", ' ', {"", "a"}},
        SplitCase{"oneTrailingBlank", "a b ", ' ', {"a", "b"}},
        SplitCase{"twoTrailingBlanks", "a b  ", ' ', {"a", "b", ""}},
        SplitCase{"quotedBlank", "tag X \"a b\"", ' ', {"tag", "X", "a b"}},
        SplitCase{"blankAfterQuote", "say \"x y\" z", ' ', {"say", "x y", "", "z"}},
        SplitCase{"quoteInsideWord", "ab\"c d\"e", ' ', {"abc d", "e"}},
        SplitCase{"emptyQuotes", "\"\"", ' ', {""}},
        SplitCase{"unclosedQuote", "a \"b c", ' ', {"a", "b c"}},
        SplitCase{"semicolonInQuotes", "a \"b;c\"", ' ', {"a", "b"}},
        SplitCase{"tabDropped", "a\tb", ' ', {"ab"}},
        SplitCase{"commaEmpty", "1,,5", ',', {"1", "", "5"}},
        SplitCase{"commaCrLf", "1,TAG,5\r\n", ',', {"1", "TAG", "5"}},
        SplitCase{"controlSeparator", "a\tb", '\t', {"a", "b"}},
        SplitCase{"highBytesKept", "caf\xc3\xa9", ' ', {"caf\xc3\xa9"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Args, OutOfRangeIndexesAreHarmless)
{
    Args args("a b c");
    EXPECT_EQ(args.getArgv(-1), "");
    EXPECT_EQ(args.getArgv(args.argc), "");
    args.delArgv(5);
    EXPECT_EQ(args.argc, 3);
    args.delArgv(0);
    EXPECT_EQ(args.all(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(args.argc, 2);
}

TEST(Args, ParseReplacesEarlierContent)
{
    Args args("a b c");
    args.parse("x,y", ',');
    EXPECT_EQ(args.all(), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
