#include "Flood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Connections are made one at a time, one each 10 ms at most: faster, they would
// overflow the service's listen backlog, and the connections the backlog drops
// would be made again only a second or more later.
constexpr int maxConnecting = 1;
constexpr auto connectGap = std::chrono::milliseconds(10);
// An eager flood's: half the gateway's listen backlog.
constexpr int eagerConnecting = 64;
// A closed connection is made again after its interval, at most after this.
constexpr int maxReopenMs = 200;
// Whole requests sent to one connection in a turn, in one send, so that one
// connection does not keep the others waiting.
constexpr int requestsPerTurn = 64;

sockaddr_in loopback(const std::string& address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// A socket bound to source; -1 when it cannot be had.
int socketFrom(const std::string& source, int flags)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in local = loopback(source, 0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Peer {
    std::string source;
    int fd = -1;
    bool connecting = false;
    bool blocked = false;  ///< back to back: the connection takes no more now
    size_t position = 0;   ///< of the request, the next byte to send
    Clock::time_point due{};
    int prompts = 0;   ///< prompts seen and not yet answered
    std::string seen;  ///< the output's last bytes, that may begin a prompt
};

}  // namespace

int connectFrom(const std::string& source, uint16_t port)
{
    const int fd = socketFrom(source, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in remote = loopback("127.0.0.1", port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::string> loopbackAddresses(int first, int count)
{
    std::vector<std::string> addresses;
    for (int i = first; i < first + count; ++i)
        addresses.push_back("127.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
    return addresses;
}

Flood::Flood(uint16_t port, const std::vector<std::string>& sources, int connections, const FloodPattern& pattern)
    : thread_([this, port, sources, connections, pattern] { run(port, sources, connections, pattern); })
{
}

Flood::~Flood()
{
    stop_ = true;
    thread_.join();
}

void Flood::run(uint16_t port, std::vector<std::string> sources, int connections, FloodPattern pattern)
{
    const std::string& prompt = pattern.prompt;
    const bool atPrompt = !prompt.empty();
    const bool backToBack = pattern.first == 0 && !atPrompt;
    const std::string& request = pattern.request;
    std::string requests;
    for (int i = 0; i < requestsPerTurn; ++i)
        requests += request;
    const auto interval = std::chrono::milliseconds(pattern.intervalMs);
    const auto reopenPause = std::chrono::milliseconds(pattern.eager ? 0 : std::min(pattern.intervalMs, maxReopenMs));
    const int connectingAtOnce = pattern.eager ? eagerConnecting : maxConnecting;
    const auto gap = pattern.eager ? Clock::duration::zero() : Clock::duration(connectGap);
    std::vector<Peer> peers(static_cast<size_t>(connections));
    for (size_t i = 0; i < peers.size(); ++i)
        peers[i].source = sources[i % sources.size()];

    auto send = [](Peer& peer, const char* bytes, size_t n) {
        const ssize_t sent = ::send(peer.fd, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ssize_t{0};
        return sent;
    };
    auto drop = [this, reopenPause](Peer& peer, Clock::time_point now, bool byService) {
        close(peer.fd);
        peer.fd = -1;
        peer.connecting = false;
        peer.blocked = false;
        peer.position = 0;
        peer.prompts = 0;
        peer.seen.clear();
        peer.due = now + reopenPause;
        if (byService)
            ++closed_;
    };
    // Sends what is due on a connection; false when the service has closed it.
    auto sendDue = [&](Peer& peer, Clock::time_point now) {
        if (atPrompt) {
            if (peer.prompts > 0) {
                const ssize_t sent = send(peer, request.data() + peer.position, request.size() - peer.position);
                if (sent < 0)
                    return false;
                peer.blocked = sent == 0;
                peer.position += static_cast<size_t>(sent);
                if (peer.position == request.size()) {
                    peer.position = 0;
                    --peer.prompts;
                    ++answered_;
                }
            }
            peer.due = peer.prompts > 0 ? now : Clock::time_point::max();
            return true;
        }
        if (backToBack) {
            const ssize_t sent = send(peer, requests.data() + peer.position, requests.size() - peer.position);
            if (sent < 0)
                return false;
            peer.blocked = sent == 0;
            peer.position = (peer.position + static_cast<size_t>(sent)) % request.size();
            peer.due = now + interval;
            return true;
        }
        std::string bytes;
        if (peer.position == 0) {
            bytes = request.substr(0, pattern.first);
            peer.position = bytes.size();
        } else {
            bytes = request.substr(peer.position, 1);
            ++peer.position;
        }
        if (peer.position >= request.size()) {
            peer.position = 0;
            if (pattern.nextWithLast) {
                bytes += request.substr(0, pattern.first);
                peer.position = pattern.first;
            }
        }
        peer.due = now + interval;
        return send(peer, bytes.data(), bytes.size()) >= 0;
    };

    // Reads what the service has sent and counts its prompts; false when it has
    // closed the connection.
    auto readPrompts = [&](Peer& peer, Clock::time_point now) {
        char output[4096];
        const ssize_t n = recv(peer.fd, output, sizeof output, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        if (n < 0)
            return true;
        peer.seen.append(output, static_cast<size_t>(n));
        size_t from = 0;
        for (size_t at; (at = peer.seen.find(prompt, from)) != std::string::npos; from = at + prompt.size())
            ++peer.prompts;
        // Only a prompt's beginning is kept, for the output still to come.
        const size_t keep = std::min(peer.seen.size() - from, prompt.size() - 1);
        peer.seen.erase(0, peer.seen.size() - keep);
        if (peer.prompts > 0)
            peer.due = now;
        return true;
    };

    const sockaddr_in remote = loopback("127.0.0.1", port);
    std::vector<pollfd> ready;
    std::vector<Peer*> polled;
    Clock::time_point nextConnect{};
    // A flood from a real-time thread stands for machines of the network; here it
    // shares the machine's CPUs with the gateway it floods and with other tests.
    // It takes at most half a CPU: busy longer, it pauses as long again.
    int policy = SCHED_OTHER;
    sched_param param{};
    const bool realTime = pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy != SCHED_OTHER &&
                          policy != SCHED_BATCH && policy != SCHED_IDLE;
    auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    auto windowStart = Clock::now();
    auto cpuAtWindowStart = threadCpu();
    auto keepToHalfACpu = [&] {
        if (!realTime)
            return;
        const auto busy = threadCpu() - cpuAtWindowStart;
        const auto passed = Clock::now() - windowStart;
        if (2 * busy > passed)
            std::this_thread::sleep_for(2 * busy - passed);
        if (Clock::now() - windowStart > std::chrono::seconds(1)) {
            windowStart = Clock::now();
            cpuAtWindowStart = threadCpu();
        }
    };
    while (!stop_) {
        keepToHalfACpu();
        Clock::time_point now = Clock::now();
        int connecting = 0;
        for (const Peer& peer : peers)
            connecting += peer.connecting;
        Clock::time_point next = now + std::chrono::milliseconds(50);
        for (Peer& peer : peers) {
            const bool mayConnect = connecting < connectingAtOnce && now >= nextConnect;
            if (peer.fd < 0 && now >= peer.due && mayConnect) {
                nextConnect = now + gap;
                peer.fd = socketFrom(peer.source, SOCK_NONBLOCK);
                if (peer.fd < 0) {
                    peer.due = now + reopenPause;
                } else if (connect(peer.fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 ||
                           errno == EINPROGRESS) {
                    peer.connecting = true;
                    ++connecting;
                } else {
                    drop(peer, now, false);
                }
            } else if (peer.fd >= 0 && !peer.connecting && !peer.blocked && now >= peer.due) {
                if (!sendDue(peer, now))
                    drop(peer, now, true);
            }
            // One waiting for its turn to connect waits for the one connecting.
            if (peer.fd < 0 && connecting < connectingAtOnce)
                next = std::min(next, std::max(peer.due, nextConnect));
            else if (peer.fd >= 0 && !peer.connecting && !peer.blocked)
                next = std::min(next, peer.due);
        }

        ready.clear();
        polled.clear();
        for (Peer& peer : peers) {
            if (peer.fd < 0)
                continue;
            const short out = peer.connecting || peer.blocked ? POLLOUT : 0;
            const short in = atPrompt && !peer.connecting ? POLLIN : 0;
            ready.push_back({peer.fd, static_cast<short>(POLLRDHUP | out | in), 0});
            polled.push_back(&peer);
        }
        // Rounded up: a wait that ends before the next due time would only spin.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        if (poll(ready.data(), ready.size(), static_cast<int>(std::clamp<long long>(wait, 0, 50))) <= 0)
            continue;
        now = Clock::now();
        for (size_t i = 0; i < ready.size(); ++i) {
            Peer& peer = *polled[i];
            const short events = ready[i].revents;
            if (peer.connecting && (events & (POLLOUT | POLLERR | POLLHUP))) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(peer.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0 || (events & (POLLERR | POLLHUP))) {
                    drop(peer, now, false);
                    continue;
                }
                peer.connecting = false;
                peer.position = 0;
                peer.due = now;
                ++made_;
            } else if ((atPrompt && (events & POLLIN) && !readPrompts(peer, now)) ||
                       (events & (POLLRDHUP | POLLERR | POLLHUP))) {
                drop(peer, now, true);
            } else if (peer.blocked && (events & POLLOUT)) {
                peer.blocked = false;
                peer.due = now;
            }
        }
    }
    for (Peer& peer : peers)
        if (peer.fd >= 0)
            close(peer.fd);
}

}  // namespace testsupport
