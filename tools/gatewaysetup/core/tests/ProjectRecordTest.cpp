// The project record's operations and its fixed-capacity texts.

#include <gtest/gtest.h>

#include "ProjectRecord.h"

namespace {

TEST(FixedText, CutsAtCharacterBoundary)
{
    struct Case {
        std::string text;
        std::string expected;  // in a field of 6 bytes: at most 5
    } cases[] = {
        {"abcde", "abcde"},
        {"abcdef", "abcde"},
        {"abcd\xC3\xA9", "abcd"},                 // é straddles the cut: dropped whole
        {"abc\xC3\xA9x", "abc\xC3\xA9"},          // é fits whole
        {"ab\xE2\x82\xAC\xE2\x82\xAC", "ab\xE2\x82\xAC"},  // €€: one fits
        {"a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x80"},       // a 4-byte character fits exactly
        {"ab\xF0\x9F\x98\x80", "ab"},
        {std::string("ab\0cd", 5), "ab"},         // a C text ends at its NUL
    };
    for (const Case& c : cases) {
        FixedText<6> field(c.text);
        EXPECT_EQ(field.str(), c.expected) << c.text;
    }
}

TEST(ProjectRecord, DefaultsMuxBaseAndClear)
{
    ProjectRecord r;
    r.vcpPort = 2000;
    r.hartIpPort = 6000;
    r.tagName = "Plant7";
    r.mapLines = {"HOLDING,0,NONE,INT16,SYS:OPERMODE,Mode,1"};
    r.deviceCount = 2;
    r.devices[1].deviceName = "TT101";
    r.devices[1].commandCount = 3;
    r.devices[1].commands[0].commandArgs[0] = 42;

    ProjectRecord mux = r;
    SetMuxBaseProject(mux);
    EXPECT_EQ(mux.vcpPort, 2000);  // ports stay
    EXPECT_EQ(mux.hartIpPort, 6000);
    EXPECT_EQ(mux.mode.str(), "MULTIPLEXOR");
    EXPECT_EQ(mux.tagName.str(), "MUX Empty");
    EXPECT_EQ(mux.parity.str(), "ODDPARITY");
    EXPECT_EQ(mux.serialInterface.str(), "RS485");
    EXPECT_EQ(mux.deferralMode.str(), "FULL");
    EXPECT_EQ(mux.deviceCount, 1);
    EXPECT_EQ(mux.devices[0].deviceType.str(), "KFD2");
    EXPECT_EQ(mux.devices[0].longAddress.str(), "0000000000");
    EXPECT_EQ(mux.devices[0].enable, 1);
    EXPECT_EQ(mux.devices[0].commandCount, 0);
    EXPECT_TRUE(mux.devices[1].deviceName.empty());
    EXPECT_TRUE(mux.mapLines.empty());
    EXPECT_EQ(mux.saved, 0);
    EXPECT_EQ(mux.open, 1);

    ProjectRecord cleared = r;
    cleared.mode = "MULTIPLEXOR";
    ClearProject(cleared);
    EXPECT_EQ(cleared.tagName.str(), "Plant7");
    EXPECT_EQ(cleared.vcpPort, 2000);
    EXPECT_EQ(cleared.mapLines, r.mapLines);
    EXPECT_EQ(cleared.mode.str(), "GATEWAY");
    EXPECT_EQ(cleared.deviceCount, 0);
    EXPECT_EQ(cleared.selectedDevice, -1);
    EXPECT_EQ(cleared.devices[1].commandCount, 0);
    EXPECT_TRUE(cleared.devices[1].deviceName.empty());
    EXPECT_EQ(cleared.devices[1].commands[0].commandArgs[0], 42);  // arguments are not cleared

    ProjectRecord defaults = r;
    SetProjectDefaults(defaults);
    EXPECT_EQ(defaults.vcpPort, 772);
    EXPECT_EQ(defaults.tagName.str(), "Unnamed");
    EXPECT_EQ(defaults.timeServerAddress.str(), defaultTimeServer);
    EXPECT_EQ(defaults.saved, 0);
    EXPECT_EQ(defaults.open, 1);
    EXPECT_EQ(defaults.deviceCount, 0);
}

TEST(ProjectRecord, CopyOwnsItsMapLines)
{
    ProjectRecord current;
    current.mapLines = {"a", "b"};
    current.fileName = "/p/x.prj";
    ProjectRecord backup;
    CopyProjectRecord(backup, current);
    current.mapLines.push_back("c");
    current.mapLines[0] = "z";
    EXPECT_EQ(backup.mapLines, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(backup.fileName, "/p/x.prj");
}

TEST(ProjectRecord, Codes)
{
    struct Case {
        const char* mode;
        int code;
    } modes[] = {{"GATEWAY", 0}, {"BRIDGE SERVER", 1}, {"BRIDGE CLIENT", 2}, {"MULTIPLEXOR", 3}, {"gateway", 0},
                 {"", 0}};
    for (const Case& c : modes) {
        ProjectRecord r;
        r.mode = c.mode;
        EXPECT_EQ(modeCode(r), c.code) << c.mode;
    }
    ProjectRecord r;
    EXPECT_EQ(swapCode(r), 4);
    r.swapBytes = 1;
    r.swapLongs = 1;
    EXPECT_EQ(swapCode(r), 14);
    r.swapBytes = 2000000000;  // from a project file: wraps, no overflow
    EXPECT_EQ(swapCode(r), static_cast<int>(4000000000u + 4u + 8u));
}

}  // namespace
