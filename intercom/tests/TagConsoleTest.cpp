// The pieces of the console programs that the gateway cannot drive to their edges:
// tags it never describes, durations of every size, and command lines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "TagConsole.h"

namespace {

TagInfo integers(std::vector<int32_t> values)
{
    TagInfo tag;
    tag.name = "N";
    tag.type = TagInfo::INTEGER;
    tag.size = 4;
    tag.elements = static_cast<uint8_t>(values.size());
    for (int32_t v : values) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&v);
        tag.values.insert(tag.values.end(), bytes, bytes + sizeof v);
    }
    return tag;
}

std::string printed(const TagInfo& tag, int mode)
{
    std::ostringstream out;
    PrintTag(tag, out, mode);
    return out.str();
}

TEST(TagConsole, VerboseBlockOfATagTheGatewayNeverDescribes)
{
    TagInfo tag;
    tag.name = "X";
    tag.description = "odd";
    tag.type = 7;  // no type of the service: no value text, but the commas stay
    tag.size = 2;
    tag.elements = 3;
    tag.status = static_cast<int8_t>(0x81);
    tag.attributes = 0;
    tag.groups = 0xABCDEF01;
    tag.values.assign(6, 0xFF);
    EXPECT_EQ(printed(tag, 4),
              "\n"
              "Name            : X\n"
              "Description     : odd\n"
              "Type            : N/A\n"
              "Size            : 2\n"
              "Elements        : 3\n"
              "Attributes      : 0\n"
              "Groups          : 0xabcdef01\n"
              "Status          : 65409\n"
              "Last read time  : 0 \n"
              "Last write time : 0 \n"
              "Read Counter    : 0\n"
              "Write Counter   : 0\n"
              "Value(s)        : ,,\n");
}

TEST(TagConsole, ValuesOfTagsWithoutTheirBytes)
{
    // Descriptors may say 0 elements (a count the byte cannot hold), or a string
    // whose text fills its whole size: nothing is read beyond the buffer.
    TagInfo none = integers({});
    EXPECT_EQ(printed(none, 1), "N = \n");
    EXPECT_EQ(ValueText(none, 0), "0");

    TagInfo full;
    full.type = TagInfo::STRING;
    full.size = 4;
    full.elements = 2;
    full.values = {'A', 'B', 'C', 'D', 'E', 0, 0, 0};
    EXPECT_EQ(printed(full, 2), "ABCD,E   \n");
    EXPECT_EQ(ValueText(full, 0), "ABCD");
    EXPECT_EQ(ValueText(full, 2), "");
    EXPECT_EQ(printed(integers({-1, 2147483647}), 2), "-1,2147483647\n");
}

TEST(TagConsole, DurationsRightAlignedAndShortOnesAsBelow16)
{
    struct Case {
        uint32_t ms;
        const char* text;
    };
    for (const Case& c : {Case{0, " <16"}, Case{10, " <16"}, Case{16, " <16"}, Case{17, "  17"}, Case{125, " 125"},
                          Case{12345, "12345"}, Case{4294967295u, "4294967295"}})
        EXPECT_EQ(ToString(c.ms), c.text) << c.ms;
}

TEST(TagConsole, TimeTextIsTheLocalAsctimeText)
{
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(TimeText(0), "\n");
    EXPECT_EQ(TimeText(1), ">>> Thu Jan  1 00:00:01 1970\n");
    EXPECT_EQ(TimeText(1700000000), ">>> Tue Nov 14 22:13:20 2023\n");
    EXPECT_EQ(TimeText(4294967295u), ">>> Sun Feb  7 06:28:15 2106\n");
}

TEST(TagConsole, CommandLineOptionsInAnyOrderTheLaterOneDeciding)
{
    struct Case {
        std::vector<const char*> args;
        CommandLine::Result result;
        int printMode;
        bool verbose;
        int element;
        std::string listFile;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {{"pf", "host"}, CommandLine::RUN, 1, false, -1, "", {}},
        {{"pf", "host", "B", "-pv", "A"}, CommandLine::RUN, 2, false, -1, "", {"B", "A"}},
        {{"pf", "host", "-pv", "-v"}, CommandLine::RUN, 4, true, -1, "", {}},
        {{"pf", "host", "-v", "-pv"}, CommandLine::RUN, 2, true, -1, "", {}},
        {{"pf", "host", "-fn=2", "-fn=-1", "-f=a b\rc", "-f=list.txt"}, CommandLine::RUN, 1, false, -1, "list.txt", {}},
        {{"pf", "host", "-fn=254", "-f=a b\rc"}, CommandLine::RUN, 1, false, 254, "a b", {}},
        {{"pf", "host", "-toc=-1", "-tor=0", "-tod=999999999"}, CommandLine::RUN, 1, false, -1, "", {}},
        // A number option's value is a decimal number and nothing else.
        {{"pf", "host", "-fn= +254x"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-fn=3x"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-fn=1e1"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-fn=+3"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-fn= 3"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-fn="}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-toc=10x"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-tor=5abc"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-tod=1.5"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-tod=1000000000"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        // The element travels in one byte, 0xFF meaning all.
        {{"pf", "host", "-fn=255"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-fn=-2"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-f="}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-fn=x"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-S"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "host", "-x", "-?"}, CommandLine::UNKNOWN_OPTION, 1, false, -1, "", {}},
        {{"pf", "-?", "-x"}, CommandLine::USAGE, 1, false, -1, "", {}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.args)
            line += std::string(a) + " ";
        SCOPED_TRACE(line);
        CommandLine parsed;
        ASSERT_EQ(parsed.parse(static_cast<int>(c.args.size()), c.args.data(), true), c.result);
        if (c.result != CommandLine::RUN)
            continue;
        EXPECT_EQ(parsed.settings.printMode, c.printMode);
        EXPECT_EQ(parsed.settings.verbose, c.verbose);
        EXPECT_EQ(parsed.settings.element, c.element);
        EXPECT_EQ(parsed.settings.listFile, c.listFile);
        EXPECT_EQ(parsed.names(), c.names);
    }

    // pointwatch has no print mode.
    const char* watch[] = {"pw", "host", "-pv"};
    CommandLine parsed;
    EXPECT_EQ(parsed.parse(3, watch, false), CommandLine::UNKNOWN_OPTION);
    EXPECT_EQ(parsed.badOption, "-pv");
}

}  // namespace
