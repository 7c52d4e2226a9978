#pragma once
// Shared helpers of the gateway's test suites.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

/// Captures every debug() and Syslog message while it lives.
class LogCapture {
public:
    struct Entry {
        std::string ident;
        int priority;
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> entries() const;
    /// The texts with their "{tid} " prefix taken off.
    std::vector<std::string> texts() const;
    bool contains(const std::string& text) const;
    /// Waits up to ms for a message holding text.
    bool waitFor(const std::string& text, int ms = 5000) const;

private:
    // On the heap: a capture lives on a test's stack, where a mutex of an earlier
    // test may have stood, and ThreadSanitizer would take the two for one lock.
    std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
    std::vector<Entry> entries_;
};

/// Strips a leading "{digits} " from a log text.
std::string stripThreadId(const std::string& text);

/// A temporary directory, removed with its contents at the end of its life.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    /// The directory path with its final "/".
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
};

/// Points KV3_DIR (and KV3_ROOT) at a temporary directory while it lives.
class DeviceDir {
public:
    DeviceDir();
    ~DeviceDir();
    TempDir& dir() { return dir_; }
    TempDir& root() { return root_; }

private:
    TempDir dir_;
    TempDir root_;
    std::string oldDir_, oldRoot_;
    bool hadDir_, hadRoot_;
};

/// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

/// Binds a Unix socket at path, which leaves a file of type socket there after the
/// socket is closed; false when none could be made.
bool makeSocketFile(const std::string& path);

/// Reads from fd until what was read holds needle, the peer closes, or ms pass;
/// returns everything read.
std::string readUntil(int fd, const std::string& needle, int ms = 10000);
/// Reads from fd until the peer closes or ms pass; returns everything read.
std::string readToEnd(int fd, int ms = 10000);
/// Reads from fd, dropping what arrives, until the peer closes (true) or ms pass.
bool peerClosed(int fd, int ms = 10000);
/// Writes all of text to fd; false when a write fails.
bool writeAll(int fd, const std::string& text);

/// Waits up to ms for done to hold, looking every few milliseconds; whether it does.
bool waitUntil(const std::function<bool()>& done, int ms = 20000);

/// True where every test must run (scripts/test.sh, and so CI, sets KV3_NO_SKIP=1):
/// a test that cannot run on this machine then fails instead of being skipped.
bool skipsAreFailures();

}  // namespace testsupport

/// Skips the current test with reason, or fails it where skips are failures.
#define KV3_SKIP(reason)                                                  \
    do {                                                                  \
        if (testsupport::skipsAreFailures())                              \
            FAIL() << "cannot run here (KV3_NO_SKIP is set): " << reason; \
        else                                                              \
            GTEST_SKIP() << reason;                                       \
    } while (0)
