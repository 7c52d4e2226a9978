#include "FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "ClassSyslog.h"
#include "WriteAll.h"

namespace {

constexpr std::string_view kTempMark = ".tmp";

std::mutex replaceMutex;

bool isDecimal(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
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
    const size_t mark = entry.rfind(kTempMark);
    if (mark == std::string_view::npos || mark == 0 || (!base.empty() && entry.substr(0, mark) != base))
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
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode)))
        return writeInPlace(path, content);

    static std::atomic<unsigned> serial{0};
    const size_t slash = path.rfind('/') + 1;  // 0 without a folder
    const std::string dir = path.substr(0, slash);
    std::lock_guard lock(replaceMutex);
    removeLeftoversLocked(dir, std::string_view(path).substr(slash), who);

    const std::string temp =
        path + std::string(kTempMark) + std::to_string(getpid()) + "_" + std::to_string(serial++);
    const mode_t mode = access == Access::ReadableByAll ? 0644 : 0666;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    int error = 0;
    if (access == Access::ReadableByAll && ::fchmod(fd, mode) != 0)
        error = errno;
    errno = 0;
    if (error == 0 && !writeAll(fd, content.data(), content.size()))
        error = errno != 0 ? errno : EIO;  // a write that wrote nothing sets none
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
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
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace FileReplace
