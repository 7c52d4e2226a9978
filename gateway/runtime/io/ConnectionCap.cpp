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

ConnectionCap::ConnectionCap(int limit, Words words)
    : limit_(limit), words_(words), entries_(static_cast<size_t>(2 * limit))
{
}

ConnectionCap::Place ConnectionCap::longestIdle() const
{
    std::vector<bool> passedOver(entries_.size());
    for (;;) {
        Place oldest = noPlace;
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            if (e.state == IDLE && !passedOver[i] &&
                (oldest == noPlace || e.idleSince < entries_[static_cast<size_t>(oldest)].idleSince))
                oldest = static_cast<Place>(i);
        }
        if (oldest == noPlace || !inputWaiting(entries_[static_cast<size_t>(oldest)].socket))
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
    int served = 0;
    Place free = noPlace;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const State state = entries_[i].state;
        if (state == FREE && free == noPlace)
            free = static_cast<Place>(i);
        served += state == BUSY || state == IDLE || state == LEFT;
    }
    // Without a free place too many that gave way are still ending: those threads
    // come first.
    if (free == noPlace) {
        admission = REFUSED;
        return noPlace;
    }
    if (served >= limit_) {
        const Place giving = longestIdle();
        if (giving == noPlace) {
            admission = REFUSED;
            return noPlace;
        }
        Entry& e = entries_[static_cast<size_t>(giving)];
        ::shutdown(e.socket, SHUT_RDWR);
        e.state = GIVEN_WAY;
        e.socket = -1;
        admission = MADE_ROOM;
    }
    entries_[static_cast<size_t>(free)] = Entry{BUSY, socket, {}};
    return free;
}

int ConnectionCap::awaitRequest(Place place, int timeoutMs)
{
    int socket;
    {
        std::lock_guard lock(mutex_);
        Entry& e = entries_[static_cast<size_t>(place)];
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
    Entry& e = entries_[static_cast<size_t>(place)];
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
    Entry& e = entries_[static_cast<size_t>(place)];
    if (e.state != GIVEN_WAY)
        e.state = LEFT;
    e.socket = -1;
}

void ConnectionCap::release(Place place)
{
    if (place == noPlace)
        return;
    std::lock_guard lock(mutex_);
    entries_[static_cast<size_t>(place)] = Entry{};
}

int ConnectionCap::taken() const
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Entry& e : entries_)
        n += e.state != FREE;
    return n;
}

int ConnectionCap::idle() const
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Entry& e : entries_)
        n += e.state == IDLE;
    return n;
}
