// recexport: the database listing read field by field, and the whole road from a
// real configuration (inifile -db, recexport) into the map editor's database.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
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
    EXPECT_EQ(testsupport::runProgram({RECEXPORT_PROGRAM, "_temp.dat"}, dir.path()).exitCode, 1);
}

// A dump that cannot be read or a JSON file that cannot be written ends the run with
// the system's reason. The read-only file system is a small one of the run's own
// (small_fs.sh), remounted read-only once the earlier JSON file, if any, is in it.
TEST(RecExport, WhatCannotBeReadOrWrittenIsToldWithTheSystemsReason)
{
    testsupport::TempDir dir;
    dir.write("_temp.dat", kListing);
    std::filesystem::create_directory(dir.file("ro"));
    struct Case {
        std::string dump, json;
        bool readOnly;  // run with "ro" read-only
        bool earlier;   // with a JSON file there from before
        std::string err;
    };
    const std::string readOnly = "Read-only file system";
    const Case cases[] = {
        {"missing.dat", "x.json", false, false, "recexport: cannot read missing.dat (No such file or directory)\n"},
        {".", "x.json", false, false, "recexport: cannot read . (Is a directory)\n"},
        {"_temp.dat", "nodir/x.json", false, false, "recexport: cannot write nodir/x.json (No such file or directory)\n"},
        {"_temp.dat", "ro/x.json", true, true, "recexport: cannot write ro/x.json (" + readOnly + ")\n"},
        {"_temp.dat", "ro/x.json", true, false, "recexport: cannot write ro/x.json (" + readOnly + ")\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dump + " " + c.json + (c.earlier ? " over an earlier file" : ""));
        std::vector<std::string> argv = {RECEXPORT_PROGRAM, c.dump, c.json};
        if (c.readOnly) {
            const std::string script = std::string(c.earlier ? "printf old > ro/x.json || exit 90; " : "") +
                                       "mount -o remount,ro ro || exit 91; exec \"$@\"";
            argv.insert(argv.begin(), {"sh", SMALL_FS, "64k", "ro", "/bin/sh", "-c", script, "sh"});
        }
        const auto run = testsupport::runProgram(argv, dir.path());
        if (run.exitCode == 77)
            KV3_SKIP("no mount namespace for a small file system here");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(dir.exists("x.json"));
    }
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
            if (entry.path().filename().string().starts_with("._temp.json~kv3tmp."))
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

// What arrives on fd (not blocking) while a writer writes, read until it holds
// size bytes or, once take() says the writer has ended, until the end of a pipe or,
// on a terminal (whose kernel passes data on a moment later), until nothing more has
// come for seconds.
class Drain {
public:
    Drain(int fd, size_t size)
        : thread_([this, fd, size] {
              auto quietSince = std::chrono::steady_clock::now();
              while (got_.size() < size) {
                  const bool ended = ended_;
                  char buffer[4096];
                  const ssize_t n = read(fd, buffer, sizeof buffer);
                  if (n > 0) {
                      got_.append(buffer, static_cast<size_t>(n));
                      quietSince = std::chrono::steady_clock::now();
                  } else if (ended && (n == 0 || std::chrono::steady_clock::now() - quietSince > kQuiet)) {
                      break;
                  } else {
                      poll(nullptr, 0, 10);
                  }
                  if (!ended)
                      quietSince = std::chrono::steady_clock::now();
              }
          })
    {
    }
    ~Drain()
    {
        if (thread_.joinable())
            take();
    }
    std::string take()
    {
        ended_ = true;
        thread_.join();
        return got_;
    }

private:
    static constexpr std::chrono::seconds kQuiet{10};
    std::string got_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// A pipe or a character device given as the output is written as it stands: its
// reader gets the JSON, and it stays what it was. The device is a pseudo-terminal
// of the test's own, in raw mode, read on its master side.
TEST(RecExport, APipeOrADeviceIsWrittenAsItStands)
{
    testsupport::TempDir dir;
    const auto dump = testsupport::runProgram({INIFILE_PROGRAM, "-db", "master"}, KV3_SOURCE_DIR "/demo/device");
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    dir.write("_temp.dat", dump.out);
    ASSERT_EQ(testsupport::runProgram({RECEXPORT_PROGRAM, "_temp.dat", "_temp.json"}, dir.path()).exitCode, 0);
    const std::string json = dir.read("_temp.json");

    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    const int reader = open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Drain fromPipe(reader, json.size());
    const auto toPipe = testsupport::runProgram({RECEXPORT_PROGRAM, "_temp.dat", "pipe"}, dir.path());
    EXPECT_EQ(toPipe.exitCode, 0) << toPipe.err;
    EXPECT_EQ(fromPipe.take(), json);
    close(reader);
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    // Held open so that the master reads what came after the writer has gone.
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    Drain fromTerminal(master, json.size());
    const auto toTerminal = testsupport::runProgram({RECEXPORT_PROGRAM, "_temp.dat", terminal}, dir.path());
    EXPECT_EQ(toTerminal.exitCode, 0) << toTerminal.err;
    EXPECT_EQ(fromTerminal.take(), json);
    ASSERT_EQ(lstat(terminal.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    close(slave);
    close(master);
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
