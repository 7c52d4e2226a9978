#pragma once
// Running apps in tests: to their end with their standard output on a pipe, or on
// one end of a socket pair, as the inet daemon starts them on a connection.

#include <cstdint>
#include <string>

#include "ClassThread.h"

namespace testsupport {

/// Waits for an app that is not detached, releases its record (which closes its
/// standard input/output) and returns its exit value; -1 when there is none.
int finishApp(Thread* thread);

struct AppRun {
    int exitValue = -1;  // -1: not started
    std::string output;  // everything it wrote to its standard output
};
/// Runs commandLine (not detached) to its end with a pipe as its standard
/// input/output.
AppRun runApp(const std::string& commandLine);

/// Number of descriptors the process holds open.
int openDescriptors();
/// Number of threads the process runs.
int runningThreads();

/// A loopback port of the socket type (SOCK_STREAM, SOCK_DGRAM) that nobody uses
/// at this moment; in a network of the test's own (own_network.sh), one this
/// process has not handed out before.
uint16_t freeLoopbackPort(int type);

/// An app on one end of a socket pair; the test talks to it through the other end.
class AppConsole {
public:
    /// Starts commandLine (not detached) with one end of the pair as its standard
    /// input/output.
    explicit AppConsole(const std::string& commandLine);
    ~AppConsole();
    AppConsole(const AppConsole&) = delete;
    AppConsole& operator=(const AppConsole&) = delete;

    int peer() const { return peer_; }
    void type(const std::string& keys);
    std::string readUntil(const std::string& needle);
    /// Everything up to the end of the connection (the app's record closes it).
    std::string readToEnd();
    /// Stops writing: the app reads end of input.
    void hangUp();
    /// Waits for the app and releases its record; the exit value, or -1 when it
    /// was not started.
    int finish();

private:
    int peer_ = -1;
    Thread::Start start_;
    int done_ = -1;
};

}  // namespace testsupport
