#include "AppRunner.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

uint16_t freeLoopbackPort(int type)
{
    int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(fd);
    return ntohs(address.sin_port);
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
