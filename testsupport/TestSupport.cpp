#include "TestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ClassSyslog.h"

namespace testsupport {

bool skipsAreFailures()
{
    const char* value = std::getenv("KV3_NO_SKIP");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

std::string stripThreadId(const std::string& text)
{
    if (text.size() > 2 && text[0] == '{') {
        size_t close = text.find("} ");
        if (close != std::string::npos)
            return text.substr(close + 2);
    }
    return text;
}

LogCapture::LogCapture()
{
    LogLib::setSink([this](const char* ident, int, int, int priority, const std::string& text) {
        std::lock_guard lock(*mutex_);
        entries_.push_back({ident, priority, text});
    });
}

LogCapture::~LogCapture()
{
    LogLib::setSink({});
}

std::vector<LogCapture::Entry> LogCapture::entries() const
{
    LogLib::flush();
    std::lock_guard lock(*mutex_);
    return entries_;
}

std::vector<std::string> LogCapture::texts() const
{
    std::vector<std::string> out;
    for (const auto& e : entries())
        out.push_back(stripThreadId(e.text));
    return out;
}

bool LogCapture::contains(const std::string& text) const
{
    for (const auto& t : texts())
        if (t.find(text) != std::string::npos)
            return true;
    return false;
}

bool LogCapture::waitFor(const std::string& text, int ms) const
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (contains(text))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return contains(text);
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kv3test.XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const
{
    std::filesystem::path p(path_ + name);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TempDir::read(const std::string& name) const
{
    return readFile(path_ + name);
}

bool TempDir::exists(const std::string& name) const
{
    return std::filesystem::exists(path_ + name);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool makeSocketFile(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

namespace {

// Reads into out until stop says so, the peer closes or ms pass; true when the
// peer closed.
template <typename Stop>
bool readWhile(int fd, std::string& out, int ms, Stop stop)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop(out)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
    }
    return false;
}

}  // namespace

std::string readUntil(int fd, const std::string& needle, int ms)
{
    std::string out;
    readWhile(fd, out, ms, [&](const std::string& s) { return s.find(needle) != std::string::npos; });
    return out;
}

std::string readToEnd(int fd, int ms)
{
    std::string out;
    readWhile(fd, out, ms, [](const std::string&) { return false; });
    return out;
}

bool peerClosed(int fd, int ms)
{
    std::string dropped;
    return readWhile(fd, dropped, ms, [](const std::string&) { return false; });
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool waitUntil(const std::function<bool()>& done, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {
bool saveEnv(const char* name, std::string& value)
{
    const char* v = std::getenv(name);
    if (v)
        value = v;
    return v != nullptr;
}
void restoreEnv(const char* name, bool had, const std::string& value)
{
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}
}  // namespace

DeviceDir::DeviceDir()
{
    hadDir_ = saveEnv("KV3_DIR", oldDir_);
    hadRoot_ = saveEnv("KV3_ROOT", oldRoot_);
    setenv("KV3_DIR", dir_.path().c_str(), 1);
    setenv("KV3_ROOT", root_.path().c_str(), 1);
}

DeviceDir::~DeviceDir()
{
    restoreEnv("KV3_DIR", hadDir_, oldDir_);
    restoreEnv("KV3_ROOT", hadRoot_, oldRoot_);
}

}  // namespace testsupport
