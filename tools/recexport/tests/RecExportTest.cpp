// recexport: the database listing read field by field, and the whole road from a
// real configuration (inifile -db, recexport) into the map editor's database.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Database.h"
#include "RecExport.h"
#include "RunProgram.h"
#include "TestSupport.h"

namespace {

// Two blocks as the gateway lists them: the time lines end in LF CR.
const char* const kListing =
    "Name................: L0D0:PV\r\n"
    "Description.........: Primary value, scaled\r\n"
    "Created Time........: 0\r\n"
    "Thread Creator......: 0x7f2fdc030740\r\n"
    "Type................: NUM\r\n"
    "Size................: 8\r\n"
    "Elements............: 2\r\n"
    "Status..............: 0\r\n"
    "Attributes..........: 0x4\r\n"
    "Groups..............: 0xc0000\r\n"
    "Last read time......: 0\n"
    "\rLast write time.....: Mon Dec 14 16:02:18 2026\n"
    "\rRead count..........: 0\r\n"
    "Write count.........: 0\r\n"
    "Waiting threads.....: 0\r\n"
    "Values..............: 1.5 0 \r\n"
    "\n"
    "Name................: TITLE\r\n"
    "Description.........: \r\n"
    "Type................: STR\r\n"
    "Size................: 300\r\n"
    "Elements............: 1\r\n"
    "Attributes..........: 0\r\n"
    "Groups..............: 0x200000\r\n"
    "Values..............: Demo                            \r\n"
    "\n";

}  // namespace

TEST(RecExport, ListingToDatabase)
{
    const auto tags = recexport::parseDump(kListing);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "L0D0:PV");
    EXPECT_EQ(tags[0].description, "Primary value, scaled");
    EXPECT_EQ(tags[0].type, "NUM");
    EXPECT_EQ(tags[0].size, 8);
    EXPECT_EQ(tags[0].elements, 2);
    EXPECT_EQ(tags[0].attributes, 4u);
    EXPECT_EQ(tags[0].groups, 0xc0000u);

    regmapper::Database db;
    EXPECT_EQ(regmapper::readDatabaseJson(recexport::databaseJson(tags), db), "");
    // The element in the hidden group is not an item.
    ASSERT_EQ(db.items.size(), 1u);
    const regmapper::DatabaseItem& pv = db.items[0];
    EXPECT_EQ(pv.Name, "L0D0:PV");
    EXPECT_EQ(pv.Type, regmapper::ITEM_NUMERIC);
    EXPECT_EQ(pv.Size, 8);
    EXPECT_EQ(pv.Elements, 2u);
    EXPECT_EQ(regmapper::groupFlags(db, pv.Groups), "HART-CMD");
    EXPECT_EQ(db.groups.size(), 2u);  // HART and CMD: the hidden group is no group
    ASSERT_TRUE(db.hasTree);
    EXPECT_EQ(db.tree.label, "Database");
    ASSERT_EQ(db.tree.children.size(), 1u);
    EXPECT_EQ(db.tree.children[0].label, "L0D0");
    EXPECT_EQ(db.tree.children[0].prefix, "L0D0:");
}

TEST(RecExport, ProgramOnTheDemoConfiguration)
{
    testsupport::TempDir dir;
    const auto dump = testsupport::runProgram({INIFILE_PROGRAM, "-db", "master"}, KV3_SOURCE_DIR "/demo/device");
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    dir.write("_temp.dat", dump.out);
    const auto run = testsupport::runProgram({RECEXPORT_PROGRAM, "_temp.dat", "_temp.json"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;

    regmapper::Database db;
    EXPECT_EQ(regmapper::loadDatabase(dir.file("_temp.json"), db), "");
    size_t blocks = 0;
    for (size_t at = dump.out.find("Name................: "); at != std::string::npos;
         at = dump.out.find("Name................: ", at + 1))
        ++blocks;
    EXPECT_EQ(db.items.size(), blocks);
    ASSERT_GE(db.find("L0D0:MSG"), 0);
    const regmapper::DatabaseItem& msg = db.items[static_cast<size_t>(db.find("L0D0:MSG"))];
    EXPECT_EQ(msg.Type, regmapper::ITEM_STRING);
    EXPECT_EQ(msg.Size, 32);
    EXPECT_EQ(msg.Elements, 2u);

    EXPECT_EQ(testsupport::runProgram({RECEXPORT_PROGRAM, "missing.dat", "x.json"}, dir.path()).exitCode, 1);
    const auto fromDirectory = testsupport::runProgram({RECEXPORT_PROGRAM, ".", "x.json"}, dir.path());
    EXPECT_EQ(fromDirectory.exitCode, 1);
    EXPECT_EQ(fromDirectory.err, "recexport: cannot read .\n");
    EXPECT_EQ(testsupport::runProgram({RECEXPORT_PROGRAM, "_temp.dat"}, dir.path()).exitCode, 1);
    EXPECT_EQ(testsupport::runProgram({RECEXPORT_PROGRAM, "_temp.dat", "nodir/x.json"}, dir.path()).exitCode, 1);
}

// A run killed half-way through its write (here by the file size limit) leaves
// the earlier JSON whole; the next run removes the temporary the killed one left.
TEST(RecExport, AKilledWriteKeepsTheEarlierFileAndTheNextRunTidiesUp)
{
    testsupport::TempDir dir;
    const auto dump = testsupport::runProgram({INIFILE_PROGRAM, "-db", "master"}, KV3_SOURCE_DIR "/demo/device");
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    dir.write("_temp.dat", dump.out);
    ASSERT_EQ(testsupport::runProgram({RECEXPORT_PROGRAM, "_temp.dat", "_temp.json"}, dir.path()).exitCode, 0);
    const std::string earlier = dir.read("_temp.json");
    ASSERT_GT(earlier.size(), 4096u);
    const auto leftovers = [&dir] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("._temp.json."))
                names.push_back(entry.path().filename().string());
        return names;
    };

    // 4 blocks of 512 bytes: the limit ends the program with SIGXFSZ in its write.
    const auto killed = testsupport::runProgram(
        {"sh", "-c", "ulimit -c 0; ulimit -f 4; exec \"$0\" \"$@\"", RECEXPORT_PROGRAM, "_temp.dat", "_temp.json"},
        dir.path());
    EXPECT_NE(killed.exitCode, 0);
    EXPECT_EQ(dir.read("_temp.json"), earlier);
    ASSERT_EQ(leftovers().size(), 1u);

    ASSERT_EQ(testsupport::runProgram({RECEXPORT_PROGRAM, "_temp.dat", "_temp.json"}, dir.path()).exitCode, 0);
    EXPECT_EQ(dir.read("_temp.json"), earlier);
    EXPECT_TRUE(leftovers().empty());
}

TEST(RecExport, TextThatIsNotUtf8IsCarriedOverAsLatin1)
{
    // Read as the map editor reads its map file: UTF-8 when the bytes are UTF-8,
    // else Latin-1; no character becomes a replacement character.
    struct Case {
        const char* bytes;
        const char* description;
    };
    const Case cases[] = {
        {"\xe9t\xe9 caf\xe9", "\xc3\xa9t\xc3\xa9 caf\xc3\xa9"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"Gr\xfc\xdf" "e \xff", "Gr\xc3\xbc\xc3\x9f" "e \xc3\xbf"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        dir.write("_temp.dat", std::string("Name................: L0:A\r\nDescription.........: ") + c.bytes +
                                   "\r\nType................: INT\r\n");
        const auto run = testsupport::runProgram({RECEXPORT_PROGRAM, "_temp.dat", "_temp.json"}, dir.path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string json = dir.read("_temp.json");
        EXPECT_EQ(json.find("\xef\xbf\xbd"), std::string::npos) << json;
        EXPECT_EQ(json.find("\\ufffd"), std::string::npos) << json;
        regmapper::Database db;
        ASSERT_EQ(regmapper::loadDatabase(dir.file("_temp.json"), db), "");
        ASSERT_EQ(db.items.size(), 1u);
        EXPECT_EQ(db.items[0].Description, c.description);
    }
}
