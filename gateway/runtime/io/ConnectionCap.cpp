#include "ConnectionCap.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

#include "ClassSyslog.h"

namespace {

// Whether a byte of a request has reached the socket but not the connection's app:
// a connection that is about to be busy does not give way. A socket that cannot be
// asked is not taken for idle either.
bool inputWaiting(int socket)
{
    int count = 0;
    return ioctl(socket, FIONREAD, &count) != 0 || count > 0;
}

}  // namespace

int ConnectionCap::count(State state) const
{
    int n = 0;
    for (Place p = 0; p < places(); ++p)
        n += entry(p).state == state;
    return n;
}

ConnectionCap::Place ConnectionCap::longestIdle() const
{
    std::array<bool, 2 * maxLimit> passedOver{};
    for (;;) {
        Place oldest = noPlace;
        for (Place p = 0; p < places(); ++p)
            if (entry(p).state == IDLE && !passedOver[static_cast<size_t>(p)] &&
                (oldest == noPlace || entry(p).idleSince < entry(oldest).idleSince))
                oldest = p;
        if (oldest == noPlace || !inputWaiting(entry(oldest).socket))
            return oldest;
        passedOver[static_cast<size_t>(oldest)] = true;
    }
}

ConnectionCap::Place ConnectionCap::admit(int socket, const std::string& appName, Admission* outcome)
{
    Admission admission = ADMITTED;
    const Place place = take(socket, admission);
    if (admission == REFUSED)
        tdebug(4, "%s: %s: %d %s", appName.c_str(), words_.refused, limit_, words_.full);
    else if (admission == MADE_ROOM)
        tdebug(5, "%s: %s: %d %s", appName.c_str(), words_.gaveWay, limit_, words_.full);
    if (outcome)
        *outcome = admission;
    return place;
}

ConnectionCap::Place ConnectionCap::take(int socket, Admission& admission)
{
    std::lock_guard lock(mutex_);
    Place free = noPlace;
    for (Place p = 0; p < places() && free == noPlace; ++p)
        if (entry(p).state == FREE)
            free = p;
    // Without a free place too many that gave way are still ending: those threads
    // come first.
    if (free == noPlace) {
        admission = REFUSED;
        return noPlace;
    }
    if (count(BUSY) + count(IDLE) + count(LEFT) >= limit_) {
        const Place giving = longestIdle();
        if (giving == noPlace) {
            admission = REFUSED;
            return noPlace;
        }
        Entry& e = entry(giving);
        ::shutdown(e.socket, SHUT_RDWR);
        e.state = GIVEN_WAY;
        e.socket = -1;
        admission = MADE_ROOM;
    }
    entry(free) = Entry{BUSY, socket, {}};
    return free;
}

int ConnectionCap::awaitRequest(Place place, int timeoutMs)
{
    int socket;
    {
        std::lock_guard lock(mutex_);
        Entry& e = entry(place);
        if (e.state == GIVEN_WAY)
            return -1;
        e.state = IDLE;
        e.idleSince = Clock::now();
        socket = e.socket;
    }
    // A signal does not cut the wait short; the deadline is kept across it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd ready{socket, POLLIN, 0};
    int polled;
    for (;;) {
        int wait = -1;
        if (timeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
        }
        polled = poll(&ready, 1, wait);
        if (polled >= 0 || errno != EINTR)
            break;
    }
    std::lock_guard lock(mutex_);
    Entry& e = entry(place);
    if (e.state == GIVEN_WAY)
        return -1;
    e.state = BUSY;
    return polled;
}

void ConnectionCap::leave(Place place)
{
    if (place == noPlace)
        return;
    std::lock_guard lock(mutex_);
    Entry& e = entry(place);
    if (e.state != GIVEN_WAY)
        e.state = LEFT;
    e.socket = -1;
}

void ConnectionCap::release(Place place)
{
    if (place == noPlace)
        return;
    std::lock_guard lock(mutex_);
    entry(place) = Entry{};
}

int ConnectionCap::taken() const
{
    std::lock_guard lock(mutex_);
    return places() - count(FREE);
}

int ConnectionCap::idle() const
{
    std::lock_guard lock(mutex_);
    return count(IDLE);
}
