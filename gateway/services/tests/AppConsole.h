#pragma once
// An app started on one end of a socket pair, as the inet daemon starts it on a
// connection; the test talks to it through the other end.

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "ClassThread.h"
#include "TestSupport.h"

namespace servicetest {

inline int openDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (readdir(dir))
        ++count;
    closedir(dir);
    return count;
}

class AppConsole {
public:
    /// Starts commandLine (not detached) with one end of a socket pair as its
    /// standard input/output.
    explicit AppConsole(const std::string& commandLine)
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        peer_ = pair[0];
        start_ = Thread::start(commandLine, false, pair[1], 0);
        EXPECT_TRUE(start_.created) << commandLine;
    }
    ~AppConsole()
    {
        finish();
        close(peer_);
    }
    AppConsole(const AppConsole&) = delete;
    AppConsole& operator=(const AppConsole&) = delete;

    int peer() const { return peer_; }
    void type(const std::string& keys) { EXPECT_TRUE(testsupport::writeAll(peer_, keys)); }
    std::string readUntil(const std::string& needle) { return testsupport::readUntil(peer_, needle); }
    /// Everything up to the end of the connection (the app's record closes it).
    std::string readToEnd() { return testsupport::readToEnd(peer_); }
    /// Stops writing: the app reads end of input.
    void hangUp() { shutdown(peer_, SHUT_WR); }

    /// Waits for the app and releases its record (which closes its end); returns the
    /// exit value, or -1 when it was not started.
    int finish()
    {
        if (!start_.thread)
            return done_;
        void* value = nullptr;
        start_.thread->wait(&value);
        done_ = value ? *static_cast<int*>(value) : -1;
        delete start_.thread;
        start_.thread = nullptr;
        return done_;
    }

private:
    int peer_ = -1;
    Thread::Start start_;
    int done_ = -1;
};

}  // namespace servicetest
