#include <gtest/gtest.h>

#include "AppOptions.h"
#include "ClassArgs.h"

namespace {

struct OptionCase {
    const char* name;
    std::string line;
    int expected;
    std::string taken;  // "row=value;" for every row that took an argument
    std::vector<std::string> positional;
    std::string usage = "";  // what "-?" wrote
    int usageResult = 32;
    int unknownResult = 39;
    bool commandTail = false;
    friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
};

class AppOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(AppOptions, TakesTheArgumentsAsTheAppsAlwaysHave)
{
    const OptionCase& c = GetParam();
    std::string taken;
    std::vector<std::string> positional;
    auto record = [&taken](const char* row) {
        return [&taken, row](const std::string& value) {
            taken += std::string(row) + "=" + value + ";";
            return 0;
        };
    };
    AppOptionTable table{
        {{"-ct=", AppOption::PREFIX, record("ct")},
         {"-c=", AppOption::PREFIX, record("c")},
         {"-d", AppOption::EXACT, record("d")},
         {"-m", AppOption::PREFIX, record("m")},
         {"-x=", AppOption::PREFIX,
          [&taken](const std::string& value) {
              taken += "x=" + value + ";";
              return value == "bad" ? 7 : 0;
          }}},
        [&taken] { return "usage after [" + taken + "]"; },
        [&positional](const std::string& arg) { positional.push_back(arg); },
        c.usageResult,
        c.unknownResult,
        c.commandTail};
    std::string written;
    const int result =
        parseAppOptions(Args(c.line), table, [&written](const std::string& text) { written += text; });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(positional, c.positional);
    EXPECT_EQ(written, c.usage);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppOptions,
    ::testing::Values(
        OptionCase{"none", "app", 0, "", {}},
        OptionCase{"flag", "app -d", 0, "d=;", {}},
        OptionCase{"flagExactOnly", "app -dx", 39, "", {}},
        OptionCase{"values", "app -ct=5 -c=2", 0, "ct=5;c=2;", {}},
        OptionCase{"longerRowFirst", "app -c=3 -ct=", 0, "c=3;ct=;", {}},
        OptionCase{"missingValue", "app -c=", 0, "c=;", {}},
        OptionCase{"valueWithoutEquals", "app -c", 39, "", {}},
        OptionCase{"prefixTakesLongerWords", "app -mf -monitor -m", 0, "m=f;m=onitor;m=;", {}},
        OptionCase{"unknownEndsTheParse", "app -d -q -ct=1", 39, "d=;", {}},
        OptionCase{"dashAlone", "app -", 39, "", {}},
        OptionCase{"rowRefuses", "app -x=bad -d", 7, "x=bad;", {}},
        OptionCase{"rowAccepts", "app -x=ok -d", 0, "x=ok;d=;", {}},
        OptionCase{"positional", "app name -d other", 0, "d=;", {"name", "other"}},
        OptionCase{"emptyArgumentsSkipped", "app  -d  \"-c=1\" x", 0, "d=;c=1;", {"x"}},
        OptionCase{"usage", "app -? -d", 32, "", {}, "usage after []"},
        OptionCase{"usageShowsValuesReadBefore", "app -c=1 -?", 32, "c=1;", {}, "usage after [c=1;]"},
        OptionCase{"usageRefused", "app -?", 39, "", {}, "usage after []", 39},
        OptionCase{"usageParsesOn", "app -? -d -?", 0, "d=;", {}, "usage after []usage after [d=;]", 0},
        OptionCase{"unknownResultOfTheTable", "app name -q", 32, "", {"name"}, "", 32, 32},
        OptionCase{"commandTail", "app -d prog -d  -q", 0, "d=;", {"prog", "-d", "", "-q"}, "", 32, 39, true},
        OptionCase{"commandTailStartsEmpty", "app  prog", 0, "", {"", "prog"}, "", 32, 39, true},
        OptionCase{"optionBeforeTailChecked", "app -q prog", 39, "", {}, "", 32, 39, true}));

}  // namespace
