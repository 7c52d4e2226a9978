// The editor's model apart from the operations: database JSON and its failures, the
// grid filters, validation and the error line, the rows of each view mode, the
// exports, the register editor's rules and the command line.

#include <gtest/gtest.h>

#include "Database.h"
#include "Json.h"
#include "MapExport.h"
#include "RowModel.h"
#include "TestSupport.h"
#include "TestUtil.h"
#include "TextFile.h"
#include "Validation.h"

using namespace regmapper;

namespace {

const char* const kJson = R"({
  // the kit reads comments
  "database_groups": [
    {"mask": "10", "flag": "PV", "type": "bit", "desc": "Process values"},
    {"mask": "0x200000", "flag": "HIDDEN"},
    {"mask": "3", "flag": "CFG", "desc": "Configuration"},
    {"mask": 12, "flag": "NUM", "desc": "a number read as hex text"}
  ],
  "structure": [ {"lable": "Gateway", "dbprefix": "",
                  "structure": [ {"lable": "Loop 0", "dbprefix": "L0",
                                  "structure": [ {"lable": "Device 0", "dbprefix": "L0D0:"} ]},
                                 {"lable": "System", "dbprefix": "SYS:"} ]},
                 {"lable": "ignored"} ],
  "database": [
    {"Name": "L0D0:PV", "Description": "Primary value", "Type": "Numeric", "Size": 4, "Elements": 2,
     "Attributes": 4, "Groups": 16},
    {"Name": "L0D0:TAG", "Description": "Device tag", "Type": "String", "Size": 300, "Elements": 1, "Groups": 17},
    {"Name": "SYS:HIDDEN", "Groups": 2097152},
    {"Name": "SYS:MODE", "Description": "Operating mode", "Type": "Integer", "Size": 4, "Elements": 1, "Groups": 1},
    {"Name": 5, "Description": ["not", "text"], "Type": "Bool", "Size": "7", "Elements": -1},
    {"Name": "L0:PVX", "Description": "spare", "Type": "Integer", "Size": 4, "Elements": 1, "Groups": 18}
  ]
})";

}  // namespace

TEST(DatabaseJson, ReadsItemsGroupsAndTree)
{
    Database db;
    ASSERT_EQ(readDatabaseJson(kJson, db), "");
    ASSERT_EQ(db.items.size(), 5u);
    EXPECT_EQ(db.items[0].Name, "L0D0:PV");
    EXPECT_EQ(db.items[0].Type, ITEM_NUMERIC);
    EXPECT_EQ(db.items[0].Attributes, 4u);
    EXPECT_EQ(db.items[1].Size, 44);  // 300 keeps its low 8 bits
    EXPECT_EQ(db.items[1].Type, ITEM_STRING);
    EXPECT_EQ(db.items[2].Name, "SYS:MODE");
    // Members of another kind read as empty or 0.
    EXPECT_EQ(db.items[3].Name, "5");
    EXPECT_EQ(db.items[3].Description, "");
    EXPECT_EQ(db.items[3].Type, ITEM_INTEGER);
    EXPECT_EQ(db.items[3].Size, 0);
    EXPECT_EQ(db.items[3].Elements, 0xFFFFFFFFu);
    EXPECT_EQ(db.items[3].Groups, 0u);

    ASSERT_EQ(db.groups.size(), 3u);
    EXPECT_EQ(db.groups[0].mask, 0x10u);
    EXPECT_EQ(db.groups[0].desc, "Process values");
    EXPECT_EQ(db.groups[2].mask, 0x12u);
    EXPECT_EQ(groupFlags(db, db.items[1].Groups), "PV-CFG-NUM");
    EXPECT_EQ(groupFlags(db, 0), "");

    EXPECT_TRUE(db.complete);
    EXPECT_EQ(db.tree.label, "Gateway");
    ASSERT_EQ(db.tree.children.size(), 2u);
    EXPECT_EQ(db.tree.children[0].children[0].prefix, "L0D0:");
    EXPECT_EQ(db.tree.children[1].label, "System");
}

TEST(DatabaseJson, NoItemWithoutANameThatAMapLineHolds)
{
    Database db;
    ASSERT_EQ(readDatabaseJson(R"({"structure": [{"lable": "Gateway"}], "database": [
        {"Description": "no name", "Type": "Integer", "Size": 4, "Elements": 1},
        {"Name": "", "Description": "an empty name"},
        {"Name": "L0:A,B", "Description": "a comma"},
        {"Name": "L0:A\r\nHOLDING,00100", "Description": "a line end"},
        {"Name": "L0:LINES", "Description": "one\r\ntwo\tthree\u0085", "Type": "Integer", "Size": 4}]})",
                               db),
              "");
    ASSERT_EQ(db.items.size(), 1u);
    EXPECT_EQ(db.items[0].Name, "L0:LINES");
    EXPECT_EQ(db.items[0].Description, "one  two three ");
    EXPECT_EQ(db.find(""), -1);
}

TEST(DatabaseJson, Failures)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "Bad JSON format\n"},
        {"{\"database\": [", "Bad JSON format\n"},
        {"{\"structure\": [{\"lable\": \"x\"}],}", "Bad JSON format\n"},
        {"[1, 2]", "[structure] key missing from JSON file\n"},
        {"{\"database\": []}", "[structure] key missing from JSON file\n"},
        {"{\"structure\": []}", "[lable] key missing from JSON file\n"},
        {"{\"structure\": [{\"dbprefix\": \"\"}]}", "[lable] key missing from JSON file\n"},
        {"{\"structure\": {\"lable\": \"x\"}}", "[lable] key missing from JSON file\n"},
        {"{\"structure\": [{\"lable\": \"x\"}]}", "[database] key missing from JSON file\n"},
        {"{\"structure\": [{\"lable\": \"x\"}], \"database\": 5}", ""},
        {"{\"structure\": [{\"lable\": \"\xE9t\xE9\"}], \"database\": []}", ""},
    };
    for (const auto& [text, message] : cases) {
        Database db;
        EXPECT_EQ(readDatabaseJson(text, db), message) << text;
        EXPECT_TRUE(db.items.empty()) << text;
    }
    // What was read before the failure stays.
    Database db;
    EXPECT_EQ(readDatabaseJson(R"({"database_groups": [{"mask": "1", "flag": "A"}], "structure": []})", db),
              "[lable] key missing from JSON file\n");
    EXPECT_EQ(db.groups.size(), 1u);
    EXPECT_FALSE(db.complete);

    EXPECT_EQ(loadDatabase("", db), "Input file not found\n");
    EXPECT_EQ(loadDatabase("/nonexistent/db.json", db), "Input file not found\n");
}

TEST(DatabaseJson, AFileSpanningLinesIsJoinedWithoutBreaks)
{
    testsupport::TempDir dir;
    dir.write("db.json", "\xEF\xBB\xBF{\"structure\": [{\"lable\": \"Ga\r\nteway\"}],\r\n\"database\": [{\"Name\": \"A\"}]}\r\n");
    Database db;
    EXPECT_EQ(loadDatabase(dir.file("db.json"), db), "");
    EXPECT_EQ(db.tree.label, "Gateway");
    EXPECT_EQ(db.items.size(), 1u);
}

TEST(DatabaseJson, LayerNeverThrowsAndReadsOtherKindsAsEmpty)
{
    json::Document doc;
    EXPECT_EQ(doc.parse(R"({"a": [1, 2.5, "x", true, null, {"b": 1e300}], "n": -7, "big": 18446744073709551615})"), 0);
    const json::Value root = doc.root();
    EXPECT_EQ(root.member("a").size(), 6u);
    EXPECT_EQ(root.member("a").element(0).text(), "1");
    EXPECT_EQ(root.member("a").element(1).integer(), 2);
    EXPECT_EQ(root.member("a").element(2).integer(), 0);
    EXPECT_EQ(root.member("a").element(3).text(), "true");
    EXPECT_EQ(root.member("a").element(4).text(), "");
    EXPECT_EQ(root.member("a").element(9).text(), "");
    EXPECT_EQ(root.member("a").element(5).member("b").integer(), std::numeric_limits<long long>::max());
    EXPECT_EQ(root.member("n").text(), "-7");
    EXPECT_EQ(root.member("big").integer(), std::numeric_limits<long long>::max());
    EXPECT_EQ(root.member("missing").member("deeper").element(3).size(), 0u);
    EXPECT_FALSE(root.member("a").hasMember("b"));

    json::Document bad;
    EXPECT_EQ(bad.parse("{\"a\": 1"), 1);
    EXPECT_TRUE(bad.root().isNull());
    EXPECT_EQ(bad.parse(std::string(100000, '[')), 1);
}

TEST(DatabaseGrid, Filters)
{
    Database db;
    ASSERT_EQ(readDatabaseJson(kJson, db), "");
    struct Case {
        const char* prefix;
        const char* filter;
        std::vector<bool> checked;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {"", "", {}, {0, 1, 2, 3, 4}},
        {"L0D0:", "", {}, {0, 1}},
        {"L0", "", {}, {0, 1, 4}},
        {"", "pv", {}, {0, 4}},                 // name or description, any letter case
        {"", "PRIMARY", {}, {0}},
        {"", "p?x", {}, {4}},
        {"", "d*tag", {}, {1}},
        {"", "", {true}, {0, 1, 4}},            // mask 0x10
        {"", "", {true, true}, {1, 4}},         // and mask 0x3
        {"", "", {false, false, true}, {0, 1, 4}},
        {"SYS:", "mode", {true}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filterItems(db, c.prefix, c.filter, c.checked), c.shown) << c.prefix << "|" << c.filter;
    EXPECT_TRUE(wildcardMatch("*A*B*", "XAXXB"));
    EXPECT_FALSE(wildcardMatch("*A*B", "XAXXBX"));
    EXPECT_TRUE(wildcardMatch(std::string(200, '*') + "A", std::string(5000, 'B') + "A"));
    const DatabaseRow row = databaseRow(db, 1);
    EXPECT_EQ(row.type, "String");
    EXPECT_EQ(row.typeColour, (std::array<uint8_t, 3>{0, 128, 0}));
    EXPECT_EQ(row.size, "44");
    EXPECT_EQ(row.flags, "PV-CFG-NUM");
    EXPECT_EQ(row.dbIndex, "1");
    EXPECT_EQ(databaseRow(db, 3).flags, "");  // in no group
    EXPECT_STREQ(itemTypeText(ITEM_NUMERIC), "Float");
    EXPECT_STREQ(itemTypeText(7), "Unknown");
}

TEST(MapValidation, RegistersAgainstTheDatabase)
{
    Database db;
    db.items.push_back({"N", "", ITEM_NUMERIC, 4, 1, 0, 0});
    db.items.push_back({"S", "", ITEM_STRING, 33, 2, 0, 0});
    db.items.push_back({"I", "", ITEM_INTEGER, 4, 2, 0, 0});
    db.items.push_back({"N", "second of the name", ITEM_STRING, 1, 1, 0, 0});
    db.items.push_back({"", "no name", ITEM_INTEGER, 4, 1, 0, 0});  // an empty tag is never a database tag
    struct Case {
        const char* tag;
        uint8_t type;
        int count;
        bool write;
        int dbIndex;
        bool typeValid, writeValid;
        long errors;
    };
    const Case cases[] = {
        {"X", INT32, 2, false, -1, true, true, 2},
        {"", INT16, 1, false, -1, true, true, 1},
        {"N", INT32, 2, false, 0, true, true, 0},
        {"N", DOUBLE, 4, true, 0, true, false, 4},
        {"N", STRING, 2, false, 0, false, true, 2},
        {"S", STRING, 16, false, 1, false, true, 16},
        {"S", STRING, 17, true, 1, true, true, 0},
        {"S", INT16, 1, false, 1, false, true, 1},
        {"I", INT16, 1, true, 2, true, true, 0},
        {"n", INT16, 1, false, -1, true, true, 1},
    };
    for (const Case& c : cases) {
        RegisterSpace space;
        RegisterEntry proto;
        proto.Tagname = c.tag;
        proto.Type = c.type;
        proto.WriteFlag = c.write;
        space.placeObject(INPUT, 5, c.count, proto);
        validateMap(space, db);
        const RegisterEntry& r = space.at(INPUT, 5 + c.count - 1);
        EXPECT_EQ(r.DbIndex, c.dbIndex) << c.tag;
        EXPECT_EQ(r.TypeValid, c.typeValid) << c.tag;
        EXPECT_EQ(r.WriteValid, c.writeValid) << c.tag;
        EXPECT_EQ(countErrors(space), c.errors) << c.tag;
    }
    EXPECT_EQ(errorStatus(0).text, "  No errors");
    EXPECT_EQ(errorStatus(0).colour, (Rgb{176, 176, 176}));
    EXPECT_EQ(errorStatus(2).text, "  WARNING : 2 error(s) found in register map");
    EXPECT_EQ(errorStatus(2).colour, (Rgb{255, 255, 0}));
}

TEST(RegisterRows, RowsPerViewModeAndRecordKind)
{
    RegisterSpace space;
    regtest::draw(space, HOLDING, "..Aa.Bbbbbbbbbb.L");
    RegisterEntry& a0 = space.at(HOLDING, 2);
    a0.Tagname = "L0D0:PV";
    a0.Description = "Primary";
    a0.SwapBytes = a0.SwapLongs = 1;
    a0.WriteFlag = 1;
    a0.WriteValid = 0;
    a0.DbIndex = 3;
    space.at(HOLDING, 3).DbIndex = 3;
    space.at(HOLDING, 16).Locked = 1;  // also in error: locked shows "L"

    RowModel rows(space);
    rows.fill(HOLDING, VIEW_ALL);
    EXPECT_EQ(rows.rowCount(), 65536);
    EXPECT_EQ(rows.rowOf(65535), 65535);
    GridRow free = rows.row(0);
    EXPECT_EQ(free[0].text, "");
    EXPECT_EQ(free[1].text, "00000");
    EXPECT_EQ(free[1].colour, colour::darkGrey);
    EXPECT_EQ(free[2].text, "");

    rows.fill(HOLDING, VIEW_COMPRESSED);
    EXPECT_EQ(rows.rowCount(), 3);
    EXPECT_EQ(rows.addressOf(1), 5);
    EXPECT_EQ(rows.rowOf(3), -1);
    const GridRow first = rows.row(0);
    const std::vector<std::string> texts{first[0].text, first[1].text, first[2].text, first[3].text,
                                         first[4].text, first[5].text, first[6].text, first[7].text};
    EXPECT_EQ(texts, (std::vector<std::string>{"!!", "00002", "L0D0:PV", "INT32", "2", "Write", "B-L", "Primary"}));
    EXPECT_EQ(first[0].colour, colour::yellow);
    EXPECT_EQ(first[2].colour, colour::lightGrey);
    EXPECT_EQ(first[5].colour, colour::red);
    const GridRow string = rows.row(1);
    EXPECT_EQ(string[2].colour, colour::red);  // not in the database
    EXPECT_EQ(string[3].text, "STRING");
    EXPECT_EQ(string[4].text, "10");
    EXPECT_EQ(string[5].text, "Read");
    EXPECT_EQ(string[5].colour, colour::readGreen);
    EXPECT_EQ(rows.row(2)[0].text, "L");
    EXPECT_EQ(rows.row(2)[0].colour, colour::red);

    rows.fill(HOLDING, VIEW_EXPANDED);
    EXPECT_EQ(rows.rowCount(), 13);
    const GridRow continuation = rows.row(1);
    EXPECT_EQ(continuation[1].text, "00003");
    for (size_t c = 2; c < 8; ++c)
        EXPECT_EQ(continuation[c].text, ":");
    EXPECT_EQ(continuation[2].colour, colour::mutedBlue);
    EXPECT_EQ(continuation[0].text, "");

    rows.fill(HOLDING, 7);
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_STREQ(viewModeText(7), "NONE");
}

TEST(MapExport, CsvAndTextListing)
{
    RegisterSpace space;
    const std::vector<std::string> emptyText = exportTextLines(space);
    EXPECT_EQ(exportCsvLines(space), (std::vector<std::string>{"SECTION,ADDRESS,TYPE,REG_COUNT,BYTE_ORDER,TAGNAME,DESCRIPTION"}));
    ASSERT_EQ(emptyText.size(), 2u + 4 * 4);
    EXPECT_EQ(emptyText[3], "COIL REGISTERS");
    EXPECT_EQ(emptyText[17], "~~~~~~~  ~~~~    ~~~~~~~~~  ~~~~~  ~~~~~~~~~~~~~~~~~~~~  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~");

    RegisterEntry w;
    w.Type = INT32;
    w.SwapWords = 1;
    w.WriteFlag = 1;
    w.Tagname = "L0D0:PV";
    w.Description = "Flow, total";
    space.placeObject(COIL, 7, 2, w);
    RegisterEntry s;
    s.Type = STRING;
    s.Tagname = "L0D0:A_TAG_LONGER_THAN_TWENTY";
    space.placeObject(HOLDING, 100, 17, s);
    EXPECT_EQ(exportCsvLines(space), (std::vector<std::string>{"SECTION,ADDRESS,TYPE,REG_COUNT,BYTE_ORDER,TAGNAME,DESCRIPTION",
                                                               "COIL,00007,INT32,2,-W-,L0D0:PV.1,Flow, total",
                                                               "HOLDING,00100,STRING,17,---,L0D0:A_TAG_LONGER_THAN_TWENTY,"}));
    const std::vector<std::string> text = exportTextLines(space);
    EXPECT_EQ(text[6], "00007    INT32   2          -W-    L0D0:PV.1             Flow, total");
    EXPECT_EQ(text.back(), "00100    STRING  17         ---    L0D0:A_TAG_LONGER_THAN_TWENTY  ");

    for (const auto& [path, csv] : std::vector<std::pair<std::string, bool>>{
             {"a.csv", true}, {"/x/DATA.CSV", true}, {"a.Csv", true}, {"a.txt", false}, {"data", false}, {"csv", false}})
        EXPECT_EQ(isCsvPath(path), csv) << path;

    // The tool: the file chosen, written whole with CR LF; a failure is told.
    testsupport::TempDir dir;
    regtest::ScriptedUser user;
    MapEditor editor(user);
    editor.space = space;
    user.savePath = dir.file("out.CSV");
    editor.exportMap();
    EXPECT_EQ(user.lastSave.title, "Export map as CSV or Text file");
    EXPECT_EQ(user.lastSave.defaultName, "data.csv");
    EXPECT_EQ(user.lastSave.wildcard, "CSV files (*.csv)|*.csv|Text files (*.txt)|*.txt");
    EXPECT_EQ(dir.read("out.CSV"), textfile::encodeLines(exportCsvLines(space)));
    user.savePath = dir.file("missing/out.txt");
    editor.exportMap();
    ASSERT_EQ(user.messages.size(), 1u);
    EXPECT_EQ(user.messages[0].rfind("Message: Cannot write file", 0), 0u);
}

TEST(RegisterEditorRules, FieldsPerTypeRoomAndOk)
{
    RegisterEditorRules rules;
    rules.freeRoom = 4;
    rules.shoveRoom = 10;
    struct Shown {
        const char* type;
        const char* length;
        bool lengthShown, byteOrder, bytes, words, longs;
    };
    const Shown table[] = {
        {"DOUBLE", "4", false, true, true, true, true},  {"INT16", "1", false, true, true, false, false},
        {"FLOAT", "2", false, true, true, true, false},  {"STRING", "1", true, false, false, false, false},
        {"Int16", "1", true, false, false, false, false},  // not in the list: the fields stay as they were
    };
    for (const Shown& s : table) {
        rules.setTypeText(s.type);
        EXPECT_EQ(rules.lengthText, s.length) << s.type;
        EXPECT_EQ(rules.lengthShown, s.lengthShown) << s.type;
        EXPECT_EQ(rules.byteOrderShown, s.byteOrder) << s.type;
        EXPECT_EQ(rules.swapBytesShown, s.bytes) << s.type;
        EXPECT_EQ(rules.swapWordsShown, s.words) << s.type;
        EXPECT_EQ(rules.swapLongsShown, s.longs) << s.type;
        EXPECT_EQ(rules.swapHelpShown, s.byteOrder) << s.type;
    }
    struct Room {
        const char* length;
        const char* message;
        bool okShown;
        const char* okLabel;
    };
    const Room rooms[] = {
        {"4", "", true, "Ok"},
        {"5", RegisterEditorRules::kMoveDown, true, "Ok (see warning)"},
        {"11", RegisterEditorRules::kNoRoom, false, "Ok (see warning)"},
        {"", "", true, "Ok"},  // no digit counts as 1
        {"10", RegisterEditorRules::kMoveDown, true, "Ok (see warning)"},
    };
    for (const Room& r : rooms) {
        rules.setLengthText(r.length);
        EXPECT_EQ(rules.message, r.message) << r.length;
        EXPECT_EQ(rules.okShown, r.okShown) << r.length;
        EXPECT_EQ(rules.okLabel, r.okLabel) << r.length;
    }
    rules.freeRoom = 3;
    rules.setTypeText("DOUBLE");
    EXPECT_EQ(rules.message, RegisterEditorRules::kMoveDown);

    rules.tagname = "";
    EXPECT_EQ(rules.pressOk(), RegisterEditorRules::OkOutcome::Cancelled);
    rules.tagname = "X";
    rules.lengthText = "";
    EXPECT_EQ(rules.pressOk(), RegisterEditorRules::OkOutcome::LengthRefused);
    rules.lengthText = "0";
    EXPECT_EQ(rules.pressOk(), RegisterEditorRules::OkOutcome::LengthRefused);
    rules.lengthText = "3";
    EXPECT_EQ(rules.pressOk(), RegisterEditorRules::OkOutcome::Confirmed);

    // Texts a map line cannot hold keep the dialog open, saying why (the tag name's
    // reason first); a description may hold commas and points.
    struct Text {
        const char* tagname;
        const char* description;
        const char* fault;
    };
    const Text texts[] = {
        {"FT.101", "flow", "A tagname cannot hold \".\" (Write maps element 1)"},
        {"PV.1", "Flow {m3/h}", "A tagname cannot hold \".\" (Write maps element 1)"},
        {"L0D0:PV", "Flow {m3/h}", "A description cannot hold \"{\""},
        {"L0:A,B", "", "A tagname cannot hold \",\""},
        {"L0:A\tB", "", "A tagname cannot hold a control character"},
        {"L0D0:PV", "a\r\nb", "A description cannot hold a control character"},
        {"L0D0:PV", "Flow, 1.5 m3/h}", ""},
    };
    for (const Text& t : texts) {
        rules.tagname = t.tagname;
        rules.description = t.description;
        EXPECT_EQ(rules.textFault(), t.fault) << t.tagname << " " << t.description;
        EXPECT_EQ(rules.pressOk(), *t.fault ? RegisterEditorRules::OkOutcome::TextRefused
                                            : RegisterEditorRules::OkOutcome::Confirmed)
            << t.tagname << " " << t.description;
    }
}

TEST(RegmapperCommandLine, OptionsAndDefaultSwaps)
{
    struct Case {
        std::vector<std::string> args;
        bool parsed;
        std::string json, modbus;
        long swap;
    };
    const Case cases[] = {
        {{}, true, "", "", 0},
        {{"/d", "_temp.json", "/m", "_temp.mbd", "/s", "4"}, true, "_temp.json", "_temp.mbd", 4},
        {{"-d", "a b.json", "--modbus=m.mbd", "--swap", "14"}, true, "a b.json", "m.mbd", 14},
        {{"-s=6", "--json", "j"}, true, "j", "", 6},
        {{"/s", "x4"}, false, "", "", 0},
        {{"/d", "x", "/s"}, false, "", "", 0},
        {{"/q", "x"}, false, "", "", 0},
        {{"stray"}, false, "", "", 0},
        {{"/?"}, false, "", "", 0},
        {{"--help"}, false, "", "", 0},
    };
    for (const Case& c : cases) {
        const CommandLineResult r = parseCommandLine(c.args);
        const std::string line = c.args.empty() ? "(none)" : c.args[0] + "...";
        EXPECT_EQ(r.parsed, c.parsed) << line;
        EXPECT_EQ(r.values.jsonPath, c.json) << line;
        EXPECT_EQ(r.values.modbusPath, c.modbus) << line;
        EXPECT_EQ(r.values.swap, c.swap) << line;
        EXPECT_EQ(r.usage.empty(), c.parsed) << line;
    }
    EXPECT_NE(usageText().find("Path to of the database JSON file"), std::string::npos);
    EXPECT_NE(usageText().find("Path to the modbus defintion file"), std::string::npos);
    EXPECT_EQ(defaultSwapsFor(4), (DefaultSwaps{0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(defaultSwapsFor(2 | 8 | 1 | 16), (DefaultSwaps{0, 0, 0, 1, 0, 1}));
}

TEST(RegmapperStartUp, WithoutOptionsTheDatabaseIsMissingAndTheMapEmpty)
{
    regtest::ScriptedUser user;
    MapEditor editor(user);
    editor.initRegisterMap(parseCommandLine({}).values);
    EXPECT_EQ(user.messages, (std::vector<std::string>{"Message: Input file not found\n"}));
    EXPECT_EQ(editor.scrollRow(), -1);
    EXPECT_EQ(editor.currentSection, HOLDING);
    EXPECT_EQ(editor.viewMode, VIEW_COMPRESSED);
    EXPECT_EQ(editor.rows.rowCount(), 0);
    EXPECT_EQ(editor.updateErrorStatus().text, "  No errors");
    editor.selection = {};
    editor.toggleView();
    editor.toggleView();  // ALL
    editor.selection = {5};
    editor.toggleLock();
    // No map file to save to: told, and the editor stays open; No lets it close.
    user.answers = {true};
    EXPECT_FALSE(editor.saveAndExit());
    EXPECT_EQ(user.messages.back(), std::string("Message: ") + MapEditor::kNoMapFile);
    user.answers = {false};
    EXPECT_TRUE(editor.saveAndExit());
}

TEST(RegmapperStartUp, DatabaseItemsLeftOutOrChangedAreToldWhy)
{
    testsupport::TempDir dir;
    dir.write("db.json", R"({"structure": [{"lable": "Gateway"}], "database": [
        {"Name": "A.B", "Type": "Integer"},
        {"Name": "C,D", "Type": "Integer"},
        {"Name": "E\u0001F", "Type": "Integer"},
        {"Name": "L0:KEPT", "Description": "as it is", "Type": "Integer"},
        {"Name": "L0:FLAGS", "Description": "flags {RW} and\ttab", "Type": "Integer"},
        {"Description": "no name"}]})");
    regtest::ScriptedUser user;
    MapEditor editor(user);
    CommandLineValues values;
    values.jsonPath = dir.file("db.json");
    editor.initRegisterMap(values);
    ASSERT_EQ(editor.db.items.size(), 2u);
    EXPECT_EQ(editor.db.items[1].Description, "flags  RW} and tab");
    EXPECT_EQ(user.messages,
              (std::vector<std::string>{
                  "Message: The database JSON holds what a map line cannot hold as it is:\n"
                  "Item 1 \"A.B\" is left out: A tagname cannot hold \".\" (Write maps element 1)\n"
                  "Item 2 \"C,D\" is left out: A tagname cannot hold \",\"\n"
                  "Item 3 \"E\\u0001F\" is left out: A tagname cannot hold a control character\n"
                  "Item 5 \"L0:FLAGS\" has the description \"flags  RW} and tab\": A description cannot hold \"{\"\n"
                  "Item 6 is left out: it has no name\n"}));

    // A long list is cut short, saying how much more there is.
    Database db;
    std::string json = R"({"structure": [{"lable": "G"}], "database": [)";
    for (int i = 0; i < 25; ++i)
        json += std::string(i ? "," : "") + R"({"Name": "X.)" + std::to_string(i) + R"("})";
    ASSERT_EQ(readDatabaseJson(json + "]}", db), "");
    const std::string message = readNotesMessage(db);
    EXPECT_NE(message.find("Item 20 \"X.19\""), std::string::npos) << message;
    EXPECT_EQ(message.find("Item 21 "), std::string::npos) << message;
    EXPECT_EQ(message.substr(message.size() - 11), "and 5 more\n");
}
