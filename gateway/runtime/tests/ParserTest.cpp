#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ClassParser.h"

namespace {

constexpr const char* kFails = "<fails>";

// The answer text of one expression, or kFails.
std::string eval(const std::string& expr)
{
    Parser parser;
    char answer[Parser::answerLength];
    std::memset(answer, 'x', sizeof answer);
    int ok = parser.parse(expr.c_str(), answer);
    if (!ok) {
        EXPECT_STREQ(answer, "") << expr;
        return kFails;
    }
    return answer;
}

struct Case {
    const char* expr;
    const char* answer;
};

void check(std::initializer_list<Case> cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.expr), c.answer) << "expression: " << c.expr;
}

TEST(Parser, Operators)
{
    check({
        {"1+2", "3"}, {"10/4", "2.5"}, {"2^10", "1024"}, {"7%3", "1"}, {"-7%3", "-1"},
        {"7%-3", "1"}, {"6||3", "5"}, {"6&3", "2"}, {"6|3", "7"}, {"1<<4", "16"},
        {"-16>>2", "-4"}, {"3>2", "1"}, {"2<=1", "0"}, {"2>=2", "1"}, {"1<2", "1"},
        {"1<>2", "1"}, {"2<>2", "0"}, {"2=2", "1"}, {"5-7", "-2"}, {"3*4", "12"},
        {"1/0", "INF"}, {"-1/0", "-INF"},
    });
}

TEST(Parser, PrecedenceAndAssociativity)
{
    check({
        {"1+2*3", "7"},       // level 5 above level 4
        {"2*3^2", "18"},      // level 6 above level 5
        {"2^3^2", "64"},      // power left to right
        {"-2^2", "4"},        // prefix minus binds tighter than power
        {"2^3!", "64"},       // the power's right operand takes its factorial
        {"3! !", "720"},      // repeated factorial needs a blank
        {"1+2=3", "1"},       // comparison below addition
        {"4|1=1", "5"},       // bit operators below comparison
        {"1<<2+1", "8"},
        {"2*6||3", "15"},     // || is on the level of *
        {"6||3*2", "10"},
        {"10-4-3", "3"},      // left to right
        {"64/4/2", "8"},
        {"(1+2)*3", "9"},
        {"-(2+3)", "-5"},
        {"--2", "-2"},        // "-" is one token each: -(0) - 2
        {"x=2+3", "5"},       // assignment is the lowest level
        {"x = 4 = 4", "1"},   // the value of the assignment is a comparison
    });
}

TEST(Parser, OperandsFunctionsAndConstants)
{
    check({
        {"PI*2", "6.283185307"}, {"pi", "3.141592654"}, {"e*1", "2.718281828"},
        {"sqrt(16)*1", "4"}, {"SQRT (16)", "4"}, {"abs(-3)", "3"}, {"sign(-2)", "-1"},
        {"sign(0)", "0"}, {"Sign(5)", "1"}, {"exp(0)", "1"}, {"log(E)", "1"},
        {"log10(1000)", "3"}, {"sin(0)", "0"}, {"cos(0)", "1"}, {"tan(0)", "0"},
        {"asin(1)*2", "3.141592654"}, {"acos(1)", "0"}, {"atan(1)*4", "3.141592654"},
        {"factorial(5)", "120"}, {"FOO(3)+1", "1"}, {"undefined+1", "1"},
        {"1.2.3", "1.2"}, {"1e3+1", "1001"}, {"1E+2", "100"}, {"2.5E-1", "0.25"},
        {".5", "0.5"},
        // Where no operand stands, it is 0.
        {"3*", "0"}, {"*3", "0"}, {"-", "-0"}, {"()", "0"},
        // A missing ")" at the end is accepted.
        {"(1+2", "3"}, {"2*(1+2", "6"}, {"sqrt(16", "4"},
        // Hyphenated names and dates are expressions too.
        {"2013-01-05", "2007"}, {"AB-CD", "0"}, {"DESC=Loop-1", "-1"}, {"5! + 0", "120"},
    });
}

TEST(Parser, Failures)
{
    check({
        {"", kFails}, {"   ", kFails}, {"\t", kFails},
        {"1+2)", kFails},         // leftover ")"
        {"5!+0", kFails},         // "!+" is one token and no operator
        {"5!!", kFails},
        {"1 ** 2", kFails},
        {"Loop-1 device", kFails},
        {"1 # 2", kFails},        // an unknown token takes the rest
        {"1 2", kFails},
        {"x == 2", kFails},
    });
    // Longer than 255 characters fails at once; 255 are fine.
    std::string at255 = "1" + std::string(252, ' ') + "+1";
    ASSERT_EQ(at255.size(), 255u);
    EXPECT_EQ(eval(at255), "2");
    EXPECT_EQ(eval(at255 + " "), kFails);
    // Tokens of more than 31 characters fail the expression.
    std::string name31(31, 'a');
    EXPECT_EQ(eval(name31 + "+1"), "1");
    EXPECT_EQ(eval(name31 + "b+1"), kFails);
    EXPECT_EQ(eval(std::string(32, '1') + "+1"), kFails);
}

TEST(Parser, NumberFormatting)
{
    check({
        {"1/3", "0.3333333333"}, {"2/3", "0.6666666667"}, {"2*1E9", "2000000000"},
        {"2*1E10", "2E+10"}, {"1E20+1", "1E+20"}, {"1234567890*1", "1234567890"},
        {"12345678901*1", "1.23456789E+10"}, {"0.0001*1", "0.0001"}, {"0.00001*1", "1E-05"},
        {"-0.5*1", "-0.5"}, {"100*1", "100"}, {"1.5E300*1E10", "INF"},
    });
}

// The integer operators must give defined results for operands and counts the
// 32-bit word cannot hold, on every target.
TEST(Parser, IntegerOperatorEdges)
{
    check({
        {"5%0", "5"},                       // remainder of no division: the dividend
        {"-2147483648%-1", "0"},            // would trap as a machine division
        {"-2147483648%2", "0"},
        {"1<<31", "-2147483648"},
        {"1<<32", "0"}, {"1<<-1", "0"}, {"-8>>40", "-1"}, {"8>>32", "0"}, {"-1>>31", "-1"},
        {"1E10&255", "255"},                // beyond the range: the nearest limit
        {"-1E10|0", "-2147483648"},
        {"sqrt(-1)|0", "0"},                // NaN counts as 0
        {"1/0&7", "7"},                     // INF is the largest integer
        {"2.9&3", "2"}, {"-2.9|0", "-2"},   // truncated toward zero
        {"5.5||1", "4"},
    });
}

TEST(Parser, Factorial)
{
    check({
        {"0! + 0", "1"}, {"1! + 0", "1"}, {"2! + 0", "2"}, {"3! + 0", "6"}, {"10! + 0", "3628800"},
        {"170! + 0", "7.257415615E+306"}, {"171! + 0", "INF"},
        {"-3! + 0", "-3"},
        // A huge argument stops as soon as the product is infinite.
        {"1E300! + 0", "INF"}, {"factorial(1E20)", "INF"}, {"(1/0)! + 0", "INF"},
    });
}

TEST(Parser, FactorialOfAFractionSaysSo)
{
    testing::internal::CaptureStdout();
    std::string answer = eval("2.5! + 0");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, "2");
    EXPECT_EQ(out, "Error: factorial\n");
}

TEST(Parser, FreeHelpers)
{
    EXPECT_EQ(toInt32(2147483647.0), 2147483647);
    EXPECT_EQ(toInt32(3e9), 2147483647);
    EXPECT_EQ(toInt32(-3e9), -2147483647 - 1);
    EXPECT_EQ(toInt32(-1.9), -1);
    EXPECT_EQ(Parser::get_operator_id("<>"), Parser::UNEQUAL);
    EXPECT_EQ(Parser::get_operator_id("!"), Parser::FACTORIAL);
    EXPECT_EQ(Parser::get_operator_id("&"), -1);  // recognised by its level, not here
    EXPECT_EQ(Parser::get_operator_id("="), -1);
    EXPECT_EQ(Parser::eval_operator(99, 1, 2), 0);

    Variablelist vars;
    vars.add("Speed", 3);
    vars.add("SPEED", 4);
    double v = 0;
    EXPECT_TRUE(vars.get_value("speed", v));
    EXPECT_EQ(v, 4);
    EXPECT_EQ(vars.get_id("other"), -1);
    std::string longName(40, 'q');
    vars.add(longName.c_str(), 5);  // only the first 30 characters are kept
    EXPECT_TRUE(vars.get_value(longName.substr(0, 30).c_str(), v));
    EXPECT_EQ(v, 5);

    char buf[4];
    myToupper(buf, sizeof buf, "abcdef");
    EXPECT_STREQ(buf, "ABC");
}

}  // namespace
