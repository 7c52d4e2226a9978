// The PC layer: the registry settings file, the tool runner of this platform, the
// installed-software conflict check, the COM ports of the PC, the text decoding of every file the programs
// read, and the document opener.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ConflictCheck.h"
#include "PcLayerFakes.h"
#include "Platform.h"
#include "TestSupport.h"
#include "TextFile.h"

namespace {

using testsupport::TempDir;

TEST(RegistryFile, KeysAndValuesWithoutRegardToCase)
{
    RegistryFile reg = RegistryFile::fromLines({
        "; the suite",
        "[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]",
        "Path = /opt/kvx/ ",
        "version=6.2.2",
        "[HKEY_LOCAL_MACHINE\\Software\\Other]",
        "Path=/elsewhere/",
        "orphan line",
    });
    using Hive = SettingsStore::Hive;
    const std::string suite = "Software\\QOV SYSTEMS LTD\\KVX Software Suite";
    EXPECT_TRUE(reg.keyExists(Hive::CurrentUser, "software\\qov systems ltd\\kvx software suite"));
    EXPECT_FALSE(reg.keyExists(Hive::LocalMachine, suite));
    EXPECT_EQ(reg.value(Hive::CurrentUser, suite, "PATH"), "/opt/kvx/");
    EXPECT_EQ(reg.value(Hive::CurrentUser, suite, "Version"), "6.2.2");
    EXPECT_FALSE(reg.value(Hive::CurrentUser, suite, "FirmwareVersion"));
    EXPECT_EQ(reg.value(Hive::LocalMachine, "Software\\Other", "Path"), "/elsewhere/");
}

TEST(TextFile, DecodesByteOrderMarksAndLineEnds)
{
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\r\n", {""}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\xEF\xBB\xBFMODE:GATEWAY\r\n", {"MODE:GATEWAY"}},
        {"\xFF\xFEM\0:\0\xE9\0\r\0\n\0"s, {"M:\xC3\xA9"}},                   // UTF-16 LE
        {"\xFE\xFF\0M\0:\x20\xAC\0\n"s, {"M:\xE2\x82\xAC"}},                   // UTF-16 BE
        {"\xFF\xFE\0\0M\0\0\0\n\0\0\0"s, {"M"}},                               // UTF-32 LE
        {"F\xC3\xBCllstand\n", {"F\xC3\xBCllstand"}},                          // UTF-8 without a mark
        {"F\xFCllstand\n", {"F\xC3\xBCllstand"}},                              // not UTF-8: Latin-1
        {"\xFF\xFE\x3D\xD8\x00\xDE"s, {"\xF0\x9F\x98\x80"}},                  // a surrogate pair
    };
    for (const Case& c : cases)
        EXPECT_EQ(textfile::decodeLines(c.bytes), c.lines) << testing::PrintToString(c.bytes);
}

// A tag's text as the windows show it: UTF-8 as it is; any other bytes (Latin-1,
// as older PC tools write it) each its own code point, so that nothing is dropped.
TEST(TextFile, TextThatIsNotUtf8IsLatin1)
{
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Tank 1", "Tank 1"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                    // UTF-8
        {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},              // UTF-8 of three bytes
        {"caf\xE9", "caf\xC3\xA9"},                         // Latin-1
        {"\xFF\x80\xA0", "\xC3\xBF\xC2\x80\xC2\xA0"},      // no byte is lost
        {"caf\xC3", "caf\xC3\x83"},                         // UTF-8 cut short
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                   // an overlong form
        {"a\0\xE9"s, "a\0\xC3\xA9"s},                       // a NUL is a character
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(textfile::utf8OrLatin1(bytes), text) << testing::PrintToString(bytes);
}

TEST(TextFile, WritesTheFileALinkNamesAndOnlyWhatItsModeLetsBeWritten)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::string linkTo;  // the name is a symbolic link to this file
        mode_t mode;         // of the file the name leads to; 0: no such file before
        bool written;
        std::string reason;
    } cases[] = {
        {"plain.txt", "", 0644, true, ""},
        {"new.txt", "", 0, true, ""},
        {"writeonly.txt", "", 0200, true, ""},
        {"readonly.txt", "", 0444, false, "Permission denied"},
        {"linked", "target.txt", 0600, true, ""},
        {"dangling", "missing.txt", 0, true, ""},
        {"loop", "loop", 0, false, "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.linkTo.empty() ? c.name : c.linkTo;
        if (!c.linkTo.empty()) {
            ASSERT_EQ(symlink(c.linkTo.c_str(), dir.file(c.name).c_str()), 0);
        }
        if (c.mode != 0) {
            dir.write(file, "old\r\n");
            ASSERT_EQ(chmod(dir.file(file).c_str(), c.mode), 0);
        }
        std::string error;
        EXPECT_EQ(textfile::writeLines(dir.file(c.name), {"new"}, error), c.written);
        if (c.written) {
            EXPECT_EQ(testsupport::readFile(dir.file(file)), "new\r\n");
            struct stat st {};
            ASSERT_EQ(stat(dir.file(file).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode != 0 ? c.mode : 0644u);  // a new file: 0644
        } else {
            EXPECT_EQ(error, "Cannot write file " + dir.file(c.name) + " (" + c.reason + ")");
            if (c.mode != 0) {
                EXPECT_EQ(testsupport::readFile(dir.file(file)), "old\r\n");
            }
        }
        if (!c.linkTo.empty()) {
            std::error_code ec;
            EXPECT_EQ(std::filesystem::read_symlink(dir.file(c.name), ec), c.linkTo);
        }
    }
    // A hard-linked name gets a new file, as a rename gives it: the other name keeps
    // the earlier content.
    dir.write("shared.txt", "old\r\n");
    ASSERT_EQ(link(dir.file("shared.txt").c_str(), dir.file("other.txt").c_str()), 0);
    std::string error;
    ASSERT_TRUE(textfile::writeLines(dir.file("shared.txt"), {"new"}, error)) << error;
    EXPECT_EQ(dir.read("shared.txt"), "new\r\n");
    EXPECT_EQ(dir.read("other.txt"), "old\r\n");
}

// A replacement keeps the owner and group of the file it replaces (where the process
// may set them: the superuser may), then its mode, set-id bits too, which a change
// of owner made after them would clear.
TEST(TextFile, AReplacementKeepsTheOwnerGroupAndMode)
{
    if (geteuid() != 0)
        KV3_SKIP("only the superuser gives a file to another owner");
    TempDir dir;
    for (const mode_t mode : {0640, 06750}) {
        SCOPED_TRACE(mode);
        dir.write("owned.txt", "old");
        ASSERT_EQ(chown(dir.file("owned.txt").c_str(), 1234, 1234), 0);
        ASSERT_EQ(chmod(dir.file("owned.txt").c_str(), mode), 0);
        std::string error;
        ASSERT_TRUE(textfile::writeFile(dir.file("owned.txt"), "new", error)) << error;
        EXPECT_EQ(dir.read("owned.txt"), "new");
        struct stat st {};
        ASSERT_EQ(stat(dir.file("owned.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 1234u);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

// A name up to the system's limit is saved: the temporary's name is cut to fit, at
// the start of a character. A writer killed in its write (by the file-size limit)
// shows the temporary it left; the next write removes it.
TEST(TextFile, ANameOfTheLongestLengthIsSaved)
{
    const auto times = [](const std::string& text, int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += text;
        return out;
    };
    const std::string names[] = {std::string(255, 'a'), "a" + times("\xC3\xA9", 127), times("\xE2\x82\xAC", 85)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(name.size(), 255u);
        TempDir dir;
        dir.write(name, "old");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
            setrlimit(RLIMIT_FSIZE, &none);
            std::string error;
            textfile::writeFile(dir.file(name), "new", error);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename() != name)
                left.push_back(entry.path().filename().string());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_LE(left[0].size(), 255u);
        EXPECT_EQ(left[0].front(), '.');
        EXPECT_NE(left[0].find("~kv3tmp."), std::string::npos) << left[0];
        EXPECT_EQ(textfile::utf8OrLatin1(left[0]), left[0]);  // valid UTF-8: cut between characters

        std::string error;
        ASSERT_TRUE(textfile::writeFile(dir.file(name), "new", error)) << error;
        EXPECT_EQ(dir.read(name), "new");
        EXPECT_FALSE(dir.exists(left[0]));
        size_t failed = 99;
        ASSERT_TRUE(textfile::writeFiles({{dir.file(name), "newer"}}, error, failed)) << error;
        EXPECT_EQ(dir.read(name), "newer");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}

// A temporary that a killed writer left goes with the next write of its file; one
// that a live writer holds, and any name not exactly of a temporary's shape (a
// user's ".f.txt.abcdef" or ".f.txt.backup"), stay.
TEST(TextFile, TheNextWriteRemovesWhatAKilledWriterLeft)
{
    TempDir dir;
    const std::vector<std::string> others = {
        ".f.txt.abcdef", ".f.txt.AbC123", ".f.txt.backup", ".f.txt~kv3tmp.ab", ".f.txt~kv3tmp.AbC12-",
        ".f.txt~kv3tmp.AbC1234", "f.txt.old.AbC123", ".g.txt~kv3tmp.AbC123", "f.txt~kv3tmp.AbC123"};
    for (const std::string& name : others)
        dir.write(name, "not a leftover");
    dir.write(".f.txt~kv3tmp.AbC123", "left");
    dir.write(".f.txt~kv3tmp.live01", "held");
    const int live = open(dir.file(".f.txt~kv3tmp.live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    std::string error;
    ASSERT_TRUE(textfile::writeFile(dir.file("f.txt"), "new", error)) << error;
    EXPECT_EQ(dir.read("f.txt"), "new");
    EXPECT_FALSE(dir.exists(".f.txt~kv3tmp.AbC123"));
    EXPECT_TRUE(dir.exists(".f.txt~kv3tmp.live01"));
    for (const std::string& name : others)
        EXPECT_EQ(dir.read(name), "not a leftover") << name;
    close(live);
    ASSERT_TRUE(textfile::writeFile(dir.file("f.txt"), "newer", error)) << error;
    EXPECT_FALSE(dir.exists(".f.txt~kv3tmp.live01"));
}

// A pipe (here) or a character device is written as it stands, never replaced; a
// write of several files as one refuses it, as what it took cannot be taken back. A
// socket takes no file.
TEST(TextFile, APipeIsWrittenAsItStands)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    const int reader = open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string error;
    ASSERT_TRUE(textfile::writeLines(dir.file("pipe"), {"through", "the pipe"}, error)) << error;
    char buffer[64] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 19);
    EXPECT_EQ(std::string(buffer), "through\r\nthe pipe\r\n");
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    dir.write("a.txt", "old a");
    size_t failed = 99;
    EXPECT_FALSE(textfile::writeFiles({{dir.file("a.txt"), "new a"}, {dir.file("pipe"), "new"}}, error, failed));
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(error, "Cannot write file " + dir.file("pipe") +
                         " (a device or a pipe cannot be written as one with other files)");
    EXPECT_EQ(dir.read("a.txt"), "old a");
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 0);  // nothing came, and no writer holds it
    close(reader);

    const std::string socketPath = dir.file("socket");
    ASSERT_TRUE(testsupport::makeSocketFile(socketPath));
    EXPECT_FALSE(textfile::writeFile(socketPath, "new", error));
    EXPECT_EQ(error, "Cannot write file " + socketPath + " (not a file, a character device or a pipe)");
    ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

// A tool's complete output takes the place of a file as a write would: the file a
// link names is replaced and the link stays, with the replaced file's mode; a pipe
// receives the content; a failure leaves the file as it was. The output is gone
// afterwards, whatever came of it.
TEST(TextFile, AToolsOutputTakesAFilesPlaceAsAWriteWould)
{
    TempDir dir;
    dir.write("real/app.ini", "old");
    ASSERT_EQ(chmod(dir.file("real/app.ini").c_str(), 0640), 0);
    ASSERT_EQ(symlink("real/app.ini", dir.file("app.ini").c_str()), 0);
    dir.write("out.tmp", "new");
    std::string reason;
    ASSERT_TRUE(textfile::placeFile(dir.file("out.tmp"), dir.file("app.ini"), reason)) << reason;
    EXPECT_EQ(dir.read("real/app.ini"), "new");
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("app.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(dir.file("real/app.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(dir.exists("out.tmp"));

    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    const int reader = open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    dir.write("out.tmp", "through the pipe");
    ASSERT_TRUE(textfile::placeFile(dir.file("out.tmp"), dir.file("pipe"), reason)) << reason;
    char buffer[64] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 16);
    EXPECT_EQ(std::string(buffer), "through the pipe");
    close(reader);
    ASSERT_EQ(lstat(dir.file("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(dir.exists("out.tmp"));

    dir.write("out.tmp", "newer");
    EXPECT_FALSE(textfile::placeFile(dir.file("out.tmp"), dir.file("missing/app.ini"), reason));
    EXPECT_EQ(reason, "No such file or directory");
    ASSERT_EQ(chmod(dir.file("real/app.ini").c_str(), 0440), 0);
    dir.write("out.tmp", "newer");
    EXPECT_FALSE(textfile::placeFile(dir.file("out.tmp"), dir.file("app.ini"), reason));
    EXPECT_EQ(reason, "Permission denied");
    EXPECT_EQ(dir.read("real/app.ini"), "new");
    EXPECT_FALSE(dir.exists("out.tmp"));
}

// Several files are replaced as one: a file that cannot be written leaves every
// file as it was, those before it and those after it.
TEST(TextFile, WritesSeveralFilesAllOrNone)
{
    TempDir dir;
    dir.write("a.txt", "old a");
    ASSERT_EQ(chmod(dir.file("a.txt").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("b.txt").c_str(), 0700), 0);
    const auto names = [&dir] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    std::string error;
    size_t failed = 99;
    EXPECT_FALSE(textfile::writeFiles(
        {{dir.file("a.txt"), "new a"}, {dir.file("c.txt"), "new c"}, {dir.file("b.txt"), "new b"}}, error, failed));
    EXPECT_EQ(failed, 2u);
    EXPECT_EQ(error, "Cannot write file " + dir.file("b.txt") + " (Is a directory)");
    EXPECT_EQ(dir.read("a.txt"), "old a");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt"}));

    EXPECT_TRUE(textfile::writeFiles({{dir.file("a.txt"), "new a"}, {dir.file("c.txt"), "new c"}}, error, failed));
    EXPECT_EQ(dir.read("a.txt"), "new a");
    EXPECT_EQ(dir.read("c.txt"), "new c");
    struct stat st {};
    ASSERT_EQ(stat(dir.file("a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST(TextFile, ADirectoryOrAMissingFileIsNotReadAndNothingThrows)
{
    TempDir dir;
    dir.write("a.txt", "one\r\ntwo");
    mkdir(dir.file("sub").c_str(), 0700);
    std::vector<std::string> lines = {"kept"};
    std::string bytes = "kept", error;
    EXPECT_FALSE(textfile::readLines(dir.file("sub"), lines));
    EXPECT_FALSE(textfile::readLines(dir.file("missing"), lines));
    EXPECT_FALSE(textfile::readFile(dir.file("sub"), bytes));
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
    EXPECT_EQ(bytes, "kept");
    EXPECT_FALSE(textfile::copyFile(dir.file("sub"), dir.file("copy.txt"), error));
    EXPECT_EQ(error, "Cannot read file " + dir.file("sub"));
    EXPECT_FALSE(dir.exists("copy.txt"));
    ASSERT_TRUE(textfile::readLines(dir.file("a.txt"), lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
}

TEST(ProcessToolRunner, RunsArgumentVectorsAndReportsWhatHappened)
{
    TempDir dir;
    ProcessToolRunner runner;
    ToolCommand cmd;
    cmd.program = "sh";
    // An argument with quotes, blanks and ";" stays one argument: no shell parses it.
    cmd.args = {"-c", "pwd; printf '%s\\n' \"$1\"; printf 'x\\r\\ny'; exit 3", "sh", "a \"b\"; c"};
    cmd.workingDirectory = dir.path();
    cmd.output = ToolCommand::Output::Capture;
    ToolResult r = runner.run(cmd);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.lines, (std::vector<std::string>{dir.path().substr(0, dir.path().size() - 1), "a \"b\"; c", "x", "y"}));

    cmd.args = {"-c", "echo mapped"};
    cmd.output = ToolCommand::Output::ToFile;
    cmd.outputFile = "out.txt";
    EXPECT_EQ(runner.run(cmd).exitCode, 0);
    EXPECT_EQ(dir.read("out.txt"), "mapped\n");

    ToolCommand missing;
    missing.program = "no-such-tool-of-kv3";
    EXPECT_EQ(runner.run(missing).exitCode, -1);
    missing.program = dir.file("out.txt");  // not executable
    EXPECT_EQ(runner.run(missing).exitCode, -1);
    ToolCommand badDir = cmd;
    badDir.output = ToolCommand::Output::Discard;
    badDir.workingDirectory = dir.file("nowhere");
    EXPECT_EQ(runner.run(badDir).exitCode, -1);
}

// Standard error comes back apart from the output when asked for, however much of
// each a program writes, with or without a window to serve meanwhile.
TEST(ProcessToolRunner, CapturesTheErrorOutputApart)
{
    ProcessToolRunner runner;
    ToolCommand cmd;
    cmd.program = "sh";
    cmd.args = {"-c", "yes out | head -n 20000; yes err | head -n 20000 >&2; echo 'Cannot read x' >&2; exit 1"};
    cmd.output = ToolCommand::Output::Capture;
    cmd.captureErrors = true;
    for (bool serving : {false, true}) {
        SCOPED_TRACE(serving);
        runner.whileWaiting = serving ? std::function<void()>([] {}) : std::function<void()>();
        ToolResult r = runner.run(cmd);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.lines, std::vector<std::string>(20000, "out"));
        ASSERT_EQ(r.errorLines.size(), 20001u);
        EXPECT_EQ(r.errorLines.front(), "err");
        EXPECT_EQ(r.errorLines.back(), "Cannot read x");
    }
}

// A program started without waiting runs on after the runner returns, in its
// working directory, with each argument its own; a program that cannot start is -1.
TEST(ProcessToolRunner, StartsAProgramWithoutWaiting)
{
    TempDir dir;
    ProcessToolRunner runner;
    ToolCommand cmd;
    cmd.program = "sh";
    // Its work waits for the test's go ahead (for a minute at most): a runner that
    // waited for it would return late, with the work done.
    cmd.args = {"-c",
                "for i in $(seq 3000); do [ -e go ] && break; sleep 0.02; done; "
                "pwd > started.txt; printf '%s' \"$1\" >> started.txt",
                "sh", "-a=\"x y\""};
    cmd.workingDirectory = dir.path();
    cmd.wait = false;
    EXPECT_EQ(runner.run(cmd).exitCode, 0);
    EXPECT_FALSE(dir.exists("started.txt"));  // returned before the program's work
    dir.write("go", "");
    EXPECT_TRUE(testsupport::waitUntil([&dir] { return dir.read("started.txt").find('"') != std::string::npos; }));
    EXPECT_EQ(dir.read("started.txt"), dir.path().substr(0, dir.path().size() - 1) + "\n-a=\"x y\"");

    cmd.program = "no-such-tool-of-kv3";
    EXPECT_EQ(runner.run(cmd).exitCode, -1);
    cmd.program = "sh";
    cmd.workingDirectory = dir.file("nowhere");
    EXPECT_EQ(runner.run(cmd).exitCode, -1);
}

struct ScriptedListing : SoftwareListing {
    std::vector<std::string> native, wow;
    std::vector<View> asked;
    std::vector<std::string> lines(View view) override
    {
        asked.push_back(view);
        return view == View::Native ? native : wow;
    }
};

TEST(ConflictCheck, AnyOlderProductInEitherListingEndsTheProgram)
{
    struct Case {
        std::vector<std::string> native, wow;
        bool conflict;
    } cases[] = {
        {{}, {}, false},
        {{"DisplayName", "-----------", "Mozilla Firefox", "KVX Software Suite", "KVX Connect"}, {}, false},
        {{"QOV Tools and Utilities 2.1"}, {}, true},
        {{"kVx TeMpLaTeS"}, {}, true},
        {{}, {"Legacy KVX Firmware Pack"}, true},  // only under Wow6432Node
        {{"KVx Tools"}, {"kvx firmware"}, true},
        {{"KVX Tool"}, {"QOV Tool"}, false},
    };
    for (const Case& c : cases) {
        ScriptedListing listing;
        listing.native = c.native;
        listing.wow = c.wow;
        FakeDialogs dialogs;
        EXPECT_EQ(ConflictCheck(listing, dialogs), c.conflict);
        // Both listings always run in full.
        EXPECT_EQ(listing.asked, (std::vector<SoftwareListing::View>{SoftwareListing::View::Native,
                                                                     SoftwareListing::View::Wow6432Node}));
        if (c.conflict) {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].text, conflictMessage);
            EXPECT_EQ(dialogs.shown[0].caption, "Software Version Conflict");
            EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Exclamation);
        } else {
            EXPECT_TRUE(dialogs.shown.empty());
        }
    }
}

TEST(ConflictCheck, ListingFilesOfThisPlatform)
{
    TempDir dir;
    dir.write("Wow6432Node-Uninstall.txt", "Other\r\nQOV Tools 1.0\r\n");
    setenv("KV3_INSTALLED_SOFTWARE", dir.path().c_str(), 1);
    SoftwareListingFiles files;
    EXPECT_TRUE(files.lines(SoftwareListing::View::Native).empty());
    EXPECT_EQ(files.lines(SoftwareListing::View::Wow6432Node), (std::vector<std::string>{"Other", "QOV Tools 1.0"}));
    FakeDialogs dialogs;
    EXPECT_TRUE(ConflictCheck(files, dialogs));
    unsetenv("KV3_INSTALLED_SOFTWARE");
    EXPECT_TRUE(files.lines(SoftwareListing::View::Wow6432Node).empty());
}

TEST(ComPorts, APortExistsWhenItsEntryDoes)
{
    TempDir dir;
    dir.write("COM1", "");
    ASSERT_EQ(symlink("/dev/pts/nothing-here", dir.file("COM3").c_str()), 0);  // its terminal is gone
    ASSERT_EQ(mkfifo(dir.file("COM4").c_str(), 0600), 0);
    DirectoryComPorts ports(dir.path());
    for (const auto& [name, exists] : std::vector<std::pair<std::string, bool>>{
             {"COM1", true}, {"COM2", false}, {"COM3", true}, {"COM4", true}, {"com1", false},
             {"", false}, {".", false}, {"../" + dir.path(), false}})
        EXPECT_EQ(ports.exists(name), exists) << name;

    // The PC's own ports: the directory of KV3_COM_DIR, looked up on each call.
    DirectoryComPorts system;
    unsetenv("KV3_COM_DIR");
    EXPECT_FALSE(system.exists("COM1"));
    setenv("KV3_COM_DIR", dir.path().c_str(), 1);
    EXPECT_TRUE(system.exists("COM1"));
    EXPECT_FALSE(system.exists("COM2"));
    unsetenv("KV3_COM_DIR");
}

}  // namespace
