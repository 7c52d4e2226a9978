#include "TunnelPaths.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> serialPath{-1};
std::atomic<int> socketPath{-1};
std::mutex socketMutex;

// Whether the peer of a connected socket has hung up (or the connection failed).
bool peerGone(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

int modemrxGetSerialPath()
{
    return serialPath.load();
}

int modemrxGetSocketPath()
{
    return socketPath.load();
}

void modemrxSetSerialPath(int fd)
{
    serialPath.store(fd);
}

void modemrxSetSocketPath(int fd)
{
    std::lock_guard lock(socketMutex);
    socketPath.store(fd);
}

bool modemrxTakeSocketPath(int fd, int waitMs)
{
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        {
            // The holder lets go (sets -1) before it closes its descriptor: under the
            // lock the number still names the holder's connection.
            std::lock_guard lock(socketMutex);
            const int held = socketPath.load();
            if (held < 0) {
                socketPath.store(fd);
                return true;
            }
            if (!peerGone(held) || Clock::now() >= until)
                return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int tunnelWriteSocket(const unsigned char* bytes, size_t n)
{
    std::lock_guard lock(socketMutex);
    const int fd = socketPath.load();
    if (fd < 0)
        return 0;
    // The PC socket is non-blocking: a PC that does not read loses bytes instead of
    // stopping the loop.
    return ::write(fd, bytes, n) == static_cast<ssize_t>(n) ? 1 : -1;
}
