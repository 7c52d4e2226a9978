// A telnet connection to the remote shell's login, as the inet daemon starts it:
// the telnet app on one end of a socket pair negotiates and runs "rshell -l" on the
// connection. The input is everything the client sends, then the end of input. No
// credentials are configured, so no login passes and no command ever runs: the
// login dialogue and the line editor under it are what is fuzzed.

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "AppRshell.h"
#include "AppTelnet.h"
#include "ClassThread.h"
#include "FuzzSupport.h"

namespace {

void drain(int fd)
{
    char scrap[4096];
    while (recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = [] {
        fuzz::setUp();
        Thread::addFunctionTableEntry(app::telnet::name, telnetApp, app::telnet::desc, 0, SCHED_OTHER);
        Thread::addFunctionTableEntry(app::rshell::name, rshellApp, app::rshell::desc, 0, SCHED_OTHER);
        // A failed attempt's pause would only slow the fuzzing down.
        app::rshell::failedLoginPauseMs = 0;
        return true;
    }();
    (void)registered;
    // The client's keys and the app's echo of them both fit the socket's buffers.
    if (size > 16384)
        return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        std::abort();
    const int room = 1 << 18;
    for (int fd : pair) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    if (size > 0 && write(pair[1], data, size) != static_cast<ssize_t>(size))
        std::abort();
    shutdown(pair[1], SHUT_WR);
    // The app's record owns its end of the pair and closes it.
    Thread::Start start = Thread::start("telnet rshell -l", false, pair[0], 0);
    if (!start.created || !start.thread)
        std::abort();
    start.thread->wait(nullptr);
    delete start.thread;
    drain(pair[1]);
    close(pair[1]);
    return 0;
}
