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

// Some write bit is set (a file made read-only has none, and the superuser leaves it
// alone too) and the system lets this process write it.
bool mayWrite(const std::string& path, const struct stat& st)
{
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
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

bool readFile(const std::string& path, std::string& bytes)
{
    // Plain reads: a stream buffer throws where the path is a directory.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string content;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (n < 0)
        return false;
    bytes = std::move(content);
    return true;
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

// A file's new content, complete in a temporary file beside the file it replaces.
// The temporary stays locked (flock) until it has replaced the file or is gone:
// one that nobody holds was left by a writer that was killed.
struct Staged {
    std::string path;    // as the caller named it
    std::string target;  // the file the path names
    std::string temp;
    bool existed = false;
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

constexpr size_t tempSuffixLength = 6;  // mkostemp's XXXXXX

// Removes the temporaries of base in dir that writers killed before they could
// replace the file left behind: those that no live writer holds locked.
void removeLeftTemporaries(const std::string& dir, const std::string& base)
{
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr)
        return;
    const std::string prefix = "." + base + ".";
    while (const dirent* entry = ::readdir(d)) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + tempSuffixLength || !name.starts_with(prefix))
            continue;
        const std::string temp = dir + std::string(name);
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

std::string cannotWrite(const std::string& path, int error)
{
    return "Cannot write file " + path + " (" + systemReason(error) + ")";
}

// Writes content to a new temporary file beside the file path names; false, with
// error and no temporary file left, when that file may not be replaced or the
// content cannot be written whole.
bool stage(const std::string& path, std::string_view content, Staged& staged, std::string& error)
{
    int refused = 0;
    const std::string target = linkTarget(path, refused);
    struct stat st {};
    const bool exists = refused == 0 && ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        refused = EISDIR;
    else if (exists && !mayWrite(target, st))
        refused = EACCES;
    if (refused != 0) {
        error = cannotWrite(path, refused);
        return false;
    }
    size_t slash = target.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    removeLeftTemporaries(dir, base);
    // A hidden name of our own that no user file has: mkostemp makes it unique.
    std::string temp = dir + "." + base + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = cannotWrite(path, errno);
        return false;
    }
    // The lock is held through a second descriptor of the same open file, so that
    // closing the written one (which may report a failed write) keeps it. A file
    // system without locks still takes the file; there no temporary can be locked,
    // so none is ever taken for one left behind.
    int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        lock = -1;
    }
    int failure = 0;
    mode_t mode = exists ? (st.st_mode & 07777) : 0644;
    if (fchmod(fd, mode) != 0)
        failure = errno;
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
        error = cannotWrite(path, failure);
        return false;
    }
    staged.path = path;
    staged.target = target;
    staged.temp = temp;
    staged.existed = exists;
    staged.lock = lock;
    return true;
}

// A second name for the file, beside it, under which it outlives its replacement;
// empty when none could be made.
std::string keepUnderNewName(const std::string& target)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target + ".old.XXXXXX";
        int fd = mkstemp(name.data());
        if (fd < 0)
            return "";
        ::close(fd);
        ::unlink(name.c_str());
        if (::link(target.c_str(), name.c_str()) == 0)
            return name;
        if (errno != EEXIST)
            return "";
    }
    return "";
}

}  // namespace

bool writeFile(const std::string& path, std::string_view content, std::string& error)
{
    Staged staged;
    if (!stage(path, content, staged, error))
        return false;
    if (::rename(staged.temp.c_str(), staged.target.c_str()) != 0) {
        const int failure = errno;
        ::unlink(staged.temp.c_str());
        error = cannotWrite(path, failure);
        return false;
    }
    return true;
}

bool writeFiles(const std::vector<FileContent>& files, std::string& error, size_t& failed)
{
    std::vector<Staged> staged(files.size());
    const auto dropTemps = [&staged](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            ::unlink(staged[i].temp.c_str());
    };
    for (size_t i = 0; i < files.size(); ++i) {
        if (!stage(files[i].path, files[i].content, staged[i], error)) {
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
        int failure = 0;
        if (s.existed) {
            kept[i] = keepUnderNewName(s.target);
            if (kept[i].empty())
                failure = errno != 0 ? errno : EEXIST;
        }
        if (failure == 0 && ::rename(s.temp.c_str(), s.target.c_str()) != 0)
            failure = errno;
        if (failure == 0)
            continue;
        error = cannotWrite(s.path, failure);
        if (!kept[i].empty())
            ::unlink(kept[i].c_str());
        dropTemps(i, staged.size());
        for (size_t j = i; j-- > 0;) {
            const bool back = kept[j].empty() ? ::unlink(staged[j].target.c_str()) == 0 || errno == ENOENT
                                              : ::rename(kept[j].c_str(), staged[j].target.c_str()) == 0;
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

}  // namespace textfile
