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

// Whether the peer of a socket polled for POLLRDHUP has gone: the connection reset or
// closed both ways, or its input ended with nothing left for the app to read.
bool peerGone(const pollfd& polled)
{
    if ((polled.revents & (POLLHUP | POLLERR)) != 0)
        return true;
    return (polled.revents & POLLRDHUP) != 0 && !inputWaiting(polled.fd);
}

}  // namespace

int ConnectionCap::count(State wanted) const
{
    int n = 0;
    for (Place p = 0; p < places(); ++p)
        n += state(p) == wanted;
    return n;
}

bool ConnectionCap::served(Place place) const
{
    const State s = state(place);
    return s != FREE && s != GIVEN_WAY;
}

bool ConnectionCap::giveWay(Place place, uint32_t seen)
{
    return entry(place).state.compare_exchange_strong(seen, word(generationOf(seen), GIVEN_WAY),
                                                      std::memory_order_acq_rel);
}

ConnectionCap::Place ConnectionCap::hungUp(Admission& how)
{
    std::array<pollfd, 2 * maxLimit> polled{};
    std::array<Place, 2 * maxLimit> at{};
    nfds_t n = 0;
    for (Place p = 0; p < places(); ++p) {
        const State s = state(p);
        if (s == FREE || s == LEFT || s == GIVEN_WAY)
            continue;
        polled[n] = {entry(p).socket.load(std::memory_order_relaxed), POLLRDHUP, 0};
        at[n++] = p;
    }
    if (n == 0 || poll(polled.data(), n, 0) <= 0)
        return noPlace;
    Place found = noPlace;
    Clock::rep foundSince = 0;
    for (nfds_t i = 0; i < n; ++i) {
        const Clock::rep since = entry(at[i]).idleSince.load(std::memory_order_relaxed);
        if (peerGone(polled[i]) && (found == noPlace || since < foundSince)) {
            found = at[i];
            foundSince = since;
        }
    }
    if (found == noPlace)
        return noPlace;
    // Whatever its app does meanwhile: it turns idle and busy, but leaves only
    // under the lock.
    uint32_t seen = entry(found).state.load(std::memory_order_acquire);
    while (!giveWay(found, seen))
        seen = entry(found).state.load(std::memory_order_acquire);
    how = HUNG_UP_GAVE_WAY;
    return found;
}

ConnectionCap::Place ConnectionCap::oldest(Marks& candidates, bool idleOnly, Admission& how)
{
    for (;;) {
        Place found = noPlace;
        uint32_t foundWord = 0;
        Clock::rep foundSince = 0;
        for (Place p = 0; p < places(); ++p) {
            if (!candidates[static_cast<size_t>(p)])
                continue;
            const uint32_t w = entry(p).state.load(std::memory_order_acquire);
            const State s = stateOf(w);
            if (!idleLike(s) && (idleOnly || (s != BUSY && s != SERVING)))
                continue;
            const Clock::rep since = entry(p).idleSince.load(std::memory_order_relaxed);
            if (found == noPlace || since < foundSince) {
                found = p;
                foundWord = w;
                foundSince = since;
            }
        }
        if (found == noPlace)
            return noPlace;
        // It may turn idle or busy at any moment: it gives way only as it was found.
        const bool aboutToBeBusy = idleOnly && stateOf(foundWord) != PAUSED &&
                                   inputWaiting(entry(found).socket.load(std::memory_order_relaxed));
        if (!aboutToBeBusy && giveWay(found, foundWord)) {
            how = idleLike(stateOf(foundWord)) ? IDLE_GAVE_WAY : BUSY_GAVE_WAY;
            return found;
        }
        candidates[static_cast<size_t>(found)] = false;
    }
}

ConnectionCap::Clock::rep ConnectionCap::rememberedUntil(const Address& address, Clock::rep now) const
{
    if (rememberMs_ <= 0)
        return 0;
    const Clock::rep span =
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(rememberMs_)).count();
    Clock::rep latest = 0;
    for (const Ousted& o : ousted_)
        if (o.at != 0 && o.at > latest && o.address == address)
            latest = o.at;
    return latest != 0 && latest + span > now ? latest + span : 0;
}

void ConnectionCap::remember(const Address& address, Clock::rep now)
{
    if (rememberMs_ <= 0 || address == Address{})
        return;
    ousted_[nextOusted_] = {address, now};
    nextOusted_ = (nextOusted_ + 1) % oustedRoom;
}

ConnectionCap::Place ConnectionCap::givingWay(const Address& address, bool remembered, Clock::rep now,
                                              Admission& how)
{
    if (const Place gone = hungUp(how); gone != noPlace)
        return gone;

    // The places each address holds, the new connection counted with its own: the
    // connections served, in order of their addresses, counted run by run. One that
    // has left, still ending, counts for no address: it would make its address's
    // other connections give way for it.
    std::array<Place, 2 * maxLimit> byAddress{};
    size_t n = 0;
    for (Place p = 0; p < places(); ++p)
        if (served(p) && state(p) != LEFT)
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

    // The connections of the addresses holding the most, recent or not, and the
    // recent ones of the new connection's own address among them.
    const Clock::rep recentSince =
        now - std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(recentMs_)).count();
    Marks lately{};
    Marks notLately{};
    Marks ownLately{};
    for (size_t i = 0; i < n; ++i) {
        const Place p = byAddress[i];
        const auto at = static_cast<size_t>(p);
        if (holds[at] != top)
            continue;
        const Entry& e = entry(p);
        const Clock::rep completed = e.completed.load(std::memory_order_relaxed);
        const bool recent = recentMs_ > 0 && completed != 0 && completed >= recentSince && completed >= e.countsFrom &&
                            state(p) != PAUSED;
        (recent ? lately : notLately)[at] = true;
        ownLately[at] = recent && e.address == address;
    }
    // A remembered address, back at once, takes no place from others holding as
    // many, idle or busy: a flood's connections neither push each other out nor a
    // newcomer not yet asking. Its own idle ones may give way to it.
    if (newcomer == top && remembered) {
        Marks own{};
        for (size_t i = 0; i < n; ++i) {
            const auto at = static_cast<size_t>(byAddress[i]);
            own[at] = notLately[at] && entry(byAddress[i]).address == address;
        }
        if (const Place idle = oldest(own, true, how); idle != noPlace)
            return idle;
        return oldest(ownLately, true, how);
    }
    Marks candidates = notLately;
    if (const Place idle = oldest(candidates, true, how); idle != noPlace)
        return idle;
    if (const Place own = oldest(ownLately, true, how); own != noPlace)
        return own;
    // Where every address holds one place, each busy with a request (or a login)
    // that does not end, an address holding none still gets one: else as few as a
    // hundred addresses would keep every newcomer out for as long as they come back.
    const bool placeless = newcomer == 1;
    if (newcomer == top && !placeless)
        return noPlace;
    candidates = notLately;
    const Place any = oldest(candidates, false, how);
    if (any != noPlace && newcomer == top && progress_ == REQUESTS)
        remember(entry(any).address, now);
    if (any != noPlace || newcomer == top)
        return any;
    return oldest(lately, false, how);
}

ConnectionCap::Place ConnectionCap::admit(int socket, const std::string& appName, Admission* outcome)
{
    Admission admission = ADMITTED;
    const Place place = take(socket, SockLib::peerAddress(socket), admission);
    if (admission == REFUSED) {
        tdebug(4, "%s: %s: %d %s", appName.c_str(), words_.refused, limit_, words_.full);
    } else if (admission != ADMITTED) {
        const char* what = admission == HUNG_UP_GAVE_WAY ? words_.hungUpGaveWay
                           : admission == BUSY_GAVE_WAY  ? words_.busyGaveWay
                                                         : words_.idleGaveWay;
        tdebug(5, "%s: %s: %d %s", appName.c_str(), what, limit_, words_.full);
    }
    if (outcome)
        *outcome = admission;
    return place;
}

ConnectionCap::Place ConnectionCap::take(int socket, const Address& address, Admission& admission)
{
    const Clock::rep now = Clock::now().time_since_epoch().count();
    std::lock_guard lock(mutex_);
    // A free entry, else one of a connection that gave way and is still ending: it
    // keeps no one out, and its app finds the place no longer its own.
    Place free = noPlace;
    for (Place p = 0; p < places() && free == noPlace; ++p)
        if (state(p) == FREE)
            free = p;
    bool overtaking = false;
    for (Place p = 0; p < places() && free == noPlace; ++p)
        if (state(p) == GIVEN_WAY) {
            free = p;
            overtaking = true;
        }
    int servedNow = 0;
    for (Place p = 0; p < places(); ++p)
        servedNow += served(p);
    if (free == noPlace) {
        admission = REFUSED;
        return noPlace;
    }
    const Clock::rep remembered = rememberedUntil(address, now);
    if (servedNow >= limit_) {
        const Place giving = givingWay(address, remembered != 0, now, admission);
        if (giving == noPlace) {
            admission = REFUSED;
            return noPlace;
        }
        // One that gives way ends unserved: remembered here, where its place cannot
        // have been taken over yet.
        if (progress_ == STEPS)
            remember(entry(giving).address, now);
        ::shutdown(entry(giving).socket.load(std::memory_order_relaxed), SHUT_RDWR);
    }
    Entry& e = entry(free);
    uint32_t generation = generationOf(e.state.load(std::memory_order_relaxed));
    if (overtaking) {
        // The new generation before the new socket: an app that finds the new
        // socket finds the place no longer its own.
        generation = (generation + 1) % generations;
        e.state.store(word(generation, FREE), std::memory_order_relaxed);
        ++overtaken_;
    }
    e.socket.store(socket, std::memory_order_release);
    e.address = address;
    e.idleSince.store(now, std::memory_order_relaxed);
    e.completed.store(progress_ == STEPS ? now : 0, std::memory_order_relaxed);
    e.countsFrom = remembered;
    e.state.store(word(generation, OPEN), std::memory_order_release);
    return static_cast<Place>(generation << indexBits | static_cast<uint32_t>(free));
}

int ConnectionCap::waitIdle(Place place, State waiting, short events, int timeoutMs)
{
    Entry& e = entry(place);
    const uint32_t generation = generationOf(place);
    const int socket = e.socket.load(std::memory_order_acquire);
    uint32_t seen = e.state.load(std::memory_order_acquire);
    const State was = stateOf(seen);
    if (generationOf(seen) != generation || (was != OPEN && was != BUSY && was != SERVING))
        return -1;
    const Clock::time_point now = Clock::now();
    e.idleSince.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    if (was == SERVING && progress_ == REQUESTS)
        e.completed.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    if (!e.state.compare_exchange_strong(seen, word(generation, waiting), std::memory_order_release,
                                         std::memory_order_relaxed))
        return -1;
    // A signal does not cut the wait short; the deadline is kept across it.
    const Clock::time_point deadline = now + std::chrono::milliseconds(timeoutMs);
    pollfd ready{socket, events, 0};
    int wait = timeoutMs > 0 ? timeoutMs : -1;
    int polled;
    while ((polled = poll(&ready, 1, wait)) < 0 && errno == EINTR) {
        if (timeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left <= 0 ? 0 : static_cast<int>(left);
        }
    }
    // Only a wait for a request that found input begins one.
    uint32_t waited = word(generation, waiting);
    const State next = polled > 0 && events == POLLIN ? SERVING : BUSY;
    if (!e.state.compare_exchange_strong(waited, word(generation, next), std::memory_order_acquire,
                                         std::memory_order_relaxed))
        return -1;
    return polled;
}

int ConnectionCap::awaitRequest(Place place, int timeoutMs)
{
    return waitIdle(place, IDLE, POLLIN, timeoutMs);
}

int ConnectionCap::pause(Place place, int pauseMs)
{
    if (pauseMs <= 0)
        return 0;
    // Only the end of input ends the pause early: the shutdown of a connection that
    // gives way ends its input too.
    return waitIdle(place, PAUSED, POLLRDHUP, pauseMs) == 0 ? 0 : -1;
}

void ConnectionCap::progressed(Place place)
{
    if (place == noPlace || progress_ != STEPS)
        return;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    std::lock_guard lock(mutex_);
    if (holds(place) && served(place))
        entry(place).completed.store(now, std::memory_order_relaxed);
}

void ConnectionCap::unserved(Place place)
{
    if (place == noPlace || progress_ != STEPS)
        return;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    std::lock_guard lock(mutex_);
    // One that gave way was remembered then.
    if (holds(place) && served(place))
        remember(entry(place).address, now);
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
    if (!holds(place))
        return;
    Entry& e = entry(place);
    if (state(place) != GIVEN_WAY)
        e.state.store(word(generationOf(place), LEFT), std::memory_order_relaxed);
    e.socket.store(-1, std::memory_order_relaxed);
}

void ConnectionCap::release(Place place)
{
    if (place == noPlace)
        return;
    std::lock_guard lock(mutex_);
    if (!holds(place)) {
        --overtaken_;
        return;
    }
    Entry& e = entry(place);
    e.socket.store(-1, std::memory_order_relaxed);
    e.state.store(word(generationOf(place), FREE), std::memory_order_relaxed);
}

int ConnectionCap::taken() const
{
    std::lock_guard lock(mutex_);
    return places() - count(FREE) + overtaken_;
}

int ConnectionCap::idle() const
{
    std::lock_guard lock(mutex_);
    return count(IDLE) + count(PAUSED);
}

int ConnectionCap::serving() const
{
    std::lock_guard lock(mutex_);
    return count(SERVING);
}
