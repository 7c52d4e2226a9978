#include "AppIntercom.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// The time a request has to be whole. It runs from the first time the request's
// bytes have to be waited for, so that a request that comes whole costs no clock
// read. The steady clock: a clock set by the time client must neither cut a
// request short nor stretch the limit.
class RequestTime {
public:
    explicit RequestTime(int limitMs) : limitMs_(limitMs) {}
    /// The wait left in ms for poll: -1 without limit, 0 when the time is up.
    int left()
    {
        if (limitMs_ <= 0)
            return -1;
        const Clock::time_point now = Clock::now();
        if (!started_) {
            started_ = true;
            deadline_ = now + std::chrono::milliseconds(limitMs_);
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count();
        passed_ = ms <= 0;
        return passed_ ? 0 : static_cast<int>(ms);
    }
    bool passed() const { return passed_; }
    int limitMs() const { return limitMs_; }

private:
    int limitMs_;
    bool started_ = false;
    bool passed_ = false;
    Clock::time_point deadline_{};
};

// Takes what has arrived of n bytes without waiting: the count, 0 when nothing has,
// -1 at the end of input or on an error.
ssize_t takeArrived(int fd, uint8_t* p, size_t n)
{
    for (;;) {
        ssize_t got = recv(fd, p, n, MSG_DONTWAIT);
        if (got < 0 && errno == ENOTSOCK) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 0) == 0)
                return 0;
            got = read(fd, p, n);
        }
        if (got > 0)
            return got;
        if (got == 0)
            return -1;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

// Reads exactly n bytes within the request's time; false at the end of input, on
// an error or when the time is up.
bool readExactly(int fd, uint8_t* p, size_t n, RequestTime& time)
{
    while (n > 0) {
        const ssize_t got = takeArrived(fd, p, n);
        if (got < 0)
            return false;
        if (got > 0) {
            p += got;
            n -= static_cast<size_t>(got);
            continue;
        }
        const int wait = time.left();
        if (wait == 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, wait) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

// The whole frame in one write. A peer that has gone must not raise SIGPIPE in the
// gateway, so a socket is written with send. timedOut: the peer did not take it
// within the socket's send limit.
bool writeFrame(int fd, const uint8_t* p, size_t n, bool& timedOut)
{
    for (;;) {
        ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == ENOTSOCK)
            put = write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        timedOut = put >= 0 ? static_cast<size_t>(put) < n : (errno == EAGAIN || errno == EWOULDBLOCK);
        return put >= 0 && static_cast<size_t>(put) == n;
    }
}

void dump(const Connection& c, const char* prefix, const uint8_t* frame, size_t length)
{
    if (c.debug)
        tdebug(6, "%s", intercom::dumpFrame(prefix, frame, length).c_str());
}

// One request per turn, until the peer goes, sends a wrong marker, leaves a request
// incomplete or a reply untaken for the request limit, sends none for the idle limit
// or gives way to a new connection at the cap. No reply is sent for the request
// that ends the connection.
void serve(Connection& c)
{
    uint8_t* rx = c.rx.get();
    uint8_t* tx = c.tx.get();
    auto& connections = app::intercom::connections;
    for (;;) {
        const int idleLimitMs = app::intercom::idleLimitMs.load();
        const int ready = connections.awaitRequest(c.place, idleLimitMs);
        if (ready == 0)
            connections.logSlow(c.name, "no request within", idleLimitMs);
        if (ready <= 0)
            return;
        RequestTime time(app::intercom::requestLimitMs.load());
        const bool whole = readExactly(c.fd, rx, intercom::markerBytes, time) && intercom::isFrameMarker(rx) &&
                           readExactly(c.fd, rx, intercom::lengthBytes, time) &&
                           readExactly(c.fd, rx + intercom::lengthBytes, intercom::bodyLength(rx), time);
        if (!whole) {
            if (time.passed())
                connections.logSlow(c.name, "no whole request within", time.limitMs());
            return;
        }
        const size_t length = intercom::bodyLength(rx);
        const uint8_t* body = rx + intercom::lengthBytes;
        dump(c, "RX: ", rx, intercom::lengthBytes + length);

        const size_t reply = intercom::handleRequest(body, length, tx, intercom::bufferSize, c.cursor);
        bool timedOut = false;
        if (reply == 0)
            return;
        if (!writeFrame(c.fd, tx, reply, timedOut)) {
            if (timedOut)
                connections.logSlow(c.name, "reply not taken within", time.limitMs());
            return;
        }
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
        // A peer that takes no reply must not hold the connection: a reply not taken
        // within the request limit is a short write, which ends it.
        SockLib::limitSendTime(c.fd, app::intercom::requestLimitMs.load());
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
