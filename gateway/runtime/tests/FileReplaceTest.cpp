#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FileReplace.h"
#include "TestSupport.h"

namespace {

using namespace std::string_literals;
using FileReplace::Access;

class FileReplaceTest : public ::testing::Test {
protected:
    // The names in the directory sub of the temporary directory, sorted.
    std::vector<std::string> names(const std::string& sub = "") const
    {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file(sub)))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    static struct stat info(const std::string& path)
    {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }

    // The permission bits in octal, as ls and chmod show them.
    static std::string octal(mode_t mode)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
        return text;
    }

    static std::string linkText(const std::string& path)
    {
        std::error_code ec;
        return std::filesystem::read_symlink(path, ec).string();
    }

    testsupport::TempDir dir;
    testsupport::LogCapture log;
};

// The mode of a replaced file is the one it had, whatever the umask; a new file's is
// the umask's, or readable by all where the caller asks for it.
TEST_F(FileReplaceTest, AReplacedFileKeepsItsModeAndANewOneIsMadeAsTheUmaskSays)
{
    struct Case {
        const char* what;
        bool exists;
        mode_t before;
        mode_t umask;
        Access access;
        mode_t after;
    };
    const Case cases[] = {
        {"closed to others", true, 0640, 022, Access::Umask, 0640},
        {"private", true, 0600, 022, Access::Umask, 0600},
        {"read-only", true, 0444, 022, Access::Umask, 0444},
        {"executable", true, 0755, 022, Access::Umask, 0755},
        {"open to all under a tight umask", true, 0666, 077, Access::Umask, 0666},
        {"private, published", true, 0600, 022, Access::ReadableByAll, 0600},
        {"new", false, 0, 027, Access::Umask, 0640},
        {"new, published", false, 0, 077, Access::ReadableByAll, 0644},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.what) + ".txt");
        if (c.exists) {
            dir.write(std::string(c.what) + ".txt", "old");
            ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        }
        const mode_t umask = ::umask(c.umask);
        const int error = FileReplace::replace(path, "new", "test", c.access);
        ::umask(umask);
        EXPECT_EQ(error, 0) << c.what;
        EXPECT_EQ(dir.read(std::string(c.what) + ".txt"), "new") << c.what;
        EXPECT_EQ(octal(info(path).st_mode), octal(c.after)) << c.what;
    }
    EXPECT_EQ(names().size(), std::size(cases));  // no temporary file left
}

// The owner and group are set before the mode: a change of owner clears the set-id
// bits.
TEST_F(FileReplaceTest, AReplacedFileKeepsItsOwnerAndGroup)
{
    if (::geteuid() != 0)
        KV3_SKIP("needs root to give a file another owner");
    struct Case {
        const char* what;
        uid_t uid;
        gid_t gid;
        mode_t mode;
    };
    const Case cases[] = {
        {"another user's", 1234, 1234, 0640},
        {"another user's, root's group", 1234, 0, 0600},
        {"root's, another group", 0, 1234, 0440},
        {"set-user-id", 1234, 1234, 04750},
        {"set-group-id", 0, 1234, 02750},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.what);
        dir.write(c.what, "old");
        ASSERT_EQ(::chown(path.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(FileReplace::replace(path, "new", "test"), 0) << c.what;
        EXPECT_EQ(dir.read(c.what), "new") << c.what;
        const struct stat after = info(path);
        EXPECT_EQ(after.st_uid, c.uid) << c.what;
        EXPECT_EQ(after.st_gid, c.gid) << c.what;
        EXPECT_EQ(octal(after.st_mode), octal(c.mode)) << c.what;
    }

    // A process of another user keeps what it may (a group of its own) and replaces
    // the file all the same; the set-id bit of an owner or group it cannot give is
    // not handed to its own file.
    struct Limited {
        const char* what;
        gid_t gid;
        mode_t mode;
        gid_t gidAfter;
        mode_t modeAfter;
    };
    const Limited limited[] = {
        {"root's, set-user-id", 0, 04755, 1234, 0755},
        {"root's, set-group-id", 0, 02750, 1234, 0750},
        {"root's, the user's group, set-group-id", 1234, 02750, 1234, 02750},
    };
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    for (const Limited& c : limited) {
        const std::string path = dir.file(c.what);
        dir.write(c.what, "old");
        ASSERT_EQ(::chown(path.c_str(), 0, c.gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(1234) != 0 || ::setuid(1234) != 0)
                _exit(255);
            _exit(FileReplace::replace(path, "new", "test"));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": " << status;
        EXPECT_EQ(dir.read(c.what), "new") << c.what;
        const struct stat after = info(path);
        EXPECT_EQ(after.st_uid, 1234u) << c.what;
        EXPECT_EQ(after.st_gid, c.gidAfter) << c.what;
        EXPECT_EQ(octal(after.st_mode), octal(c.modeAfter)) << c.what;
    }
}

// A link is followed to the file it names, in a folder elsewhere: that file is
// replaced (or, named by a dangling link, created) and every link stays as it was.
TEST_F(FileReplaceTest, ALinkStaysAndTheFileItNamesIsReplaced)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name in dev/, its target
        bool exists;
    };
    const std::string conf = dir.file("conf/defs.ini");
    const Case cases[] = {
        {"absolute link", {{"defs.ini", conf}}, true},
        {"relative link, read from its own folder", {{"defs.ini", "../conf/defs.ini"}}, true},
        {"chain", {{"defs.ini", "second.ini"}, {"second.ini", "../conf/third.ini"}, {"../conf/third.ini", conf}},
         true},
        {"dangling link", {{"defs.ini", "../conf/defs.ini"}}, false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir.file("dev"));
        std::filesystem::remove_all(dir.file("conf"));
        std::filesystem::create_directories(dir.file("dev"));
        std::filesystem::create_directories(dir.file("conf"));
        if (c.exists) {
            dir.write("conf/defs.ini", "old");
            ASSERT_EQ(::chmod(conf.c_str(), 0640), 0);
        }
        for (const auto& [name, target] : c.links)
            ASSERT_EQ(::symlink(target.c_str(), dir.file("dev/" + name).c_str()), 0) << name;

        EXPECT_EQ(FileReplace::replace(dir.file("dev/defs.ini"), "new", "test"), 0) << c.what;
        for (const auto& [name, target] : c.links)
            EXPECT_EQ(linkText(dir.file("dev/" + name)), target) << c.what << ": " << name;
        EXPECT_EQ(dir.read("conf/defs.ini"), "new") << c.what;
        EXPECT_TRUE(S_ISREG(info(conf).st_mode)) << c.what;
        if (c.exists) {
            EXPECT_EQ(octal(info(conf).st_mode), "0640") << c.what;
        }
        // No temporary file is left on either side.
        EXPECT_EQ(names("dev").size() + names("conf").size(), c.links.size() + 1) << c.what;
    }
}

// A loop of links is an error, reported with its errno; nothing is written. A link
// to a device is written through, as the device itself is.
TEST_F(FileReplaceTest, LinkLoopsFailAndALinkToADeviceIsWrittenThrough)
{
    ASSERT_EQ(::symlink("b", dir.file("a").c_str()), 0);
    ASSERT_EQ(::symlink("a", dir.file("b").c_str()), 0);
    ASSERT_EQ(::symlink("self", dir.file("self").c_str()), 0);
    for (const char* name : {"a", "self"}) {
        EXPECT_EQ(FileReplace::replace(dir.file(name), "new", "test"), ELOOP) << name;
        EXPECT_EQ(FileReplace::reason(ELOOP), "Too many levels of symbolic links");
    }
    EXPECT_EQ(linkText(dir.file("a")), "b");
    EXPECT_EQ(linkText(dir.file("self")), "self");
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "self"}));

    ASSERT_EQ(::symlink("/dev/null", dir.file("console").c_str()), 0);
    EXPECT_EQ(FileReplace::replace(dir.file("console"), "new", "test"), 0);
    EXPECT_EQ(linkText(dir.file("console")), "/dev/null");
    EXPECT_TRUE(S_ISCHR(info("/dev/null").st_mode));
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "console", "self"}));
}

// A socket, or a link to one, has no content to keep and takes no write: it is
// refused with its reason and stays a socket, and no temporary file is left.
TEST_F(FileReplaceTest, ASocketOrALinkToOneIsRefusedAndStays)
{
    ASSERT_TRUE(testsupport::makeSocketFile(dir.file("socket")));
    ASSERT_EQ(::symlink("socket", dir.file("link").c_str()), 0);
    for (const char* name : {"socket", "link"}) {
        const int error = FileReplace::replace(dir.file(name), "new", "test");
        EXPECT_EQ(error, FileReplace::kNotAFile) << name;
        EXPECT_EQ(FileReplace::reason(error), "not a file, a device or a pipe") << name;
    }
    EXPECT_TRUE(S_ISSOCK(info(dir.file("socket")).st_mode));
    EXPECT_EQ(linkText(dir.file("link")), "socket");
    EXPECT_EQ(names(), (std::vector<std::string>{"link", "socket"}));
}

// A name at the system's limit (255 bytes) is replaced: the temporary name keeps
// as much of it as fits beside its own mark, cut between characters. A write
// killed in the middle leaves that name behind, and the next replacement of the
// file finds and removes it.
TEST_F(FileReplaceTest, NamesAtTheLimitAreReplacedAndTheirLeftoversRemoved)
{
    std::string accented;  // 127 two-byte characters and one of one byte
    for (int i = 0; i < 127; ++i)
        accented += "\u00e9";
    accented += "a";
    std::string accentedKept;
    for (int i = 0; i < 113; ++i)
        accentedKept += "\u00e9";
    struct Case {
        std::string name;
        std::string kept;  // of the name, in the temporary name
    };
    const Case cases[] = {
        {"dbsave.txt", "dbsave.txt"},
        {std::string(227, 'c'), std::string(227, 'c')},
        {std::string(249, 'b'), std::string(227, 'b')},
        {std::string(255, 'a'), std::string(227, 'a')},
        {accented, accentedKept},
    };
    const std::string big(4096, 'x');
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        EXPECT_EQ(FileReplace::replace(path, "old", "test"), 0) << c.name.size();
        ASSERT_EQ(dir.read(c.name), "old") << c.name.size();

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            const rlimit small{1024, 1024};
            setrlimit(RLIMIT_CORE, &noCore);
            signal(SIGXFSZ, SIG_DFL);
            setrlimit(RLIMIT_FSIZE, &small);
            FileReplace::replace(path, big, "test");
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << c.name.size() << ": " << status;
        EXPECT_EQ(dir.read(c.name), "old") << c.name.size();
        std::vector<std::string> left = names();
        left.erase(std::find(left.begin(), left.end(), c.name));
        ASSERT_EQ(left.size(), 1u) << c.name.size();
        const std::string mark = c.kept + "~kv3tmp" + std::to_string(child) + "_";
        EXPECT_EQ(left[0].substr(0, mark.size()), mark) << c.name.size() << ": " << left[0];
        EXPECT_LE(left[0].size(), 255u) << left[0];

        EXPECT_EQ(FileReplace::replace(path, big, "test"), 0) << c.name.size();
        EXPECT_EQ(dir.read(c.name), big) << c.name.size();
        EXPECT_EQ(names(), std::vector<std::string>{c.name});
        EXPECT_TRUE(log.contains("test: Removed unfinished save " + dir.file(left[0]))) << c.name.size();
        std::filesystem::remove(path);
    }
}

// Only a name of exactly the temporary files' shape is a leftover: a user's file
// with ".tmp" and digits in its name is not, nor one of the earlier scheme.
TEST_F(FileReplaceTest, LeftoversHaveTheirOwnShape)
{
    std::string accented;  // 127 two-byte characters and one of one byte
    for (int i = 0; i < 127; ++i)
        accented += "\u00e9";
    accented += "a";
    const std::string accentedKept = accented.substr(0, 226);
    struct Case {
        std::string entry;
        std::string base;  // "": of any file
        bool leftover;
    };
    const Case cases[] = {
        {"dbsave.txt~kv3tmp4242_0", "dbsave.txt", true},
        {"dbsave.txt~kv3tmp1_17", "", true},
        {"backup.txt~kv3tmp4242_3", "dbsave.txt", false},
        {"dbsave.txt~kv3tmp4242_3", "dbsave", false},
        {"dbsave~kv3tmp4242_3", "dbsave.txt", false},
        {"notes.tmp12_3", "", false},
        {"notes.tmp12_3", "notes", false},
        {"dbsave.txt.tmp4242_0", "", false},
        {"dbsave.txt.tmp4242_0", "dbsave.txt", false},
        {"dbsave.txt~kv3tmpx_1", "", false},
        {"dbsave.txt~kv3tmp12_", "", false},
        {"dbsave.txt~kv3tmp_3", "", false},
        {"dbsave.txt~kv3tmp12_3x", "", false},
        {"dbsave.txt~kv3tmp12", "", false},
        {"~kv3tmp12_3", "", false},
        {std::string(227, 'a') + "~kv3tmp12_3", std::string(255, 'a'), true},
        {std::string(227, 'a') + "~kv3tmp12_3", std::string(228, 'a'), true},
        {std::string(226, 'a') + "~kv3tmp12_3", std::string(255, 'a'), false},
        {std::string(255, 'a') + "~kv3tmp12_3", std::string(255, 'a'), false},
        {accentedKept + "~kv3tmp1_2", accented, true},
        {accentedKept + "\xc3~kv3tmp1_2", accented, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileReplace::isLeftover(c.entry, c.base), c.leftover) << c.entry << " of \"" << c.base << "\"";

    // A directory's clean-up removes the leftovers of every file, and nothing else.
    for (const std::string& name : {"dbsave.txt~kv3tmp4242_0"s, "backup.txt~kv3tmp1_17"s, "notes.tmp12_3"s,
                                    "dbsave.txt.tmp4242_0"s, "dbsave.txt~kv3tmp12_"s})
        dir.write(name, "cut");
    FileReplace::removeLeftovers(dir.path(), "", "test");
    EXPECT_EQ(names(), (std::vector<std::string>{"dbsave.txt.tmp4242_0", "dbsave.txt~kv3tmp12_", "notes.tmp12_3"}));
}

}  // namespace
