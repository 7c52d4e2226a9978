#include "FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "ClassSyslog.h"
#include "WriteAll.h"

namespace {

constexpr std::string_view kTempMark = "~kv3tmp";
// The longest "<mark><pid>_<n>": two numbers of up to 10 digits each.
constexpr size_t kLongestSuffix = kTempMark.size() + 10 + 1 + 10;
// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

std::mutex replaceMutex;

bool isDecimal(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// What a temporary name keeps of base: all of it where the longest suffix still fits
// the system's limit of a name, else as much as does, cut before a UTF-8 character (of
// 4 bytes at most: a name that is no UTF-8 is cut where it falls). It depends on base
// alone, so that the clean-up of a later process finds the leftovers of any earlier one.
std::string_view tempPrefix(std::string_view base)
{
    if (base.size() + kLongestSuffix <= NAME_MAX)
        return base;
    size_t keep = NAME_MAX - kLongestSuffix;
    for (int back = 0; back < 3 && isContinuationByte(base[keep]); ++back)
        --keep;
    return base.substr(0, keep);
}

void removeLeftoversLocked(const std::string& dir, std::string_view base, const std::string& who)
{
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr)
        return;
    // readdir64: a 32-bit program's readdir fails on a file system whose entries
    // carry 64-bit numbers. unlink removes no folder of that name.
    while (const dirent64* entry = ::readdir64(d)) {
        if (!FileReplace::isLeftover(entry->d_name, base))
            continue;
        const std::string path = dir + entry->d_name;
        if (::unlink(path.c_str()) == 0)
            tdebug(5, "%s: Removed unfinished save %s", who.c_str(), path.c_str());
    }
    ::closedir(d);
}

std::string directoryOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);  // "" without a folder
}

// Follows the links at path to the file they name, path then naming it: 0 with that
// file's status in st (exists false where there is none, as at a dangling link), else
// the errno of the step that failed. A relative link is read from its own folder.
int followLinks(std::string& path, struct stat& st, bool& exists)
{
    for (int links = 0;; ++links) {
        if (::lstat(path.c_str(), &st) != 0) {
            exists = false;
            return errno == ENOENT ? 0 : errno;
        }
        exists = true;
        if (!S_ISLNK(st.st_mode))
            return 0;
        if (links == kMostLinks)
            return ELOOP;
        std::string target(PATH_MAX, '\0');
        const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
        if (size < 0)
            return errno;
        if (size == 0)
            return ENOENT;
        if (static_cast<size_t>(size) == target.size())
            return ENAMETOOLONG;
        target.resize(static_cast<size_t>(size));
        path = target.front() == '/' ? target : directoryOf(path) + target;
    }
}

// A device or a pipe (a console, a serial line) has no earlier content to keep, and
// a rename would put a plain file in its place: it is written as it stands.
int writeInPlace(const std::string& path, std::string_view content)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    errno = 0;
    int error = 0;
    if (!writeAll(fd, content.data(), content.size()))
        error = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// A change of owner that the process may not make: it keeps its own.
bool isNotPermitted(int error)
{
    return error == EPERM || error == EINVAL;
}

// Gives the temporary file fd the replaced file's owner and group, as far as the
// process may (root any, another user a group of its own), then its mode: a change of
// owner clears the set-id bits, and those of an owner or group not kept are not handed
// to this process's own.
int keepAttributes(int fd, const struct stat& replaced)
{
    mode_t mode = replaced.st_mode & 07777;
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        if (!isNotPermitted(errno))
            return errno;
        if (::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0 && !isNotPermitted(errno))
            return errno;
        struct stat temp {};
        if (::fstat(fd, &temp) != 0)
            return errno;
        if (temp.st_uid != replaced.st_uid)
            mode &= ~static_cast<mode_t>(S_ISUID);
        if (temp.st_gid != replaced.st_gid)
            mode &= ~static_cast<mode_t>(S_ISGID);
    }
    return ::fchmod(fd, mode) != 0 ? errno : 0;
}

void syncDirectory(const std::string& dir)
{
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

namespace FileReplace {

bool isLeftover(std::string_view entry, std::string_view base)
{
    size_t mark = 0;
    if (base.empty()) {
        mark = entry.rfind(kTempMark);
        if (mark == std::string_view::npos || mark == 0)
            return false;
    } else {
        const std::string_view prefix = tempPrefix(base);
        if (entry.substr(0, prefix.size()) != prefix)
            return false;
        mark = prefix.size();
    }
    if (entry.substr(mark, kTempMark.size()) != kTempMark)
        return false;
    const std::string_view serial = entry.substr(mark + kTempMark.size());
    const size_t underscore = serial.find('_');
    return underscore != std::string_view::npos && isDecimal(serial.substr(0, underscore)) &&
           isDecimal(serial.substr(underscore + 1));
}

void removeLeftovers(const std::string& dir, std::string_view base, const std::string& who)
{
    std::lock_guard lock(replaceMutex);
    removeLeftoversLocked(dir, base, who);
}

int replace(const std::string& path, std::string_view content, const std::string& who, Access access)
{
    std::string file = path;
    struct stat existing {};
    bool exists = false;
    if (const int error = followLinks(file, existing, exists); error != 0)
        return error;
    if (exists && S_ISSOCK(existing.st_mode))
        return kNotAFile;
    if (exists && (S_ISCHR(existing.st_mode) || S_ISBLK(existing.st_mode) || S_ISFIFO(existing.st_mode)))
        return writeInPlace(file, content);

    static std::atomic<unsigned> serial{0};
    const std::string dir = directoryOf(file);
    const std::string_view base = std::string_view(file).substr(dir.size());
    std::lock_guard lock(replaceMutex);
    removeLeftoversLocked(dir, base, who);

    const std::string temp = dir + std::string(tempPrefix(base)) + std::string(kTempMark) +
                             std::to_string(getpid()) + "_" + std::to_string(serial++);
    // The earlier file may be closed to others: until it has that file's owner and
    // mode, the new one is this process's alone.
    const mode_t mode = exists ? 0600 : access == Access::ReadableByAll ? 0644 : 0666;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    errno = 0;
    int error = 0;
    if (!writeAll(fd, content.data(), content.size()))
        error = errno != 0 ? errno : EIO;  // a write that wrote nothing sets none
    if (error == 0 && exists)
        error = keepAttributes(fd, existing);
    if (error == 0 && !exists && access == Access::ReadableByAll && ::fchmod(fd, mode) != 0)
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), file.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return error;
    }
    syncDirectory(dir);
    return 0;
}

std::string reason(int error)
{
    if (error == kNotAFile)
        return "not a file, a device or a pipe";
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace FileReplace
