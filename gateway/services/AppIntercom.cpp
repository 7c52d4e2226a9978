#include "AppIntercom.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <new>
#include <string>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassDbase.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "IntercomProtocol.h"
#include "ResultCodes.h"
#include "SockLib.h"

namespace {

struct Connection {
    Thread* thread = nullptr;
    std::string name;
    int fd = -1;
    ConnectionCap::Place place = ConnectionCap::noPlace;
    bool debug = false;
    std::unique_ptr<uint8_t[]> rx;
    std::unique_ptr<uint8_t[]> tx;
    uint32_t cursor = Dbase::zeroIter;
};

std::string usageText()
{
    return Thread::usageText(app::intercom::name, " [<opts>] <name>", app::intercom::desc, {},
                             {"    -?        Show options", "    -debug    Enable debug [disabled]"});
}

int parseArguments(Connection& c)
{
    const AppOptionTable options{
        {{"-debug", AppOption::PREFIX, takeFlag(c.debug)}}, usageText, nullptr, result::badOption};
    return parseAppOptions(*c.thread, options);
}

using Clock = std::chrono::steady_clock;

// Reads exactly n bytes before the deadline; false at the end of input, on an error
// or when the deadline passes. The steady clock: a clock set by the time client
// must neither cut a request short nor stretch the limit.
bool readExactly(int fd, uint8_t* p, size_t n, Clock::time_point deadline)
{
    while (n > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The whole frame in one write. A peer that has gone must not raise SIGPIPE in the
// gateway, so a socket is written with send.
bool writeFrame(int fd, const uint8_t* p, size_t n)
{
    for (;;) {
        ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == ENOTSOCK)
            put = write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        return put >= 0 && static_cast<size_t>(put) == n;
    }
}

void dump(const Connection& c, const char* prefix, const uint8_t* frame, size_t length)
{
    if (c.debug)
        tdebug(6, "%s", intercom::dumpFrame(prefix, frame, length).c_str());
}

// One request per turn, until the peer goes, sends a wrong marker, does not take a
// reply, leaves a request incomplete for the idle limit (the wait for it included)
// or, idle, gives way to a new connection at the cap. No reply is sent for the
// request that ends the connection.
void serve(Connection& c)
{
    uint8_t* rx = c.rx.get();
    uint8_t* tx = c.tx.get();
    for (;;) {
        const int idleLimitMs = app::intercom::idleLimitMs.load();
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(idleLimitMs);
        if (app::intercom::connections.awaitRequest(c.place, idleLimitMs) <= 0)
            return;
        if (!readExactly(c.fd, rx, intercom::markerBytes, deadline) || !intercom::isFrameMarker(rx))
            return;
        if (!readExactly(c.fd, rx, intercom::lengthBytes, deadline))
            return;
        const size_t length = intercom::bodyLength(rx);
        uint8_t* body = rx + intercom::lengthBytes;
        if (length > 0 && !readExactly(c.fd, body, length, deadline))
            return;
        dump(c, "RX: ", rx, intercom::lengthBytes + length);

        const size_t reply = intercom::handleRequest(body, length, tx, intercom::bufferSize, c.cursor);
        if (reply == 0 || !writeFrame(c.fd, tx, reply))
            return;
        dump(c, "TX: ", tx, reply);
    }
}

}  // namespace

void* intercomApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    Connection c;
    c.thread = thread;
    c.name = thread->getName();
    AppCourse course;
    course.admit = [&c] {
        c.place = app::intercom::connections.admit(c.thread->getStdIo(), c.name);
        return c.place != ConnectionCap::noPlace;
    };
    course.initialise = [&c] {
        const int result = parseArguments(c);
        if (result != result::ok)
            return result;
        c.fd = c.thread->getStdIo();
        // A peer that takes no reply must not hold the connection for ever: a reply
        // not taken within the idle limit is a short write, which ends it.
        SockLib::limitSendTime(c.fd, app::intercom::idleLimitMs.load());
        c.rx.reset(new (std::nothrow) uint8_t[intercom::bufferSize]);
        c.tx.reset(new (std::nothrow) uint8_t[intercom::bufferSize]);
        if (!c.rx || !c.tx) {
            tdebug(3, "%s: Cannot allocate buffers", c.name.c_str());
            return result::stopped;
        }
        return result::ok;
    };
    // A connection that closes ends the app with 32.
    course.run = [&c] {
        serve(c);
        return result::stopped;
    };
    course.release = [&c] {
        c.rx.reset();
        c.tx.reset();
        app::intercom::connections.leave(c.place);
    };
    // The app stores 0 whatever ended it: it runs detached, one per connection, and
    // a stored failure would take the whole gateway down with it. The end message
    // still tells a closed connection (32) from a usage text or bad option (39).
    course.storesResult = false;
    course.ended = [&c] { app::intercom::connections.release(c.place); };
    return runAppCourse(thread, course);
}
