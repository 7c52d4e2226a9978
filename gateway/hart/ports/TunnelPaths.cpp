#include "TunnelPaths.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<int> serialPath{-1};
std::atomic<int> socketPath{-1};
std::mutex socketMutex;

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
