#include "ConnectionCap.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ClassSyslog.h"
#include "SockLib.h"

namespace {

// Whether a byte of a request has reached the socket but not the connection's app:
// a connection that is about to be busy does not give way as an idle one. A socket
// that cannot be asked is not taken for idle either.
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

bool ConnectionCap::served(Place place) const
{
    const State state = entry(place).state.load(std::memory_order_relaxed);
    return state == BUSY || state == IDLE || state == LEFT;
}

ConnectionCap::Place ConnectionCap::oldest(std::array<bool, 2 * maxLimit>& candidates, bool idleOnly, bool& busy)
{
    for (;;) {
        Place found = noPlace;
        State foundState = FREE;
        Clock::rep foundSince = 0;
        for (Place p = 0; p < places(); ++p) {
            if (!candidates[static_cast<size_t>(p)])
                continue;
            const State state = entry(p).state.load(std::memory_order_acquire);
            if (state != IDLE && (idleOnly || state != BUSY))
                continue;
            const Clock::rep since = entry(p).idleSince.load(std::memory_order_relaxed);
            if (found == noPlace || since < foundSince) {
                found = p;
                foundState = state;
                foundSince = since;
            }
        }
        if (found == noPlace)
            return noPlace;
        // It may turn idle or busy at any moment: it gives way only as it was found.
        State expected = foundState;
        if (!(idleOnly && inputWaiting(entry(found).socket)) &&
            entry(found).state.compare_exchange_strong(expected, GIVEN_WAY, std::memory_order_acq_rel)) {
            busy = foundState == BUSY;
            return found;
        }
        candidates[static_cast<size_t>(found)] = false;
    }
}

ConnectionCap::Place ConnectionCap::givingWay(const Address& address, bool& busy)
{
    // The places each address holds, the new connection counted with its own: the
    // connections served, in order of their addresses, counted run by run.
    std::array<Place, 2 * maxLimit> byAddress{};
    size_t n = 0;
    for (Place p = 0; p < places(); ++p)
        if (served(p))
            byAddress[n++] = p;
    std::sort(byAddress.begin(), byAddress.begin() + static_cast<std::ptrdiff_t>(n),
              [this](Place a, Place b) { return entry(a).address < entry(b).address; });
    std::array<int, 2 * maxLimit> holds{};
    int newcomer = 1;
    int top = 1;
    for (size_t first = 0, end = 0; first < n; first = end) {
        const Address& runAddress = entry(byAddress[first]).address;
        while (end < n && entry(byAddress[end]).address == runAddress)
            ++end;
        int held = static_cast<int>(end - first);
        if (runAddress == address)
            newcomer = ++held;
        for (size_t i = first; i < end; ++i)
            holds[static_cast<size_t>(byAddress[i])] = held;
        top = std::max(top, held);
    }

    std::array<bool, 2 * maxLimit> candidates{};
    for (size_t i = 0; i < n; ++i)
        candidates[static_cast<size_t>(byAddress[i])] = holds[static_cast<size_t>(byAddress[i])] == top;
    std::array<bool, 2 * maxLimit> idleCandidates = candidates;
    const Place idle = oldest(idleCandidates, true, busy);
    if (idle != noPlace || newcomer == top)
        return idle;
    return oldest(candidates, false, busy);
}

ConnectionCap::Place ConnectionCap::admit(int socket, const std::string& appName, Admission* outcome)
{
    Admission admission = ADMITTED;
    const Place place = take(socket, SockLib::peerAddress(socket), admission);
    if (admission == REFUSED)
        tdebug(4, "%s: %s: %d %s", appName.c_str(), words_.refused, limit_, words_.full);
    else if (admission != ADMITTED)
        tdebug(5, "%s: %s: %d %s", appName.c_str(),
               admission == BUSY_GAVE_WAY ? words_.busyGaveWay : words_.idleGaveWay, limit_, words_.full);
    if (outcome)
        *outcome = admission;
    return place;
}

ConnectionCap::Place ConnectionCap::take(int socket, const Address& address, Admission& admission)
{
    const Clock::rep now = Clock::now().time_since_epoch().count();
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
        bool busy = false;
        const Place giving = givingWay(address, busy);
        if (giving == noPlace) {
            admission = REFUSED;
            return noPlace;
        }
        ::shutdown(entry(giving).socket, SHUT_RDWR);
        admission = busy ? BUSY_GAVE_WAY : IDLE_GAVE_WAY;
    }
    Entry& e = entry(free);
    e.socket = socket;
    e.address = address;
    e.idleSince.store(now, std::memory_order_relaxed);
    e.state.store(BUSY, std::memory_order_release);
    return free;
}

int ConnectionCap::waitIdle(Place place, short events, int timeoutMs)
{
    Entry& e = entry(place);
    const Clock::time_point now = Clock::now();
    e.idleSince.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    State busy = BUSY;
    if (!e.state.compare_exchange_strong(busy, IDLE, std::memory_order_release, std::memory_order_relaxed))
        return -1;
    // A signal does not cut the wait short; the deadline is kept across it.
    const Clock::time_point deadline = now + std::chrono::milliseconds(timeoutMs);
    pollfd ready{e.socket, events, 0};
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

int ConnectionCap::awaitRequest(Place place, int timeoutMs)
{
    return waitIdle(place, POLLIN, timeoutMs);
}

int ConnectionCap::pause(Place place, int pauseMs)
{
    if (pauseMs <= 0)
        return 0;
    // Only the end of input ends the pause early: the shutdown of a connection that
    // gives way ends its input too.
    return waitIdle(place, POLLRDHUP, pauseMs) == 0 ? 0 : -1;
}

void ConnectionCap::logSlow(const std::string& appName, const char* why, int limitMs) const
{
    tdebug(5, "%s: %s: %s %d ms", appName.c_str(), words_.slow, why, limitMs);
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
