// The map file: lines against records, the writer byte for byte, reading back what
// was written, and the save at exit.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "MapFile.h"
#include "RunProgram.h"
#include "TestSupport.h"
#include "TestUtil.h"
#include "TextFile.h"

using namespace regmapper;
using regtest::objectsWhole;

namespace {

Database smallDatabase()
{
    Database db;
    db.items.push_back({"L0D0:TAG", "Tag", ITEM_STRING, 33, 1, 0, 0});
    db.items.push_back({"L0D0:PV", "Primary value", ITEM_NUMERIC, 4, 2, 0, 0});
    return db;
}

struct Stored {
    int section;
    int first;
    int registers;  // records written (fewer than count at the section's end)
    int count;      // RegCount
    uint8_t type;
    bool write;
    std::string tag;
    std::string description;
    bool bytes, words, longs, locked;
};

}  // namespace

TEST(MapFile, LinesAgainstRecords)
{
    struct Case {
        const char* line;
        bool stored;
        Stored expect;
    };
    const Case cases[] = {
        // Six fields: a STRING's length from the database's size, else 1.
        {"HOLDING,00017,NONE,STRING,L0D0:TAG,Tag", true,
         {HOLDING, 17, 17, 17, STRING, false, "L0D0:TAG", "Tag", false, false, false, false}},
        {"HOLDING,00017,NONE,STRING,L0D0:NOTAG,Tag", true,
         {HOLDING, 17, 1, 1, STRING, false, "L0D0:NOTAG", "Tag", false, false, false, false}},
        {"HOLDING,00017,NONE,STRING,L0D0:TAG.1,Tag", true,
         {HOLDING, 17, 17, 17, STRING, true, "L0D0:TAG", "Tag", false, false, false, false}},
        // Seven fields: the write suffix, the description up to its "{".
        {"COIL,00001,NONE,INT32,L0D0:PV.1,Primary value {w},2", true,
         {COIL, 1, 2, 2, INT32, true, "L0D0:PV", "Primary value ", false, false, false, false}},
        // The count follows the type; REG_COUNT is read for a STRING only.
        {"INPUT,00003,WORDS+BYTES,INT16,X,d,20", true, {INPUT, 3, 1, 1, INT16, false, "X", "d", true, true, false, false}},
        {"INPUT,00003,BYTES+WORDS+LONGS,DOUBLE,X,d,1", true, {INPUT, 3, 4, 4, DOUBLE, false, "X", "d", true, true, true, false}},
        {"STATUS,00003,NONE,STRING,X,d,5", true, {STATUS, 3, 5, 5, STRING, false, "X", "d", false, false, false, false}},
        {"STATUS,00003,,INTEGER,X,d,5", true, {STATUS, 3, 1, 1, INT16, false, "X", "d", false, false, false, false}},
        // Nine fields.
        {"INPUT,65532,NONE,DOUBLE,X,,4,LOCKED,OK", true, {INPUT, 65532, 4, 4, DOUBLE, false, "X", "", false, false, false, true}},
        {"INPUT,00000,NONE,INT16,X,d,1,LOCKEDX,ERROR", true, {INPUT, 0, 1, 1, INT16, false, "X", "d", false, false, false, true}},
        {"INPUT,00000,NONE,INT16,X,d,1,UNLOCKED,ERROR", true, {INPUT, 0, 1, 1, INT16, false, "X", "d", false, false, false, false}},
        // A description with commas keeps its fields in place.
        {"HOLDING,00010,NONE,INT16,X,a,b,1,LOCKED,OK", true, {HOLDING, 10, 1, 1, INT16, false, "X", "a,b", false, false, false, true}},
        {"HOLDING,00010,NONE,STRING,X,a,b,c,3", true, {HOLDING, 10, 3, 3, STRING, false, "X", "a,b,c", false, false, false, false}},
        {"HOLDING,00010,NONE,INT16,X,a,b", true, {HOLDING, 10, 1, 1, INT16, false, "X", "a,b", false, false, false, false}},
        {"HOLDING,00010,NONE,STRING,X,d,2x", true, {HOLDING, 10, 1, 1, STRING, false, "X", "d,2x", false, false, false, false}},
        {"HOLDING,00010,NONE,INT16,X, spaced  ,1,UNLOCKED,OK", true,
         {HOLDING, 10, 1, 1, INT16, false, "X", " spaced  ", false, false, false, false}},
        // Skipped lines.
        {"HOLDING,00010,NONE,INT16,X", false, {}},
        {"HOLDINGS,00010,NONE,INT16,X,d,1", false, {}},
        {"holding,00010,NONE,INT16,X,d,1", false, {}},
        {"HOLDING,00010,NONE,INT16,X.2,d,1", false, {}},
        {"HOLDING,00010,NONE,INT16,X.11,d,1", false, {}},
        // A "." before the Write flag's: the gateway would map element 0 of X.
        {"HOLDING,00010,NONE,INT16,X.Y.1,d,1", false, {}},
        {"HOLDING,00010,NONE,INT16,X..1,d,1", false, {}},
        {"HOLDING,0001x,NONE,INT16,X,d,1", false, {}},
        {"HOLDING,-1,NONE,INT16,X,d,1", false, {}},
        {"HOLDING,65536,NONE,INT16,X,d,1", false, {}},
        {"HOLDING,,NONE,INT16,X,d,1", false, {}},
        {"HOLDING,00010,NONE,STRING,X,d,0", false, {}},
        {"HOLDING,00010,NONE,STRING,X,d,-3", false, {}},
        // An object that would run past the last address: the gateway refuses it.
        {"INPUT,65535,NONE,DOUBLE,X,,4,LOCKED,OK", false, {}},
        {"INPUT,65534,NONE,STRING,X,d,3", false, {}},
    };
    const Database db = smallDatabase();
    RegisterSpace space;  // one space for the table: each case clears what it stored
    for (const Case& c : cases) {
        MapFields fields;
        const bool read = readMapLine(c.line, db, fields);
        const bool stored = read && addMapEntry(space, fields) == AddResult::Stored;
        ASSERT_EQ(stored, c.stored) << c.line;
        if (!stored) {
            EXPECT_TRUE(mapFileLines(space).empty()) << c.line;
            continue;
        }
        const Stored& e = c.expect;
        for (int k = -1; k <= e.registers; ++k) {
            const int a = e.first + k;
            if (a < 0 || a > kLastAddress)
                continue;
            const RegisterEntry& r = space.at(e.section, a);
            if (k < 0 || k == e.registers) {
                EXPECT_FALSE(r.Used) << c.line << " at " << a;
                continue;
            }
            EXPECT_TRUE(r.Used) << c.line;
            EXPECT_EQ(r.ObjectStart, static_cast<uint32_t>(e.first)) << c.line;
            EXPECT_EQ(r.Address, static_cast<uint32_t>(a)) << c.line;
            EXPECT_EQ(r.RegCount, e.count) << c.line;
            EXPECT_EQ(r.Type, e.type) << c.line;
            EXPECT_EQ(r.WriteFlag, e.write) << c.line;
            EXPECT_EQ(r.Tagname, e.tag) << c.line;
            EXPECT_EQ(r.Description, e.description) << c.line;
            EXPECT_EQ(r.SwapBytes, e.bytes) << c.line;
            EXPECT_EQ(r.SwapWords, e.words) << c.line;
            EXPECT_EQ(r.SwapLongs, e.longs) << c.line;
            EXPECT_EQ(r.Locked, e.locked) << c.line;
            EXPECT_TRUE(r.TypeValid && r.WriteValid && r.DbIndex == -1) << c.line;
        }
        EXPECT_TRUE(objectsWhole(space)) << c.line;
        for (int k = 0; k < e.registers; ++k)
            space.at(e.section, e.first + k) = emptyRegister(static_cast<uint32_t>(e.first + k));
    }
}

TEST(MapFile, ALineOverAnObjectAlreadyStoredIsSkipped)
{
    RegisterSpace space;
    const Database db;
    const int stored = loadMapLines(space,
                                    {"HOLDING,00010,NONE,DOUBLE,A,a,4", "HOLDING,00012,NONE,INT16,B,b,1",
                                     "HOLDING,00008,NONE,DOUBLE,C,c,4", "HOLDING,00014,NONE,INT32,D,d,2",
                                     "COIL,00012,NONE,INT16,E,e,1"},
                                    db);
    EXPECT_EQ(stored, 3);
    EXPECT_EQ(regtest::picture(space, HOLDING, 17), "..........AaaaDd.");
    EXPECT_EQ(regtest::picture(space, COIL, 13), "............E");
}

TEST(MapFile, WriterByteForByte)
{
    RegisterSpace space;
    RegisterEntry a;
    a.Type = FLOAT;
    a.SwapWords = a.SwapBytes = 1;
    a.WriteFlag = 1;
    a.Tagname = "L0D0:PV";
    a.Description = "Primary value, scaled ";
    a.DbIndex = 1;
    space.placeObject(HOLDING, 17, 2, a);
    RegisterEntry b;
    b.Type = STRING;
    b.Tagname = "L0D0:TAG";
    b.Locked = 1;
    b.DbIndex = 0;
    b.TypeValid = 0;
    space.placeObject(HOLDING, 30, 17, b);
    RegisterEntry c;
    c.Type = 9;  // no such type
    c.SwapLongs = 1;
    c.Tagname = "X";
    c.WriteValid = 0;
    space.placeObject(COIL, 65535, 1, c);
    RegisterEntry d;
    d.Type = DOUBLE;
    d.SwapBytes = d.SwapLongs = 1;
    d.Tagname = "Y";
    d.DbIndex = 4;
    space.placeObject(INPUT, 0, 4, d);

    const std::string bytes = textfile::encodeLines(mapFileLines(space));
    EXPECT_EQ(bytes,
              "COIL,65535,LONGS,UNKOWN,X,,1,UNLOCKED,ERROR\r\n"
              "INPUT,00000,BYTES+LONGS,DOUBLE,Y,,4,UNLOCKED,OK\r\n"
              "HOLDING,00017,BYTES+WORDS,FLOAT,L0D0:PV.1,Primary value, scaled ,2,UNLOCKED,OK\r\n"
              "HOLDING,00030,NONE,STRING,L0D0:TAG,,17,LOCKED,ERROR\r\n");
}

TEST(MapFile, NoTextAddsALineOrAField)
{
    struct Case {
        const char* text;
        const char* asDescription;  // registerDescription
        const char* asTagname;      // registerTagname
        bool mapTagname;
    };
    const Case cases[] = {
        {"L0D0:PV", "L0D0:PV", "L0D0:PV", true},
        {"", "", "", false},
        {"a,b", "a,b", "a b", false},
        {"a\r\nb", "a  b", "a  b", false},
        {"a\rb\nc\td\x01" "e\x7f", "a b c d e ", "a b c d e ", false},
        {"n\xc2\x85l\xc2\x9f", "n l ", "n l ", false},  // C1 controls, two bytes each
        {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9", true},
        // The reader would take what follows a "." for an element, and end a
        // description at its "{".
        {"FT.101", "FT.101", "FT 101", false},
        {"L0D0:PV.1", "L0D0:PV.1", "L0D0:PV 1", false},
        {"Flow {m3/h}", "Flow  m3/h}", "Flow {m3/h}", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registerDescription(c.text), c.asDescription) << c.text;
        EXPECT_EQ(registerTagname(c.text), c.asTagname) << c.text;
        EXPECT_EQ(isMapTagname(c.text), c.mapTagname) << c.text;
    }

    // What the user is told of a text typed with such a character: its first one.
    EXPECT_EQ(tagnameFault("L0D0:PV"), "");
    EXPECT_EQ(tagnameFault("FT.101"), "A tagname cannot hold \".\" (Write maps element 1)");
    EXPECT_EQ(tagnameFault("T,5.1"), "A tagname cannot hold \",\"");
    EXPECT_EQ(tagnameFault("T\xc2\x85.1"), "A tagname cannot hold a control character");
    EXPECT_EQ(descriptionFault("Flow, 1.5 m3/h} (max)"), "");
    EXPECT_EQ(descriptionFault("Flow {m3/h}"), "A description cannot hold \"{\"");
    EXPECT_EQ(descriptionFault("Flow\r\n{m3/h}"), "A description cannot hold a control character");

    // The reader stores none of them, and the writer writes none even of records
    // that hold them.
    RegisterSpace space;
    const Database db;
    EXPECT_EQ(loadMapLines(space, {"HOLDING,00001,NONE,INT16,A\tB,x\x01y,1"}, db), 1);
    EXPECT_EQ(space.at(HOLDING, 1).Tagname, "A B");
    EXPECT_EQ(space.at(HOLDING, 1).Description, "x y");
    RegisterEntry raw;
    raw.Tagname = "T,\r\nCOIL,00009,NONE,INT16,X";
    raw.Description = "d\r\nCOIL,00009,NONE,INT16,X,d,1,LOCKED,OK";
    raw.DbIndex = 0;
    space.placeObject(HOLDING, 2, 1, raw);
    raw.Tagname = "FT.101";
    raw.Description = "Flow {m3/h}";
    space.placeObject(HOLDING, 3, 1, raw);
    raw.Tagname = "PV.1";
    raw.WriteFlag = 1;
    space.placeObject(HOLDING, 4, 1, raw);
    const std::vector<std::string> lines = mapFileLines(space);
    EXPECT_EQ(lines, (std::vector<std::string>{"HOLDING,00001,NONE,INT16,A B,x y,1,UNLOCKED,ERROR",
                                               "HOLDING,00002,NONE,INT16,T   COIL 00009 NONE INT16 X,"
                                               "d  COIL,00009,NONE,INT16,X,d,1,LOCKED,OK,1,UNLOCKED,OK",
                                               "HOLDING,00003,NONE,INT16,FT 101,Flow  m3/h},1,UNLOCKED,OK",
                                               "HOLDING,00004,NONE,INT16,PV 1.1,Flow  m3/h},1,UNLOCKED,OK"}));
    // Each reads back as the object the line was written for.
    RegisterSpace back;
    EXPECT_EQ(loadMapLines(back, lines, db), 4);
    EXPECT_EQ(back.at(HOLDING, 3).Tagname, "FT 101");
    EXPECT_EQ(back.at(HOLDING, 3).Description, "Flow  m3/h}");
    EXPECT_EQ(back.at(HOLDING, 4).Tagname, "PV 1");
    EXPECT_EQ(back.at(HOLDING, 4).WriteFlag, 1);
}

TEST(MapFile, ReadingBackWhatWasWrittenGivesTheSameMap)
{
    std::mt19937 random(31);
    const char* const words[] = {"PV", "L0D0:SV", "T,1", "Flow, total", " padded ", "", "Ünïcode", "a{b"};
    const Database db;
    for (int round = 0; round < 8; ++round) {
        RegisterSpace space;
        for (int s = 0; s < kSectionCount; ++s) {
            int a = static_cast<int>(random() % 50);
            while (a < kRegisterCount) {
                RegisterEntry proto;
                proto.Type = static_cast<uint8_t>(random() % 5);
                const int count = proto.Type == STRING ? 1 + static_cast<int>(random() % 40)
                                                       : RegisterCountFor(typeText(proto.Type), "");
                if (a + count > kRegisterCount)
                    break;
                proto.Tagname = std::string("T") + std::to_string(random() % 1000);
                std::string description = words[random() % 8];
                if (description.find('{') != std::string::npos)
                    description = "b";
                proto.Description = description;
                proto.SwapBytes = random() % 2;
                proto.SwapWords = random() % 2;
                proto.SwapLongs = random() % 2;
                proto.WriteFlag = random() % 2;
                proto.Locked = random() % 2;
                space.placeObject(s, a, count, proto);
                a += count + static_cast<int>(random() % (round % 2 ? 3 : 3000));
            }
        }
        const std::vector<std::string> lines =
            textfile::decodeLines(textfile::encodeLines(mapFileLines(space)));
        RegisterSpace back;
        loadMapLines(back, lines, db);
        ASSERT_EQ(back, space) << "round " << round;
    }
}

// ---- The save at exit.

namespace {

struct MapSave : ::testing::Test {
    testsupport::TempDir dir;
    regtest::ScriptedUser user;
    MapEditor editor{user};

    void start(const std::string& mapText)
    {
        dir.write("_temp.mbd", mapText);
        CommandLineValues values;
        values.modbusPath = dir.file("_temp.mbd");
        editor.initRegisterMap(values);
    }
};

}  // namespace

TEST_F(MapSave, NoChangeAsksNothingAndLeavesTheFile)
{
    start("HOLDING,00001,NONE,INT16,A,a,1\n");
    EXPECT_TRUE(editor.saveAndExit());
    EXPECT_EQ(user.messages, (std::vector<std::string>{"Message: Input file not found\n"}));
    EXPECT_EQ(dir.read("_temp.mbd"), "HOLDING,00001,NONE,INT16,A,a,1\n");
}

TEST_F(MapSave, ChangeAndYesWritesNineFieldsNoLeavesTheFile)
{
    start("HOLDING,00001,NONE,INT16,A,a\r\nHOLDING,00003,NONE,INT16,B,b\r\n");
    editor.selection = {1};
    editor.toggleLock();
    user.answers = {false};
    EXPECT_TRUE(editor.saveAndExit());
    EXPECT_EQ(user.messages.back(), "Confirmation? Save changes ?");
    EXPECT_EQ(dir.read("_temp.mbd"), "HOLDING,00001,NONE,INT16,A,a\r\nHOLDING,00003,NONE,INT16,B,b\r\n");

    user.answers = {true};
    EXPECT_TRUE(editor.saveAndExit());
    EXPECT_EQ(dir.read("_temp.mbd"), "HOLDING,00001,NONE,INT16,A,a,1,LOCKED,ERROR\r\n"
                                     "HOLDING,00003,NONE,INT16,B,b,1,UNLOCKED,ERROR\r\n");
}

TEST_F(MapSave, AFailedSaveIsToldAndKeepsTheEditorOpen)
{
    start("HOLDING,00001,NONE,INT16,A,a,1\r\n");
    editor.selection = {1};
    editor.deleteRegisters();
    // The map file's place now holds a directory, which no file can replace.
    ASSERT_EQ(unlink(dir.file("_temp.mbd").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("_temp.mbd").c_str(), 0755), 0);
    user.answers = {true};
    EXPECT_FALSE(editor.saveAndExit());
    EXPECT_EQ(user.messages.back().rfind("Message: Cannot write file " + dir.file("_temp.mbd"), 0), 0u)
        << user.messages.back();
    // No temporary file stays behind.
    EXPECT_EQ(testsupport::runProgram({"ls", "-A", dir.path()}).out, "_temp.mbd\n");
    EXPECT_TRUE(editor.isModified());
}

TEST_F(MapSave, AReadOnlyMapFileIsLeftAloneAndTheSaveFails)
{
    // Mode 0444 by the owner: also the superuser, who may write any file, is held
    // to the mode bits.
    start("HOLDING,00001,NONE,INT16,A,a,1\r\n");
    ASSERT_EQ(chmod(dir.file("_temp.mbd").c_str(), 0444), 0);
    editor.selection = {1};
    editor.deleteRegisters();
    user.answers = {true};
    EXPECT_FALSE(editor.saveAndExit());
    EXPECT_EQ(user.messages.back(), "Message: Cannot write file " + dir.file("_temp.mbd") + " (Permission denied)");
    EXPECT_EQ(dir.read("_temp.mbd"), "HOLDING,00001,NONE,INT16,A,a,1\r\n");
    struct stat st {};
    ASSERT_EQ(stat(dir.file("_temp.mbd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(testsupport::runProgram({"ls", "-A", dir.path()}).out, "_temp.mbd\n");

    // Writable again, the same save goes through.
    ASSERT_EQ(chmod(dir.file("_temp.mbd").c_str(), 0640), 0);
    user.answers = {true};
    EXPECT_TRUE(editor.saveAndExit());
    EXPECT_EQ(dir.read("_temp.mbd"), "");
    ASSERT_EQ(stat(dir.file("_temp.mbd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(MapSave, AMapPathThatIsALinkUpdatesTheFileItPointsTo)
{
    // map.mbd -> maps/current.mbd -> v2.mbd (relative links, each read from its own
    // directory)
    ASSERT_EQ(mkdir(dir.file("maps").c_str(), 0755), 0);
    dir.write("maps/v2.mbd", "HOLDING,00001,NONE,INT16,A,a,1\r\n");
    ASSERT_EQ(symlink("v2.mbd", dir.file("maps/current.mbd").c_str()), 0);
    ASSERT_EQ(symlink("maps/current.mbd", dir.file("map.mbd").c_str()), 0);
    CommandLineValues values;
    values.modbusPath = dir.file("map.mbd");
    editor.initRegisterMap(values);
    editor.selection = {1};
    editor.toggleLock();
    user.answers = {true};
    EXPECT_TRUE(editor.saveAndExit());
    EXPECT_EQ(dir.read("maps/v2.mbd"), "HOLDING,00001,NONE,INT16,A,a,1,LOCKED,ERROR\r\n");
    for (const char* link : {"map.mbd", "maps/current.mbd"}) {
        struct stat st {};
        ASSERT_EQ(lstat(dir.file(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_EQ(testsupport::runProgram({"ls", "-A", dir.file("maps")}).out, "current.mbd\nv2.mbd\n");
}

TEST_F(MapSave, LinesNotLoadedAreToldAndNoSaveLeavesThemOutUnasked)
{
    const std::string map = "HOLDING,00001,NONE,INT16,L0D0:PV,first,1,UNLOCKED,OK\r\n"
                            "HOLDING,00002,NONE,INT16,L0D0:PV.2,element two,1,UNLOCKED,OK\r\n"
                            "HOLDING,00000,NONE,INT32,L0D0:SV,over the first,2,UNLOCKED,OK\r\n"
                            "HOLDING,00005,NONE\r\n"
                            " \r\n"
                            "HOLDING,00009,NONE,INT16,A\tB,tab,1\r\n";
    start(map);
    ASSERT_EQ(user.messages.size(), 2u);
    EXPECT_EQ(user.messages[1],
              "Message: These lines of the map file are not loaded, and a save of the map leaves them out:\n"
              "line 2, \"HOLDING,00002,NONE,INT16,L0D0:PV.2,element two,1,UNLOCKED,OK\": its tag holds a \".\" "
              "other than a final \".1\" (element 1)\n"
              "line 3, \"HOLDING,00000,NONE,INT32,L0D0:SV,over the first,2,UNLOCKED,OK\": its object overlaps the "
              "object of a line before it\n"
              "line 4, \"HOLDING,00005,NONE\": it has fewer than 6 fields\n"
              "\n"
              "These lines of the map file are loaded changed:\n"
              "line 6, \"HOLDING,00009,NONE,INT16,A\\u0009B,tab,1\": A tagname cannot hold a control character: it "
              "is read as a blank\n");

    // A save asks before it leaves them out: No keeps the file and the editor.
    editor.selection = {1};
    editor.toggleLock();
    user.answers = {true, false};
    EXPECT_FALSE(editor.saveAndExit());
    EXPECT_EQ(user.messages.back().rfind("Confirmation? 3 line(s) of the map file were not loaded", 0), 0u)
        << user.messages.back();
    EXPECT_EQ(dir.read("_temp.mbd"), map);
    user.answers = {true, true};
    EXPECT_TRUE(editor.saveAndExit());
    EXPECT_EQ(dir.read("_temp.mbd"), "HOLDING,00001,NONE,INT16,L0D0:PV,first,1,LOCKED,ERROR\r\n"
                                     "HOLDING,00009,NONE,INT16,A B,tab,1,UNLOCKED,ERROR\r\n");
}
