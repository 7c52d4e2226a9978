// The register operations on pictures of a section (see TestUtil.h): before, the
// operation on a selection, after, and what the user was told.

#include <gtest/gtest.h>

#include <functional>

#include "TestUtil.h"

using namespace regmapper;
using regtest::draw;
using regtest::objectsWhole;
using regtest::picture;

namespace {

struct RegisterOperations : ::testing::Test {
    regtest::ScriptedUser user;
    MapEditor editor{user};

    void SetUp() override
    {
        editor.db.items.push_back({"PV", "Primary value", ITEM_NUMERIC, 4, 2, 0, 0});
        editor.db.items.push_back({"CNT", "Counter", ITEM_INTEGER, 4, 1, 0, 0});
        editor.db.items.push_back({"TAG", "Tag", ITEM_STRING, 5, 1, 0, 0});
        editor.db.items.push_back({"EMPTY", "", ITEM_STRING, 0, 1, 0, 0});
    }
    void start(const std::string& before, const std::string& locked = "", unsigned view = VIEW_COMPRESSED)
    {
        draw(editor.space, HOLDING, before, locked);
        editor.viewMode = view;
        editor.fillModbusGrid(-1);
    }
    std::string now(size_t length) const { return picture(editor.space, HOLDING, static_cast<int>(length)); }
};

}  // namespace

TEST_F(RegisterOperations, PictureTable)
{
    struct Case {
        const char* name;
        const char* before;
        const char* locked;
        std::vector<int> copied;  // copied to the clipboard first (none: clipboard untouched)
        std::vector<int> selected;
        std::function<void(MapEditor&)> op;
        const char* after;
        const char* told;  // the last message, or ""
    };
    auto paste = [](MapEditor& e) { e.pasteRegisters(); };
    auto append = [](MapEditor& e) { e.appendRegisters(); };
    auto compress = [](MapEditor& e) { e.compressRegisters(); };
    auto moveDown = [](MapEditor& e) { e.moveRegisters(false, true); };
    auto moveUp = [](MapEditor& e) { e.moveRegisters(false, false); };
    auto shoveDown = [](MapEditor& e) { e.moveRegisters(true, true); };
    auto shoveUp = [](MapEditor& e) { e.moveRegisters(true, false); };
    auto cut = [](MapEditor& e) { e.cutRegisters(); };
    auto remove = [](MapEditor& e) { e.deleteRegisters(); };
    const std::string noRoom = std::string("Message: ") + MapEditor::kNoPasteRoom;
    const std::string lockedRange = std::string("Message: ") + MapEditor::kCompressLocked;
    const Case cases[] = {
        {"paste on a free register", "Xx........", "", {0}, {5}, paste, "Xx...Xx...", ""},
        {"paste into a DOUBLE", "Xx..Dddd....", "", {0}, {6}, paste, "Xx..XxDddd..", ""},
        {"paste pushes a chain", "Xx..DdddAB..", "", {0}, {4}, paste, "Xx..XxDdddAB", ""},
        {"paste before a lock without room", "Xx..Dddd.L..", "L", {0}, {4}, paste, "Xx..Dddd.L..", noRoom.c_str()},
        {"paste up to a lock with room", "Xx..Dddd..L.", "L", {0}, {4}, paste, "Xx..XxDdddL.", ""},
        {"paste of two objects keeps them back to back", "A.B.......", "", {0, 2}, {6}, paste, "A.B...AB..", ""},
        {"append after a block", "Xx..AB.CD...", "", {0}, {4}, append, "Xx..ABXxCD..", ""},
        // Not enough room before the lock: nothing changes (no object is left over its
        // neighbour).
        {"append at a lock", "Xx..AB.CL...", "L", {0}, {4}, append, "Xx..AB.CL...", ""},
        {"append with room before a lock", "Xx..AB..CL..", "L", {0}, {4}, append, "Xx..ABXxCL..", ""},
        {"move down into a used register", "AB...", "", {}, {0}, moveDown, "AB...", ""},
        {"move down into a free one", "Aa.B.", "", {}, {0}, moveDown, ".AaB.", ""},
        {"shove down pushes the chain", "AaBC.", "", {}, {0}, shoveDown, ".AaBC", ""},
        {"shove down stops at a lock", "AaBCL", "L", {}, {0}, shoveDown, "AaBCL", ""},
        {"move up", ".B.Aa", "", {}, {3}, moveUp, ".BAa.", ""},
        {"shove up", ".BAa.", "", {}, {2}, shoveUp, "BAa..", ""},
        {"move up at address 0", "Aa...", "", {}, {0}, shoveUp, "Aa...", ""},
        {"objects of a selection move apart", "Aa.B.C", "", {}, {0, 3}, moveDown, ".Aa.BC", ""},
        // Rows picked from the bottom up: the shove of the upper object must not leave
        // the lower one's listed addresses naming registers of its neighbour.
        {"shove a selection picked bottom up", "AaaaB..", "", {}, {4, 0}, shoveDown, ".AaaaB.", ""},
        {"a row selected twice moves once", "Aa...", "", {}, {0, 0}, shoveDown, ".Aa..", ""},
        {"compress with gaps", "A..Bb.C...D.E", "", {}, {0, 3, 6, 10}, compress, "ABbCD.......E", ""},
        {"compress moves an object over the end whole", "A..Bbbb", "", {}, {0, 3}, compress, "ABbbb..", ""},
        {"compress over a lock", "A..L..C", "L", {}, {0, 6}, compress, "A..L..C", lockedRange.c_str()},
        {"compress without a gap", "ABbC..D", "", {}, {0, 3}, compress, "ABbC..D", ""},
        {"compress backwards", "A..B..C", "", {}, {6, 0}, compress, "A..B..C", ""},
        {"cut leaves locked objects", "AaLlB", "L", {}, {0, 2, 4}, cut, "..Ll.", ""},
        {"delete leaves locked objects", "AaLlB", "L", {}, {0, 2, 4}, remove, "..Ll.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.space.reset();
        editor.clipboard.clear();
        user.messages.clear();
        start(c.before, c.locked);
        if (!c.copied.empty()) {
            editor.selection = c.copied;
            editor.copyRegisters();
        }
        editor.selection = c.selected;
        c.op(editor);
        EXPECT_EQ(now(std::string(c.before).size()), c.after);
        EXPECT_EQ(user.messages.empty() ? "" : user.messages.back(), c.told);
        EXPECT_TRUE(objectsWhole(editor.space));
    }
}

TEST_F(RegisterOperations, ShoveAndAppendAtTheSectionsEnd)
{
    RegisterEntry proto;
    proto.Tagname = "E";
    editor.space.placeObject(HOLDING, 65534, 2, proto);
    proto.Tagname = "A";
    editor.space.placeObject(HOLDING, 65532, 1, proto);
    editor.selection = {65532};
    editor.moveRegisters(true, true);
    EXPECT_TRUE(editor.space.at(HOLDING, 65533).Used);
    EXPECT_EQ(editor.selection, (std::vector<int>{65533}));
    editor.moveRegisters(true, true);  // the chain would reach past 65535
    EXPECT_TRUE(editor.space.at(HOLDING, 65533).Used);
    EXPECT_EQ(editor.space.at(HOLDING, 65534).ObjectStart, 65534u);

    // An append whose clipboard would run past the end changes nothing.
    editor.selection = {65534};
    editor.copyRegisters();
    const RegisterSpace before = editor.space;
    editor.selection = {65532};
    editor.appendRegisters();
    EXPECT_EQ(editor.space, before);
    EXPECT_TRUE(user.messages.empty());
}

TEST_F(RegisterOperations, AFreeRowOfTheAllViewIsItsOwnObjectAfterAMove)
{
    // A move leaves the vacated record's ObjectStart and RegCount behind: deleting,
    // locking or copying the free row must touch that register only.
    start("Dddd.", "", VIEW_ALL);
    editor.selection = {0, 1, 2, 3};
    editor.moveRegisters(false, true);
    ASSERT_EQ(now(5), ".Dddd");
    editor.selection = {0};
    editor.toggleLock();
    EXPECT_TRUE(editor.space.at(HOLDING, 0).Locked);
    EXPECT_FALSE(editor.space.at(HOLDING, 1).Locked);
    editor.toggleLock();
    editor.deleteRegisters();
    EXPECT_EQ(now(5), ".Dddd");
    EXPECT_TRUE(objectsWhole(editor.space));
}

TEST_F(RegisterOperations, EditRegister)
{
    // Two registers into four where one is free: the next object moves down by one.
    start("Ss.Bb...");
    editor.space.at(HOLDING, 0).Type = STRING;
    editor.space.at(HOLDING, 1).Type = STRING;
    RegisterEditorRules shown;
    user.onEdit = [&](RegisterEditorRules& rules) {
        shown = rules;
        rules.setLengthText("4");
        return kIdOk;
    };
    editor.selection = {1};
    editor.editRegister();
    EXPECT_EQ(shown.title, "Holding register 00000");
    EXPECT_EQ(shown.typeText, "STRING");
    EXPECT_EQ(shown.lengthText, "2");
    EXPECT_EQ(shown.freeRoom, 3);
    EXPECT_EQ(shown.shoveRoom, 2 + (65536 - 4));  // every free register below
    EXPECT_EQ(now(8), "SsssBb..");
    EXPECT_EQ(editor.space.at(HOLDING, 0).RegCount, 4);

    // The grid was filled again: no row is selected, and the edit needs one.
    EXPECT_TRUE(editor.selection.empty());
    // The count follows the type, not a length the dialog left behind.
    user.onEdit = [](RegisterEditorRules& rules) {
        rules.typeText = "INT16";
        rules.swapBytes = rules.swapWords = rules.swapLongs = true;
        return kIdOk;
    };
    editor.selection = {0};
    editor.editRegister();
    EXPECT_EQ(now(8), "S...Bb..");
    EXPECT_EQ(editor.space.at(HOLDING, 0).RegCount, 1);
    EXPECT_EQ(editor.space.at(HOLDING, 0).Type, INT16);
    EXPECT_EQ(byteOrderCode(editor.space.at(HOLDING, 0)), "B--");

    // Cancel, a locked object, or more than the room changes nothing.
    const RegisterSpace before = editor.space;
    editor.selection = {0};
    user.onEdit = [](RegisterEditorRules& rules) {
        rules.setTypeText("DOUBLE");
        return kIdCancel;
    };
    editor.editRegister();
    user.onEdit = [](RegisterEditorRules& rules) {
        rules.setTypeText("STRING");
        rules.setLengthText("70000");
        EXPECT_FALSE(rules.okShown);
        return kIdOk;
    };
    editor.editRegister();
    EXPECT_EQ(editor.space, before);
    EXPECT_TRUE(objectsWhole(editor.space));
}

TEST_F(RegisterOperations, SearchReplaceChangesTheSelectedRecordsOnly)
{
    start("Aaaa.Bb");
    editor.space.at(HOLDING, 5).Locked = editor.space.at(HOLDING, 6).Locked = 1;
    for (int a : {0, 1, 2, 3, 5, 6})
        editor.space.at(HOLDING, a).Tagname = "L0D0:PV";
    user.find = "PV";
    user.replace = "SV";
    editor.selection = {0, 5};
    editor.searchReplaceTagnames();
    EXPECT_EQ(editor.space.at(HOLDING, 0).Tagname, "L0D0:SV");
    EXPECT_EQ(editor.space.at(HOLDING, 1).Tagname, "L0D0:PV");
    EXPECT_EQ(editor.space.at(HOLDING, 5).Tagname, "L0D0:PV");

    editor.viewMode = VIEW_EXPANDED;
    editor.fillModbusGrid(-1);
    editor.selection = {1, 2, 3};
    user.find = "L0D0:PV";
    user.replace = "L0D0:PVPV";
    editor.searchReplaceTagnames();
    EXPECT_EQ(editor.space.at(HOLDING, 3).Tagname, "L0D0:PVPV");
    user.find = "";
    editor.searchReplaceTagnames();
    user.find = "PV";
    user.searchResult = kIdCancel;
    editor.searchReplaceTagnames();
    EXPECT_EQ(editor.space.at(HOLDING, 3).Tagname, "L0D0:PVPV");
}

TEST_F(RegisterOperations, SearchReplaceEmptiesNoTagname)
{
    start("A.B.C");
    editor.space.at(HOLDING, 0).Tagname = "first";
    editor.space.at(HOLDING, 2).Tagname = "L0D0:first";
    editor.space.at(HOLDING, 4).Tagname = "";
    user.find = "first";
    user.replace = "";
    // A replacement that would leave a tag name empty changes nothing, as the
    // register editor takes no empty name.
    editor.selection = {0, 2, 4};
    editor.searchReplaceTagnames();
    EXPECT_EQ(user.messages, (std::vector<std::string>{std::string("Message: ") + MapEditor::kEmptyTagname}));
    EXPECT_EQ(editor.space.at(HOLDING, 0).Tagname, "first");
    EXPECT_EQ(editor.space.at(HOLDING, 2).Tagname, "L0D0:first");
    // One that only shortens them goes through; an empty tag it does not touch.
    editor.selection = {2, 4};
    editor.searchReplaceTagnames();
    EXPECT_EQ(editor.space.at(HOLDING, 2).Tagname, "L0D0:");
    EXPECT_EQ(user.messages.size(), 1u);
}

TEST_F(RegisterOperations, CopyFromTheDatabaseAndDeleteErrors)
{
    editor.defaultSwaps = defaultSwapsFor(4);
    editor.databaseSelection = {0, 1, 2, 3, 99};
    editor.copyFromDatabase();
    ASSERT_EQ(editor.clipboard.size(), 2u + 1u + 3u);
    EXPECT_EQ(editor.clipboard[0].Type, FLOAT);
    EXPECT_EQ(byteOrderCode(editor.clipboard[0]), "-W-");
    EXPECT_EQ(editor.clipboard[1].Address, 1u);
    EXPECT_EQ(byteOrderCode(editor.clipboard[2]), "---");
    EXPECT_EQ(editor.clipboard[3].Type, STRING);
    EXPECT_EQ(editor.clipboard[3].RegCount, 3);

    // Into an empty section without a selected row: at address 0.
    editor.fillModbusGrid(-1);
    editor.selection.clear();
    editor.pasteRegisters();
    EXPECT_EQ(picture(editor.space, HOLDING, 7), "PpCTtt.");
    EXPECT_EQ(editor.space.at(HOLDING, 3).DbIndex, 2);

    // No database row selected empties the clipboard.
    editor.databaseSelection.clear();
    editor.copyFromDatabase();
    EXPECT_TRUE(editor.clipboard.empty());

    RegisterEntry bad;
    bad.Tagname = "NOPE";
    editor.space.placeObject(COIL, 9, 2, bad);
    bad.Locked = 1;
    editor.space.placeObject(COIL, 20, 1, bad);
    editor.space.at(HOLDING, 0).WriteFlag = 1;  // PV has two elements: valid
    editor.space.at(HOLDING, 2).WriteFlag = 1;  // CNT has one
    validateMap(editor.space, editor.db);
    user.answers = {false, true};
    editor.deleteErrorRegisters();
    EXPECT_TRUE(editor.space.at(COIL, 9).Used);
    editor.deleteErrorRegisters();
    EXPECT_EQ(user.messages.back(), std::string("Confirmation? ") + MapEditor::kDeleteErrors);
    EXPECT_FALSE(editor.space.at(COIL, 9).Used);
    EXPECT_TRUE(editor.space.at(COIL, 20).Used);
    EXPECT_EQ(picture(editor.space, HOLDING, 7), "Pp.Ttt.");
}

TEST_F(RegisterOperations, ViewCycleAndSections)
{
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        editor.toggleView();
        seen.push_back(viewModeText(editor.viewMode));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"EXPANDED", "ALL", "COMPRESSED", "EXPANDED"}));
    draw(editor.space, COIL, "..Aa.B");
    editor.showSection(COIL);
    EXPECT_EQ(editor.currentSection, COIL);
    EXPECT_EQ(editor.scrollAddress, 0);
    EXPECT_EQ(editor.scrollRow(), 0);  // address 0 has no row in this view: row 0
    editor.fillModbusGrid(5);
    EXPECT_EQ(editor.scrollRow(), 2);
}

TEST_F(RegisterOperations, KeysOfTheGridsAndTheDefaultByteOrders)
{
    using Key = MapEditor::GridKey;
    start("Aa.B.");
    editor.selection = {0};
    EXPECT_TRUE(editor.onModbusGridKey(Key::Equals, false));
    EXPECT_EQ(now(5), ".AaB.");
    EXPECT_TRUE(editor.onModbusGridKey(Key::NumpadAdd, true));  // Ctrl: shove
    EXPECT_EQ(now(5), "..AaB");
    EXPECT_TRUE(editor.onModbusGridKey(Key::Minus, false));
    EXPECT_EQ(now(5), ".Aa.B");
    EXPECT_FALSE(editor.onModbusGridKey(Key::C, false));
    EXPECT_TRUE(editor.onModbusGridKey(Key::C, true));
    EXPECT_EQ(editor.clipboard.size(), 2u);
    EXPECT_TRUE(editor.onModbusGridKey(Key::A, true));
    EXPECT_EQ(editor.selection, (std::vector<int>{1, 4}));
    EXPECT_TRUE(editor.onModbusGridKey(Key::Space, false));
    EXPECT_EQ(editor.viewMode, VIEW_EXPANDED);
    // The rows were made again: none is selected, so Delete deletes nothing.
    EXPECT_TRUE(editor.selection.empty());
    EXPECT_TRUE(editor.onModbusGridKey(Key::Delete, false));
    EXPECT_EQ(now(5), ".Aa.B");
    EXPECT_TRUE(editor.onModbusGridKey(Key::A, true));
    editor.gridRefreshing = true;
    EXPECT_TRUE(editor.onModbusGridKey(Key::Delete, false));  // swallowed
    editor.gridRefreshing = false;
    EXPECT_EQ(now(5), ".Aa.B");
    EXPECT_TRUE(editor.onModbusGridKey(Key::Delete, false));
    EXPECT_EQ(now(5), ".....");
    EXPECT_FALSE(editor.onModbusGridKey(Key::Other, true));

    editor.databaseSelection = {1};
    EXPECT_FALSE(editor.onDatabaseGridKey(Key::C, false));
    EXPECT_TRUE(editor.onDatabaseGridKey(Key::C, true));
    EXPECT_EQ(editor.clipboard.size(), 1u);

    // Settings: cancel changes nothing; OK takes the boxes, the hidden ones as shown.
    editor.defaultSwaps = {1, 1, 1, 0, 1, 1};
    std::array<bool, 6> boxes = editor.settingsBoxes();
    EXPECT_EQ(boxes, (std::array<bool, 6>{false, true, true, true, true, true}));
    boxes[0] = true;
    boxes[3] = false;
    editor.applySettings(boxes, kIdCancel);
    EXPECT_EQ(editor.defaultSwaps, (DefaultSwaps{1, 1, 1, 0, 1, 1}));
    editor.applySettings(boxes, kIdOk);
    EXPECT_EQ(editor.defaultSwaps, (DefaultSwaps{0, 1, 1, 1, 1, 1}));
    EXPECT_FALSE(MapEditor::settingsBoxEditable(2));
    EXPECT_FALSE(MapEditor::settingsBoxEditable(4));
    EXPECT_TRUE(MapEditor::settingsBoxEditable(3));
}
