#include "AppRunner.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "TestSupport.h"

namespace testsupport {

int finishApp(Thread* thread)
{
    if (thread == nullptr)
        return -1;
    void* value = nullptr;
    thread->wait(&value);
    int exitValue = value ? *static_cast<int*>(value) : -1;
    delete thread;
    return exitValue;
}

AppRun runApp(const std::string& commandLine)
{
    AppRun run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    // The app's record owns the write end from here on, also when it is not
    // created: it closes it when it is released.
    Thread::Start start = Thread::start(commandLine, false, fds[1]);
    if (!start.created || !start.thread) {
        close(fds[0]);
        return run;
    }
    // Read while the app runs: a pipe takes only so much before its writer waits.
    std::thread reader([&] { run.output = readToEnd(fds[0]); });
    run.exitValue = finishApp(start.thread);
    reader.join();
    close(fds[0]);
    return run;
}

int openDescriptors()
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

int runningThreads()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return -1;
    while (const dirent* entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

namespace {

// The port a loopback socket of the type is bound to: the one asked for, or (port 0)
// one the kernel picks; 0 when it cannot be bound.
uint16_t bindLoopback(int type, uint16_t port)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    uint16_t bound = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        bound = ntohs(address.sin_port);
    close(fd);
    return bound;
}

}  // namespace

uint16_t freeLoopbackPort(int type)
{
    // In a network of the test's own (own_network.sh) every port is the test's:
    // ports are handed out once each, below the kernel's range of automatic ports
    // (32768 and up), so that none of the test's own connections takes one as its
    // source port before the server it is meant for binds it. A test's processes
    // start at different places of the range; the shell scripts' ports lie below it.
    if (std::getenv("KV3_OWN_NETWORK") != nullptr) {
        constexpr unsigned first = 20000, count = 12000;
        static std::atomic<unsigned> next{(static_cast<unsigned>(getpid()) % 24) * (count / 24)};
        for (unsigned tries = 0; tries < count; ++tries) {
            auto port = static_cast<uint16_t>(first + next++ % count);
            if (bindLoopback(type, port) == port)
                return port;
        }
        ADD_FAILURE() << "no free loopback port";
        return 0;
    }
    uint16_t port = bindLoopback(type, 0);
    EXPECT_NE(port, 0);
    return port;
}

AppConsole::AppConsole(const std::string& commandLine)
{
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    peer_ = pair[0];
    start_ = Thread::start(commandLine, false, pair[1], 0);
    EXPECT_TRUE(start_.created) << commandLine;
}

AppConsole::~AppConsole()
{
    finish();
    close(peer_);
}

void AppConsole::type(const std::string& keys)
{
    EXPECT_TRUE(writeAll(peer_, keys));
}

std::string AppConsole::readUntil(const std::string& needle)
{
    return testsupport::readUntil(peer_, needle);
}

std::string AppConsole::readToEnd()
{
    return testsupport::readToEnd(peer_);
}

void AppConsole::hangUp()
{
    shutdown(peer_, SHUT_WR);
}

int AppConsole::finish()
{
    if (start_.thread) {
        done_ = finishApp(start_.thread);
        start_.thread = nullptr;
    }
    return done_;
}

}  // namespace testsupport
