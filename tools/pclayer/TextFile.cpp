#include "TextFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "WriteAll.h"

namespace textfile {

namespace {

void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isValidUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (s.size() - i - 1 < extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string fromUtf16(std::string_view s, bool bigEndian)
{
    std::string out;
    auto unit = [&](size_t i) -> uint32_t {
        auto b0 = static_cast<unsigned char>(s[i]), b1 = static_cast<unsigned char>(s[i + 1]);
        return bigEndian ? (uint32_t{b0} << 8 | b1) : (uint32_t{b1} << 8 | b0);
    };
    size_t i = 0;
    while (i + 1 < s.size()) {
        uint32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
            uint32_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        appendUtf8(out, u);
    }
    if (i < s.size())
        appendUtf8(out, 0xFFFD);  // an odd last byte
    return out;
}

std::string fromUtf32(std::string_view s, bool bigEndian)
{
    std::string out;
    size_t i = 0;
    for (; i + 3 < s.size(); i += 4) {
        uint32_t b[4];
        for (int k = 0; k < 4; ++k)
            b[k] = static_cast<unsigned char>(s[i + k]);
        uint32_t cp = bigEndian ? (b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3])
                                : (b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0]);
        appendUtf8(out, cp);
    }
    if (i < s.size())
        appendUtf8(out, 0xFFFD);
    return out;
}

std::string fromLatin1(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}


std::string systemReason(int error)
{
    return std::strerror(error);
}

// The file a path names: the end of its chain of symbolic links (a relative link
// read from the link's directory), or the path itself. ELOOP in error for a chain
// without end.
std::string linkTarget(const std::string& path, int& error)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) {
            error = n < 0 ? errno : ENAMETOOLONG;
            return current;
        }
        target.resize(static_cast<size_t>(n));
        const size_t slash = current.find_last_of('/');
        if (!target.empty() && target.front() != '/' && slash != std::string::npos)
            target = current.substr(0, slash + 1) + target;
        current = target;
    }
    error = ELOOP;
    return current;
}

// Why this process may not write the file: the system's own errno (a read-only file
// system is no missing permission), else EACCES where no write bit is set (a file
// made read-only, which the superuser leaves alone too); 0 when it may.
int writeRefusal(const std::string& path, const struct stat& st)
{
    if (::access(path.c_str(), W_OK) != 0)
        return errno;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 ? 0 : EACCES;
}

}  // namespace

std::vector<std::string> decodeLines(std::string_view bytes)
{
    using namespace std::string_view_literals;
    std::string text;
    // UTF-32 LE before UTF-16 LE: its mark begins with the same two bytes.
    if (bytes.starts_with("\xFF\xFE\x00\x00"sv))
        text = fromUtf32(bytes.substr(4), false);
    else if (bytes.starts_with("\x00\x00\xFE\xFF"sv))
        text = fromUtf32(bytes.substr(4), true);
    else if (bytes.starts_with("\xEF\xBB\xBF"sv))
        text = isValidUtf8(bytes.substr(3)) ? std::string(bytes.substr(3)) : fromLatin1(bytes.substr(3));
    else if (bytes.starts_with("\xFF\xFE"sv))
        text = fromUtf16(bytes.substr(2), false);
    else if (bytes.starts_with("\xFE\xFF"sv))
        text = fromUtf16(bytes.substr(2), true);
    else if (isValidUtf8(bytes))
        text = std::string(bytes);
    else
        text = fromLatin1(bytes);

    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text, start, i - start);
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        lines.emplace_back(text, start);
    return lines;
}

std::string utf8OrLatin1(std::string_view bytes)
{
    return isValidUtf8(bytes) ? std::string(bytes) : fromLatin1(bytes);
}

std::string encodeLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

bool readFile(const std::string& path, std::string& bytes, std::string& reason)
{
    // Plain reads: a stream buffer throws where the path is a directory.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = systemReason(errno);
        return false;
    }
    std::string content;
    char buffer[65536];
    ssize_t n = 0;
    int failure = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = errno;
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (failure != 0) {
        reason = systemReason(failure);
        return false;
    }
    bytes = std::move(content);
    return true;
}

bool readFile(const std::string& path, std::string& bytes)
{
    std::string reason;
    return readFile(path, bytes, reason);
}

bool readLines(const std::string& path, std::vector<std::string>& lines)
{
    std::string bytes;
    if (!readFile(path, bytes))
        return false;
    lines = decodeLines(bytes);
    return true;
}

namespace {

constexpr std::string_view temporaryMark = "~kv3tmp.";
constexpr std::string_view keptMark = ".old.";
// mkostemp's XXXXXX: six of these.
constexpr size_t uniqueLength = 6;
constexpr std::string_view uniqueCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// dir ("" or ending in "/") and a name as one path.
std::string inDirectory(const std::string& dir, std::string_view name)
{
    return dir.empty() || dir.back() == '/' ? dir + std::string(name) : dir + "/" + std::string(name);
}

// The longest name the directory takes.
size_t nameLimit(const std::string& dir)
{
    const long limit = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

// name, cut to at most length bytes at the start of a UTF-8 character (a name that
// is not UTF-8 anywhere within the last character's length).
std::string_view cutName(std::string_view name, size_t length)
{
    if (name.size() <= length)
        return name;
    for (size_t back = 0; back < 3 && length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80; ++back)
        --length;
    return name.substr(0, length);
}

// name cut so that it fits dir with added bytes after it.
std::string_view fitName(const std::string& dir, std::string_view name, size_t added)
{
    const size_t limit = nameLimit(dir);
    return cutName(name, limit > added ? limit - added : 0);
}

std::string temporaryPrefix(const std::string& dir, std::string_view name)
{
    return "." + std::string(fitName(dir, name, 1 + temporaryMark.size() + uniqueLength)) +
           std::string(temporaryMark);
}

// Where the path leads and what stands there.
struct Target {
    std::string dir;   // "" or ending in "/"
    std::string name;  // in dir
    bool exists = false;
    struct stat st {};

    std::string path() const { return dir + name; }
    bool inPlace() const { return exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)); }
};

// The file path names (the end of its links) and whether this process may write
// it; false with the reason when it may not.
bool resolve(const std::string& path, Target& target, std::string& reason)
{
    int refused = 0;
    const std::string file = linkTarget(path, refused);
    target.exists = refused == 0 && ::stat(file.c_str(), &target.st) == 0;
    if (target.exists) {
        const mode_t type = target.st.st_mode & S_IFMT;
        if (type == S_IFDIR) {
            refused = EISDIR;
        } else if (type != S_IFREG && type != S_IFCHR && type != S_IFIFO) {
            reason = "not a file, a character device or a pipe";  // a disk, a socket
            return false;
        } else {
            refused = writeRefusal(file, target.st);
        }
    }
    if (refused != 0) {
        reason = systemReason(refused);
        return false;
    }
    const size_t slash = file.find_last_of('/');
    target.dir = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    target.name = slash == std::string::npos ? file : file.substr(slash + 1);
    return true;
}

// A device or a pipe is written as it stands: opened without creating, every write
// and the close checked.
bool writeInPlace(const Target& target, std::string_view content, std::string& reason)
{
    const int fd = ::open(target.path().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = systemReason(errno);
        return false;
    }
    int failure = 0;
    errno = 0;
    if (!writeAll(fd, content.data(), content.size()))
        failure = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0)
        reason = systemReason(failure);
    return failure == 0;
}

// A file's new content, complete in a temporary file beside the file it replaces.
// The temporary stays locked (flock) until it has replaced the file or is gone:
// one that nobody holds was left by a writer that was killed.
struct Staged {
    std::string path;  // as the caller named it
    Target target;
    std::string temp;
    int lock = -1;

    Staged() = default;
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;
    ~Staged()
    {
        if (lock >= 0)
            ::close(lock);
    }
};

// removeLeftTemporaries: dir "" or ending in "/" or not.
void removeLeftovers(const std::string& dir, std::string_view name)
{
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr)
        return;
    const std::string prefix = temporaryPrefix(dir, name);
    while (const dirent* entry = ::readdir(d)) {
        const std::string_view entryName = entry->d_name;
        if (entryName.size() != prefix.size() + uniqueLength || !entryName.starts_with(prefix) ||
            entryName.find_first_not_of(uniqueCharacters, prefix.size()) != std::string_view::npos)
            continue;
        const std::string temp = inDirectory(dir, entryName);
        const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(temp.c_str());
        ::close(fd);
    }
    ::closedir(d);
}

// The replaced file's owner and group where this process may set them (the group
// alone for a user in it), then its mode, as a change of owner clears the set-id
// bits.
int keepAttributes(int fd, const Target& target)
{
    if (!target.exists)
        return ::fchmod(fd, 0644) == 0 ? 0 : errno;
    const struct stat& st = target.st;
    mode_t mode = st.st_mode & 07777;
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0 &&
            errno != EPERM && errno != EINVAL)
            return errno;
        // The set-id bits of an owner or group not kept are not handed to this
        // process's own.
        struct stat made {};
        if (::fstat(fd, &made) != 0)
            return errno;
        if (made.st_uid != st.st_uid)
            mode &= ~static_cast<mode_t>(S_ISUID);
        if (made.st_gid != st.st_gid)
            mode &= ~static_cast<mode_t>(S_ISGID);
    }
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

// A new temporary file beside the target, locked; -1 with errno when none can be
// made.
int makeTemporary(const Target& target, std::string& temp, int& lock)
{
    const std::string prefix = target.dir + temporaryPrefix(target.dir, target.name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = prefix + "XXXXXX";
        const int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        // The lock is held through a second descriptor of the same open file, so that
        // closing the written one (which may report a failed write) keeps it. A file
        // system without locks still takes the file; there no temporary can be
        // locked, so none is ever taken for one left behind.
        lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            lock = -1;
        }
        // Another writer's clean-up may have taken the file for a leftover before it
        // was locked, and removed it: then a new one is made.
        struct stat made {}, named {};
        if (lock < 0 || (::fstat(fd, &made) == 0 && ::lstat(temp.c_str(), &named) == 0 &&
                         made.st_dev == named.st_dev && made.st_ino == named.st_ino))
            return fd;
        ::close(fd);
        ::close(lock);
        lock = -1;
    }
    errno = EEXIST;
    return -1;
}

// Writes content to a new temporary file beside the target; false, with the
// system's reason and no temporary file left, when it cannot be written whole.
bool stage(const std::string& path, const Target& target, std::string_view content, Staged& staged,
           std::string& reason)
{
    removeLeftovers(target.dir, target.name);
    std::string temp;
    int lock = -1;
    const int fd = makeTemporary(target, temp, lock);
    if (fd < 0) {
        reason = systemReason(errno);
        return false;
    }
    int failure = keepAttributes(fd, target);
    errno = 0;
    if (failure == 0 && !writeAll(fd, content.data(), content.size()))
        failure = errno != 0 ? errno : EIO;
    if (failure == 0 && fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temp.c_str());
        if (lock >= 0)
            ::close(lock);
        reason = systemReason(failure);
        return false;
    }
    staged.path = path;
    staged.target = target;
    staged.temp = temp;
    staged.lock = lock;
    return true;
}

std::string cannotWrite(const std::string& path, const std::string& reason)
{
    return "Cannot write file " + path + " (" + reason + ")";
}

// A second name for the file, beside it, under which it outlives its replacement;
// empty when none could be made.
std::string keepUnderNewName(const Target& target)
{
    const std::string prefix =
        target.dir + std::string(fitName(target.dir, target.name, keptMark.size() + uniqueLength)) +
        std::string(keptMark);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + "XXXXXX";
        int fd = mkstemp(name.data());
        if (fd < 0)
            return "";
        ::close(fd);
        ::unlink(name.c_str());
        if (::link(target.path().c_str(), name.c_str()) == 0)
            return name;
        if (errno != EEXIST)
            return "";
    }
    return "";
}

// writeFile to a target already resolved.
bool writeTo(const std::string& path, const Target& target, std::string_view content, std::string& reason)
{
    if (target.inPlace())
        return writeInPlace(target, content, reason);
    Staged staged;
    if (!stage(path, target, content, staged, reason))
        return false;
    if (::rename(staged.temp.c_str(), target.path().c_str()) != 0) {
        reason = systemReason(errno);
        ::unlink(staged.temp.c_str());
        return false;
    }
    return true;
}

// Gives the complete temporary the replaced file's owner, group and mode, syncs it
// and renames it over the target; 0 or the errno of the step that failed.
int renameOver(const std::string& temporary, const Target& target)
{
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int failure = keepAttributes(fd, target);
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), target.path().c_str()) != 0)
        failure = errno;
    return failure;
}

}  // namespace

bool writeFile(const std::string& path, std::string_view content, std::string& error, std::string& reason)
{
    Target target;
    const bool written = resolve(path, target, reason) && writeTo(path, target, content, reason);
    if (!written)
        error = cannotWrite(path, reason);
    return written;
}

bool placeFile(const std::string& temporary, const std::string& path, std::string& reason)
{
    Target target;
    bool placed = resolve(path, target, reason);
    if (placed) {
        const int failure = target.inPlace() ? EXDEV : renameOver(temporary, target);
        if (failure == 0)
            return true;
        // A device or a pipe takes the content itself, and so does a file that the
        // path's link puts on another file system, where no rename reaches.
        if (failure == EXDEV) {
            std::string content;
            placed = readFile(temporary, content, reason) && writeTo(path, target, content, reason);
        } else {
            reason = systemReason(failure);
            placed = false;
        }
    }
    ::unlink(temporary.c_str());
    return placed;
}

bool writeFile(const std::string& path, std::string_view content, std::string& error)
{
    std::string reason;
    return writeFile(path, content, error, reason);
}

bool writeFiles(const std::vector<FileContent>& files, std::string& error, size_t& failed)
{
    std::vector<Staged> staged(files.size());
    const auto dropTemps = [&staged](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            ::unlink(staged[i].temp.c_str());
    };
    for (size_t i = 0; i < files.size(); ++i) {
        Target target;
        std::string reason;
        bool ready = resolve(files[i].path, target, reason);
        if (ready && target.inPlace()) {
            reason = "a device or a pipe cannot be written as one with other files";
            ready = false;
        }
        if (!ready || !stage(files[i].path, target, files[i].content, staged[i], reason)) {
            error = cannotWrite(files[i].path, reason);
            dropTemps(0, i);
            failed = i;
            return false;
        }
    }
    // Replaced one by one, each old file kept under a second name until all are in
    // place: a replacement that fails puts back every one before it.
    std::vector<std::string> kept(files.size());
    for (size_t i = 0; i < staged.size(); ++i) {
        const Staged& s = staged[i];
        const std::string target = s.target.path();
        int failure = 0;
        if (s.target.exists) {
            errno = 0;
            kept[i] = keepUnderNewName(s.target);
            if (kept[i].empty())
                failure = errno != 0 ? errno : EEXIST;
        }
        if (failure == 0 && ::rename(s.temp.c_str(), target.c_str()) != 0)
            failure = errno;
        if (failure == 0)
            continue;
        error = cannotWrite(s.path, systemReason(failure));
        if (!kept[i].empty())
            ::unlink(kept[i].c_str());
        dropTemps(i, staged.size());
        for (size_t j = i; j-- > 0;) {
            const std::string earlier = staged[j].target.path();
            const bool back = kept[j].empty() ? ::unlink(earlier.c_str()) == 0 || errno == ENOENT
                                              : ::rename(kept[j].c_str(), earlier.c_str()) == 0;
            if (!back)
                error += "; " + staged[j].path + " could not be put back (" + systemReason(errno) + ")";
        }
        failed = i;
        return false;
    }
    for (const std::string& name : kept)
        if (!name.empty())
            ::unlink(name.c_str());
    return true;
}

bool writeLines(const std::string& path, const std::vector<std::string>& lines, std::string& error)
{
    return writeFile(path, encodeLines(lines), error);
}

bool copyFile(const std::string& source, const std::string& destination, std::string& error)
{
    std::string bytes;
    if (!readFile(source, bytes)) {
        error = "Cannot read file " + source;
        return false;
    }
    return writeFile(destination, bytes, error);
}

std::string temporaryName(const std::string& dir, const std::string& name, std::string_view unique)
{
    return temporaryPrefix(dir, name) + std::string(unique);
}

void removeLeftTemporaries(const std::string& dir, const std::string& name)
{
    removeLeftovers(dir, name);
}

Temporary::~Temporary()
{
    if (lock_ >= 0)
        ::close(lock_);
}

bool Temporary::make(const std::string& dir, const std::string& name, std::string& reason)
{
    Target target;
    target.dir = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    target.name = name;
    removeLeftovers(target.dir, target.name);
    std::string temp;
    int lock = -1;
    const int fd = makeTemporary(target, temp, lock);
    if (fd < 0) {
        reason = systemReason(errno);
        return false;
    }
    ::close(fd);
    if (lock_ >= 0)
        ::close(lock_);
    path_ = temp;
    lock_ = lock;
    return true;
}

}  // namespace textfile
