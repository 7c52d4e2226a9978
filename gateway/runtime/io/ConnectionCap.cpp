#include "ConnectionCap.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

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
        n += entry(p).state.load(std::memory_order_relaxed) == state;
    return n;
}

ConnectionCap::Place ConnectionCap::longestIdle()
{
    std::array<bool, 2 * maxLimit> passedOver{};
    for (;;) {
        Place oldest = noPlace;
        Clock::rep oldestSince = 0;
        for (Place p = 0; p < places(); ++p) {
            if (passedOver[static_cast<size_t>(p)] || entry(p).state.load(std::memory_order_acquire) != IDLE)
                continue;
            const Clock::rep since = entry(p).idleSince.load(std::memory_order_relaxed);
            if (oldest == noPlace || since < oldestSince) {
                oldest = p;
                oldestSince = since;
            }
        }
        if (oldest == noPlace)
            return noPlace;
        // It may turn busy at any moment: only an idle one gives way.
        State idle = IDLE;
        if (!inputWaiting(entry(oldest).socket) &&
            entry(oldest).state.compare_exchange_strong(idle, GIVEN_WAY, std::memory_order_acq_rel))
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
        if (entry(p).state.load(std::memory_order_relaxed) == FREE)
            free = p;
    // Without a free place too many that gave way are still ending: those threads
    // come first. Turning idle or busy leaves the count of those served as it is.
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
        ::shutdown(entry(giving).socket, SHUT_RDWR);
        admission = MADE_ROOM;
    }
    Entry& e = entry(free);
    e.socket = socket;
    e.idleSince.store(0, std::memory_order_relaxed);
    e.state.store(BUSY, std::memory_order_release);
    return free;
}

int ConnectionCap::awaitRequest(Place place, int timeoutMs)
{
    Entry& e = entry(place);
    const Clock::time_point now = Clock::now();
    e.idleSince.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    State busy = BUSY;
    if (!e.state.compare_exchange_strong(busy, IDLE, std::memory_order_release, std::memory_order_relaxed))
        return -1;
    // A signal does not cut the wait short; the deadline is kept across it.
    const Clock::time_point deadline = now + std::chrono::milliseconds(timeoutMs);
    pollfd ready{e.socket, POLLIN, 0};
    int wait = timeoutMs > 0 ? timeoutMs : -1;
    int polled;
    while ((polled = poll(&ready, 1, wait)) < 0 && errno == EINTR) {
        if (timeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left <= 0 ? 0 : static_cast<int>(left);
        }
    }
    State idle = IDLE;
    if (!e.state.compare_exchange_strong(idle, BUSY, std::memory_order_acquire, std::memory_order_relaxed))
        return -1;
    return polled;
}

void ConnectionCap::leave(Place place)
{
    if (place == noPlace)
        return;
    // After the lock, a connection that gave way is shut down already.
    std::lock_guard lock(mutex_);
    Entry& e = entry(place);
    if (e.state.load(std::memory_order_relaxed) != GIVEN_WAY)
        e.state.store(LEFT, std::memory_order_relaxed);
    e.socket = -1;
}

void ConnectionCap::release(Place place)
{
    if (place == noPlace)
        return;
    std::lock_guard lock(mutex_);
    Entry& e = entry(place);
    e.socket = -1;
    e.state.store(FREE, std::memory_order_relaxed);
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
