// The Database and Inspect pages' data: pointenum's listing and zkmbprint's map
// parsed, ages and their colours, the filters, the Inspect list, and the tools'
// argument vectors; the table read on ticks through a recording tool runner.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "PcLayerFakes.h"
#include "TagConsole.h"
#include "TagTable.h"
#include "TextFile.h"

namespace {

// One tag as pointenum prints it in its verbose mode.
std::vector<std::string> block(const std::string& name, const std::string& desc, int elements, uint32_t written,
                               const std::string& values)
{
    return {"",
            "Name            : " + name,
            "Description     : " + desc,
            "Type            : Numeric",
            "Elements        : " + std::to_string(elements),
            "Last read time  : 1700000000 >>> Tue Nov 14 22:13:20 2023",
            "Last write time : " + std::to_string(written) + " ",
            "Value(s)        : " + values};
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

constexpr uint32_t now = 1800000000;

TEST(TagListing, RecordsPerElement)
{
    auto records = parseTagListing(join({block("T", "Three", 3, now - 30, "1.000000,2.000000,3.000000"),
                                         block("S", "A text", 1, 0, "a b c   "),
                                         block("Z", "None", 0, now, "")}),
                                   now);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].name, "T");
    EXPECT_EQ(records[1].name, "T.1");
    EXPECT_EQ(records[2].name, "T.2");
    EXPECT_EQ(records[2].element, 2);
    EXPECT_EQ(records[1].value, "2.000000");
    EXPECT_EQ(records[2].description, "Three");
    EXPECT_EQ(records[0].age, 30);
    EXPECT_EQ(records[0].lastReadTime, 1700000000u);
    EXPECT_EQ(records[3].value, "a b c   ");
    EXPECT_EQ(records[3].age, static_cast<int32_t>(now));  // never written
    EXPECT_EQ(records[3].gridRow, 3);
}

TEST(TagListing, MissingFieldsAndShortValueLists)
{
    // A block without its description and times keeps those of the tag before; a
    // value list shorter than the element count gives empty values; a write time
    // in the future gives age 0; unknown and short lines are ignored.
    std::vector<std::string> lines = block("A", "First", 1, now + 50, "7");
    lines.insert(lines.end(), {"Name            : B", "Elements        : 3", "Value(s)        : 8",
                               "Value(s)", "garbage line of no kind", "Name            :"});
    auto records = parseTagListing(lines, now);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].age, 0);
    EXPECT_EQ(records[1].name, "B");
    EXPECT_EQ(records[1].description, "First");
    EXPECT_EQ(records[1].lastWriteTime, now + 50);
    EXPECT_EQ(records[1].value, "8");
    EXPECT_EQ(records[2].value, "");
    EXPECT_EQ(records[3].name, "B.2");
}

// A String tag of size 8 as pointenum prints it.
std::vector<std::string> textBlock(const std::string& name, int elements, const std::string& values)
{
    std::vector<std::string> lines = block(name, "Text", elements, now, values);
    lines[3] = "Type            : String";
    lines.insert(lines.begin() + 4, "Size            : 8");
    return lines;
}

TEST(TagListing, StringElementsAreTheirSizeEachCommasIncluded)
{
    struct Case {
        int elements;
        std::string values;
        std::vector<std::string> expect;  // empty: the listing cannot tell them apart
    };
    const Case cases[] = {
        {2, "x,y     ,second  ", {"x,y     ", "second  "}},
        {1, "a,b,c   ", {"a,b,c   "}},
        {3, ",,,,,,,,,        ,1,2,3,4,", {",,,,,,,,", "        ", "1,2,3,4,"}},
        {2, "éé,   ,x       ", {"éé,   ", "x       "}},  // sizes in bytes
        // A text with a line end: its line stops there.
        {2, "two", {}},
        {2, "x,y     ;second  ", {}},
        {2, "x,y     ,second   ", {}},
    };
    for (const Case& c : cases) {
        auto records = parseTagListing(join({textBlock("M", c.elements, c.values), block("N", "n", 2, now, "1,2")}), now);
        ASSERT_EQ(records.size(), static_cast<size_t>(c.elements) + 2) << c.values;
        for (int i = 0; i < c.elements; ++i) {
            EXPECT_EQ(records[static_cast<size_t>(i)].valueKnown, !c.expect.empty()) << c.values;
            EXPECT_EQ(records[static_cast<size_t>(i)].value, c.expect.empty() ? "" : c.expect[static_cast<size_t>(i)])
                << c.values;
        }
        // The next tag is read as before: type and size are a tag's own.
        EXPECT_EQ(records[static_cast<size_t>(c.elements) + 1].value, "2") << c.values;
        EXPECT_TRUE(records[static_cast<size_t>(c.elements) + 1].valueKnown) << c.values;
    }
}

// Tags as pointenum prints them, read as livemonitor reads the tool's output.
std::vector<std::string> printedListing(const std::vector<TagInfo>& tags)
{
    std::ostringstream out;
    for (const TagInfo& tag : tags)
        PrintTag(tag, out, 4);
    return textfile::decodeLines(out.str());
}

TagInfo stringTag(const std::string& name, uint8_t size, const std::vector<std::string>& texts)
{
    TagInfo tag;
    tag.name = name;
    tag.description = "Text";
    tag.type = TagInfo::STRING;
    tag.size = size;
    tag.elements = static_cast<uint8_t>(texts.size());
    tag.ClearValues();
    for (size_t i = 0; i < texts.size(); ++i)
        std::copy(texts[i].begin(), texts[i].end(), tag.values.begin() + static_cast<std::ptrdiff_t>(i * size));
    return tag;
}

TEST(TagListing, AValueNeverMakesARecord)
{
    TagInfo next;
    next.name = "SYS:NEXT";
    next.description = "After the text";
    next.type = TagInfo::INTEGER;
    next.size = 4;
    next.elements = 1;
    next.ClearValues();
    next.values[0] = 7;
    const std::string forged = "Name            : FAKE:TAG\nDescription     : forged\nType            : Integer\n"
                               "Size            : 4\nElements        : 1\nValue(s)        : 42";
    std::string crlf;
    for (const char c : forged)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string many(20, ' ');
    for (int i = 0; i < 40; ++i)
        many += "\r\n";
    struct Case {
        const char* name;
        uint8_t size;
        std::vector<std::string> texts;
        bool last;  // no tag after it
    };
    const Case cases[] = {
        {"a line break, then a tag's lines", 128, {"x\nName            : FAKE:TAG\nValue(s)        : 42"}, false},
        {"a whole block", 255, {"x\n\n" + forged}, false},
        {"the last tag", 255, {"x\n\n" + forged}, true},
        {"in the second of three texts", 255, {"first", "x\n\n" + forged, "third"}, false},
        {"CR LF line ends", 255, {"x\r\n\r\n" + crlf}, false},
        // Counted a byte each, they take the next tag's first lines too: its Name line is found again.
        {"many CR LF first", 255, {many + forged}, false},
        {"a byte that is not UTF-8", 255, {"\xff\n\n" + forged}, false},
        {"a first line as wide as the value in Latin-1", 160,
         {std::string(80, '\xff') + "\nName            : FAKE:TAG\nValue(s)        : 42"}, false},
        {"two-byte characters", 255, {"\xc3\xa9t\xc3\xa9\n\n" + forged}, false},
    };
    for (const Case& c : cases) {
        std::vector<TagInfo> tags = {stringTag("SYS:LONG", c.size, c.texts)};
        if (!c.last)
            tags.push_back(next);
        const auto records = parseTagListing(printedListing(tags), now);
        std::vector<std::string> names;
        for (const TagTableRecord& r : records)
            names.push_back(r.name);
        std::vector<std::string> expected = {"SYS:LONG"};
        for (size_t i = 1; i < c.texts.size(); ++i)
            expected.push_back("SYS:LONG." + std::to_string(i));
        if (!c.last)
            expected.push_back("SYS:NEXT");
        EXPECT_EQ(names, expected) << c.name;
        if (!c.last && records.size() == expected.size()) {
            EXPECT_EQ(records.back().value, "7") << c.name;
            EXPECT_EQ(records.back().description, "After the text") << c.name;
        }
    }
}

TEST(ModbusMap, RegistersJoinedPerRecord)
{
    auto records = parseTagListing(join({block("L0D0:PV", "PV", 1, now, "1.5"),
                                         block("T", "Three", 3, now, "1,2,3")}),
                                   now);
    applyModbusMap({"HOLDING,1,NONE,FLOAT,L0D0:PV,Primary variable,2",
                    "INPUT,100,WORDS,FLOAT,L0D0:PV,,2",
                    "HOLDING,7,NONE,INT16,T.2,,1",
                    "HOLDING,8,NONE,INT16,T.1",        // five fields are enough
                    "HOLDING,9,NONE,INT16",            // short: no tag field
                    "HOLDING,x9,NONE,INT16,T,,1",      // no address
                    "",
                    "COIL,12,NONE,INT16,t,,1"},        // names match exactly
                   records);
    EXPECT_EQ(records[0].modbus, "00001 HOLDING, 00100 INPUT");
    EXPECT_EQ(records[1].modbus, "");
    EXPECT_EQ(records[2].modbus, "00008 HOLDING");
    EXPECT_EQ(records[3].modbus, "00007 HOLDING");
}

TEST(Ages, ColoursAtTheBoundaries)
{
    struct Case {
        int32_t age;
        int level;
        bool yellow;
    } cases[] = {{0, 200, true},   {1, 200, true},        {30, 227, true},          {59, 254, true},
                 {60, 255, true},  {3600, 255, true},     {999999, 255, true},      {1000000, 255, false},
                 {INT32_MAX, 255, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(valueBackground(c.age), (Rgb{c.level, 255, c.level})) << c.age;
        EXPECT_EQ(nameBackground(c.age).has_value(), c.yellow) << c.age;
    }
    EXPECT_EQ(*nameBackground(0), (Rgb{255, 255, 200}));
    EXPECT_EQ(ageOf(100, 40), 60);
    EXPECT_EQ(ageOf(100, 140), 0);
    EXPECT_EQ(ageOf(UINT32_MAX, 0), INT32_MAX);
}

TEST(Filters, HideOptionsAndPatterns)
{
    TagTableRecord pv{"L0D0:PV", "Primary variable", 0, 0, 5, "1", 0, -1, "00001 HOLDING"};
    TagTableRecord arr{"T.1", "Array", 0, 0, 5, "1", 1, -1, "00002 HOLDING"};
    TagTableRecord old{"OLD", "Written long ago", 0, 0, 1000000, "1", 0, -1, "00003 HOLDING"};
    TagTableRecord never{"NEVER", "Never written", 0, 0, 1000001, "1", 0, -1, "00004 HOLDING"};
    TagTableRecord nomap{"NOMAP", "Not in the map", 0, 0, 5, "1", 0, -1, ""};
    struct Case {
        RecordFilter filter;
        std::vector<bool> listed;  // pv, arr, old, never, nomap
    } cases[] = {
        {{}, {1, 1, 1, 1, 1}},
        {{true, false, false, "", ""}, {1, 0, 1, 1, 1}},
        {{false, true, false, "", ""}, {1, 1, 1, 1, 0}},
        {{false, false, true, "", ""}, {1, 1, 1, 0, 1}},  // exactly 1,000,000 s still counts as written
        {{false, false, false, "pv", ""}, {1, 0, 0, 0, 0}},
        {{false, false, false, "l0d?:p*", ""}, {1, 0, 0, 0, 0}},
        {{false, false, false, "", "WRITTEN"}, {0, 0, 1, 1, 0}},
        {{false, false, false, "e", "never"}, {0, 0, 0, 1, 0}},
        {{false, false, false, "[", ""}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<bool> listed;
        for (const TagTableRecord* r : {&pv, &arr, &old, &never, &nomap})
            listed.push_back(recordListed(*r, c.filter));
        EXPECT_EQ(listed, c.listed) << c.filter.tagFilter << "/" << c.filter.descFilter;
    }
    EXPECT_TRUE(wildcardMatch("*A*B*", "xxAyyBzz"));
    EXPECT_FALSE(wildcardMatch("*A*B", "xxAyyBzz"));
    EXPECT_TRUE(wildcardMatch("**", ""));
    EXPECT_FALSE(wildcardMatch("?", ""));
}

TEST(ToolCommands, ArgumentVectors)
{
    ToolCommand e = pointenumCommand("gw 1");
    EXPECT_EQ(e.program, "pointenum");
    EXPECT_EQ(e.args, (std::vector<std::string>{"gw 1", "-f=4"}));
    EXPECT_EQ(e.output, ToolCommand::Output::Capture);
    ToolCommand m = zkmbprintCommand("10.0.0.5");
    EXPECT_EQ(m.program, "zkmbprint");
    EXPECT_EQ(m.args, (std::vector<std::string>{"10.0.0.5", "-f=2"}));

    struct Case {
        std::string shown, value;
        std::vector<std::string> args;  // empty: not run
    } cases[] = {
        {"T.2", "5", {"gw", "T", "5", "-f=2"}},
        {"T", "5", {"gw", "T", "5", "-f=0"}},
        {"T", "5 -f=0", {"gw", "T", "5 -f=0", "-f=0"}},
        {"T.1", "a b; rm -rf x", {"gw", "T", "a b; rm -rf x", "-f=1"}},
        {"SYS:NAME", "-5", {"gw", "SYS:NAME", "-5", "-f=0"}},
        {"X", "-.5", {"gw", "X", "-.5", "-f=0"}},
        {"A.B", "1", {"gw", "A.B", "1", "-f=0"}},  // no element number after the dot
        {"A.1x", "1", {"gw", "A.1x", "1", "-f=0"}},
        {"A.", "1", {"gw", "A.", "1", "-f=0"}},
        {"T", "", {"gw", "T", "", "-f=0"}},  // an empty value is one argument too
        {"T.2", "-f=0", {}},
        {"T", "-", {}},
        {"-f=3", "1", {}},
        {"", "1", {}},
    };
    for (const Case& c : cases) {
        std::optional<ToolCommand> s = pointstoreCommand("gw", c.shown, c.value);
        if (c.args.empty()) {
            EXPECT_FALSE(s) << c.shown << " " << c.value;
            continue;
        }
        ASSERT_TRUE(s) << c.shown << " " << c.value;
        EXPECT_EQ(s->program, "pointstore");
        EXPECT_EQ(s->args, c.args);
    }
}

TEST(TagTools, InspectWritesAndWhatTheUserIsTold)
{
    struct Case {
        std::string shown, value;
        int exitCode;  // pointstore's
        bool ran;
        std::optional<std::string> message;
    } cases[] = {
        {"T.2", "5", 0, true, std::nullopt},
        {"T", "", 0, true, std::nullopt},
        {"T", "-5", 0, true, std::nullopt},
        {"T.1", "abc", 3, true, "The value \"abc\" was not written to T.1: pointstore ended with code 3."},
        {"T", "1", -1, true, "The value \"1\" was not written to T: pointstore could not be started."},
        {"T.1", "-f=1", 0, false,
         "The value \"-f=1\" is not written to T.1: pointstore would read it as one of its options."},
        {"-x", "1", 0, false, "The value \"1\" is not written: pointstore cannot take the tag name \"-x\"."},
        {"", "1", 0, false, "The value \"1\" is not written: pointstore cannot take the tag name \"\"."},
    };
    for (const Case& c : cases) {
        FakeTools tools;
        const int exitCode = c.exitCode;
        tools.respond = [exitCode](const ToolCommand&) {
            ToolResult r;
            r.exitCode = exitCode;
            return r;
        };
        EXPECT_EQ(writeInspectValue(tools, "gw", c.shown, c.value), c.message) << c.shown << " " << c.value;
        ASSERT_EQ(tools.runs.size(), c.ran ? 1u : 0u) << c.shown << " " << c.value;
        if (c.ran) {
            EXPECT_EQ(tools.runs[0].args, pointstoreCommand("gw", c.shown, c.value)->args);
        }
    }
}

// pointenum and zkmbprint answered from the case's listings.
struct Tools : FakeTools {
    std::vector<std::string> listing;
    std::vector<std::string> map = {"HOLDING,1,NONE,FLOAT,A,,2"};
    int listingExit = 0, mapExit = 0;
    Tools()
    {
        respond = [this](const ToolCommand& c) {
            ToolResult r;
            r.exitCode = c.program == "pointenum" ? listingExit : mapExit;
            if (r.exitCode == 0)
                r.lines = c.program == "pointenum" ? listing : map;
            return r;
        };
    }
};

// The intercom reads: the tags of the case, each read counted.
struct Reader : TagReader {
    std::map<std::string, TagInfo> tags;
    std::vector<std::vector<std::string>> asked;
    std::map<std::string, TagInfo> readTags(const std::vector<std::string>& names) override
    {
        asked.push_back(names);
        std::map<std::string, TagInfo> read;
        for (const std::string& name : names)
            if (auto it = tags.find(name); it != tags.end())
                read.emplace(name, it->second);
        return read;
    }
};

// A String tag of size 8 with its elements' texts.
TagInfo textTag(const std::string& name, const std::vector<std::string>& texts)
{
    TagInfo tag;
    tag.name = name;
    tag.type = TagInfo::STRING;
    tag.size = 8;
    tag.elements = static_cast<uint8_t>(texts.size());
    tag.ClearValues();
    for (size_t i = 0; i < texts.size(); ++i)
        std::copy(texts[i].begin(), texts[i].end(), tag.values.begin() + static_cast<std::ptrdiff_t>(i * 8));
    tag.valuesRead = true;
    return tag;
}

TEST(TagDatabase, BuildThenRefreshValuesAndAges)
{
    Tools tools;
    Reader reader;
    TagDatabase db;
    db.read(tools, reader, "gw", now);
    EXPECT_TRUE(tools.runs.empty());  // pages not shown: nothing runs

    db.pagesShown = true;
    tools.listing = join({block("A", "a", 1, now - 10, "1"), block("B", "b", 2, now, "2,3")});
    db.read(tools, reader, "gw", now);
    EXPECT_EQ(tools.programs(), (std::vector<std::string>{"pointenum", "zkmbprint"}));
    ASSERT_EQ(db.records.size(), 3u);
    EXPECT_EQ(db.records[0].modbus, "00001 HOLDING");
    EXPECT_TRUE(db.databaseDirty);
    db.databaseDirty = db.inspectDirty = false;
    db.addToInspect("B.1");
    db.addToInspect("B.1");
    EXPECT_EQ(db.inspect, (std::vector<size_t>{2, 2}));

    tools.runs.clear();
    tools.listing = join({block("A", "a", 1, now + 5, "9"), block("B", "b", 2, now, "4,5")});
    db.read(tools, reader, "gw", now + 20);
    EXPECT_EQ(tools.programs(), (std::vector<std::string>{"pointenum"}));
    EXPECT_EQ(db.records[0].value, "9");
    EXPECT_EQ(db.records[0].age, 15);
    EXPECT_EQ(db.records[2].value, "5");
    EXPECT_EQ(db.records[0].modbus, "00001 HOLDING");
    EXPECT_FALSE(db.databaseDirty);

    // A failed or empty refresh changes nothing.
    tools.listingExit = 3;
    db.read(tools, reader, "gw", now + 40);
    tools.listingExit = 0;
    tools.listing.clear();
    db.read(tools, reader, "gw", now + 40);
    EXPECT_EQ(db.records[0].value, "9");
    EXPECT_TRUE(db.pagesShown);

    db.clearInspect();
    EXPECT_TRUE(db.inspect.empty());
    EXPECT_TRUE(db.inspectDirty);
    db.reset();
    EXPECT_TRUE(db.records.empty());
    EXPECT_TRUE(db.databaseDirty);
}

TEST(TagDatabase, ATagAddedOrRemovedBetweenTicksKeepsValuesOnTheirNames)
{
    Tools tools;
    Reader reader;
    TagDatabase db;
    db.pagesShown = true;
    tools.listing = join({block("A", "a", 1, now, "1"), block("C", "c", 1, now, "3")});
    db.read(tools, reader, "gw", now);
    db.addToInspect("C");
    db.addToInspect("A");
    db.databaseDirty = db.inspectDirty = false;

    // B comes between A and C: the table is built anew, with the map.
    tools.runs.clear();
    tools.listing = join({block("A", "a", 1, now, "1"), block("B", "b", 1, now, "2"), block("C", "c", 1, now, "3")});
    db.read(tools, reader, "gw", now);
    EXPECT_EQ(tools.programs(), (std::vector<std::string>{"pointenum", "zkmbprint"}));
    ASSERT_EQ(db.records.size(), 3u);
    EXPECT_EQ(db.records[1].name, "B");
    EXPECT_EQ(db.records[2].name, "C");
    EXPECT_EQ(db.records[2].value, "3");
    EXPECT_EQ(db.inspect, (std::vector<size_t>{2, 0}));
    EXPECT_TRUE(db.databaseDirty);
    EXPECT_TRUE(db.inspectDirty);

    // A goes: the Inspect list keeps C only.
    tools.listing = join({block("B", "b", 1, now, "2"), block("C", "c", 1, now, "3")});
    db.read(tools, reader, "gw", now);
    EXPECT_EQ(db.inspect, (std::vector<size_t>{1}));
    EXPECT_EQ(db.records[db.inspect[0]].name, "C");
}

TEST(TagDatabase, ElementsTheListingRunsTogetherAreReadOverIntercom)
{
    Tools tools;
    Reader reader;
    TagDatabase db;
    db.pagesShown = true;
    // M's first text holds a line end: its values break the listing's line.
    tools.listing = join({textBlock("M", 2, "a"), {"b      ,second  "}, block("A", "a", 1, now, "1")});
    reader.tags["M"] = textTag("M", {"a\nb", "second"});
    db.read(tools, reader, "gw", now);
    EXPECT_EQ(reader.asked, (std::vector<std::vector<std::string>>{{"M"}}));
    ASSERT_EQ(db.records.size(), 3u);
    EXPECT_EQ(db.records[0].value, "a\nb     ");
    EXPECT_EQ(db.records[1].value, "second  ");
    EXPECT_EQ(db.records[2].value, "1");

    // A refresh reads them again; when that read fails they keep their text.
    reader.tags["M"] = textTag("M", {"c", "third"});
    db.read(tools, reader, "gw", now);
    EXPECT_EQ(db.records[1].value, "third   ");
    reader.tags.clear();
    db.read(tools, reader, "gw", now);
    EXPECT_EQ(reader.asked.size(), 3u);
    EXPECT_EQ(db.records[0].value, "c       ");
    EXPECT_EQ(db.records[1].value, "third   ");
    // Once the listing tells them apart, it gives them again.
    tools.listing = join({textBlock("M", 2, "d,e     ,fourth  "), block("A", "a", 1, now, "1")});
    db.read(tools, reader, "gw", now);
    EXPECT_EQ(reader.asked.size(), 3u);
    EXPECT_EQ(db.records[0].value, "d,e     ");
    EXPECT_EQ(db.records[1].value, "fourth  ");
}

// A text tag's bytes as the pages show them (the PC layer's text for the toolkit):
// Latin-1 text, as older PC tools write it, shows as Latin-1 rather than as
// nothing, beside UTF-8 text shown as it is, whether the listing gives the values
// or the gateway's own bytes do.
TEST(TagDatabase, TextThatIsNotUtf8ShowsAsLatin1)
{
    const std::string latin1 = "caf\xE9", utf8 = "F\xC3\xBCllstand";
    Tools tools;
    Reader reader;
    TagDatabase db;
    db.pagesShown = true;
    TagInfo note = stringTag("T:NOTE", 12, {latin1, utf8});
    note.valuesRead = true;
    tools.listing = printedListing({note});
    reader.tags["T:NOTE"] = note;
    db.read(tools, reader, "gw", now);
    ASSERT_EQ(db.records.size(), 2u);
    EXPECT_EQ(textfile::utf8OrLatin1(db.records[0].value), "caf\xC3\xA9" + std::string(8, ' '));
    EXPECT_EQ(textfile::utf8OrLatin1(db.records[1].value), utf8 + std::string(2, ' '));

    for (const std::string& text : {latin1, utf8}) {
        TagInfo one = stringTag("T:NOTE", 12, {text});
        one.valuesRead = true;
        tools.listing = printedListing({one});
        reader.tags["T:NOTE"] = one;
        db.read(tools, reader, "gw", now);
        ASSERT_EQ(db.records.size(), 1u);
        const std::string shown = textfile::utf8OrLatin1(text) + std::string(12 - text.size(), ' ');
        EXPECT_EQ(textfile::utf8OrLatin1(db.records[0].value), shown);
    }
}

TEST(TagDatabase, AToolFailingWhileBuildingStopsReading)
{
    for (bool listingFails : {true, false}) {
        Tools tools;
        Reader reader;
        TagDatabase db;
        db.pagesShown = true;
        tools.listing = block("A", "a", 1, now, "1");
        (listingFails ? tools.listingExit : tools.mapExit) = 2;
        db.read(tools, reader, "gw", now);
        EXPECT_FALSE(db.pagesShown);
        EXPECT_EQ(db.records.size(), listingFails ? 0u : 1u);
    }
}

TEST(TagDatabase, AFailedReadingSaysWhy)
{
    struct Case {
        int listingExit, mapExit;
        const char* said;
    };
    const Case cases[] = {
        {-1, 0, "The tag listing could not be read: pointenum could not be started."},
        {2, 0, "The tag listing could not be read: pointenum ended with code 2."},
        {0, -1, "The Modbus map could not be read: zkmbprint could not be started."},
        {0, 3, "The Modbus map could not be read: zkmbprint ended with code 3."},
    };
    for (const Case& c : cases) {
        Tools tools;
        Reader reader;
        TagDatabase db;
        db.pagesShown = true;
        tools.listing = block("A", "a", 1, now, "1");
        tools.listingExit = c.listingExit;
        tools.mapExit = c.mapExit;
        db.read(tools, reader, "gw", now);
        EXPECT_EQ(db.readFailure, c.said);
        // Shown again and read, the tags say nothing more.
        tools.listingExit = tools.mapExit = 0;
        db.pagesShown = true;
        db.read(tools, reader, "gw", now);
        EXPECT_EQ(db.readFailure, "");
        EXPECT_EQ(db.records.size(), 1u);
    }
    // A refresh that fails says so too; the values stay.
    Tools tools;
    Reader reader;
    TagDatabase db;
    db.pagesShown = true;
    tools.listing = block("A", "a", 1, now, "1");
    db.read(tools, reader, "gw", now);
    tools.listingExit = 4;
    db.read(tools, reader, "gw", now);
    EXPECT_EQ(db.readFailure, "The tag listing could not be read: pointenum ended with code 4.");
    EXPECT_EQ(db.records[0].value, "1");
    db.reset();
    EXPECT_EQ(db.readFailure, "");
}

TEST(TagDatabase, GridRowsFollowTheFilter)
{
    TagDatabase db;
    db.records = parseTagListing(join({block("PV", "p", 2, now, "1,2"), block("SV", "s", 1, now, "3")}), now);
    RecordFilter filter;
    filter.hideArrays = true;
    EXPECT_EQ(db.layOut(filter), (std::vector<size_t>{0, 2}));
    EXPECT_EQ(db.records[1].gridRow, -1);
    EXPECT_EQ(db.records[2].gridRow, 1);
    filter.tagFilter = "s";
    EXPECT_EQ(db.layOut(filter), (std::vector<size_t>{2}));
    EXPECT_EQ(db.records[0].gridRow, -1);
    EXPECT_EQ(db.records[2].gridRow, 0);
}

}  // namespace
