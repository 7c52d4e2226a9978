#include "SmallFs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "TestSupport.h"
#include "WriteAll.h"

namespace testsupport {

namespace {

bool writeProcFile(const char* path, const std::string& text)
{
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::writeAll(fd, text.data(), text.size());
    return ::close(fd) == 0 && ok;
}

}  // namespace

bool enterSmallFs(const std::string& size, const std::string& dir)
{
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return false;
    } else {
        const std::string uid = std::to_string(::geteuid());
        const std::string gid = std::to_string(::getegid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeProcFile("/proc/self/setgroups", "deny") ||
            !writeProcFile("/proc/self/uid_map", "0 " + uid + " 1") ||
            !writeProcFile("/proc/self/gid_map", "0 " + gid + " 1"))
            return false;
    }
    // Mounts made here must not reach the machine's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const std::string options = "size=" + size + ",mode=0777";
    return ::mount("kv3small", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool fillUp(const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string block(4096, 'x');
    bool full = false;
    while (!full) {
        if (::write(fd, block.data(), block.size()) < 0) {
            full = errno == ENOSPC;
            break;
        }
    }
    // A partly written last block leaves a few bytes free: take them too.
    while (full && ::write(fd, "x", 1) == 1) {
    }
    ::close(fd);
    return full;
}

bool copyFile(const std::string& from, const std::string& to)
{
    const std::string content = readFile(from);
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::writeAll(fd, content.data(), content.size());
    return ::close(fd) == 0 && ok;
}

}  // namespace testsupport
