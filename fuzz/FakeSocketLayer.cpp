// The tag client's socket layer played by the fuzz input: one connection that
// always opens, whose peer sends the input's bytes (in pieces of at most 1,500
// bytes, as a network hands them over) and then closes; everything sent is taken
// and dropped. No time passes.

#include "FakeSocketLayer.h"

#include <ctime>

#include "SocketLayer.h"

namespace fakesock {

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;
size_t gAt = 0;
int gError = 0;
bool gOpen = false;
constexpr sockets::Socket theSocket = 7;

// As the system answers a call on a socket that is not open.
bool closedSocket(sockets::Socket socket)
{
    if (gOpen && socket == theSocket)
        return false;
    gError = WSAENOTSOCK;
    return true;
}

}  // namespace

void feed(const uint8_t* data, size_t size)
{
    gData = data;
    gSize = size;
    gAt = 0;
    gError = 0;
    gOpen = false;
}

size_t left()
{
    return gSize - gAt;
}

}  // namespace fakesock

namespace sockets {

using namespace fakesock;

bool startup()
{
    return true;
}

void cleanup() {}

int lastError()
{
    return gError;
}

int resolve(const std::string&, const std::string&, std::vector<Address>& out)
{
    out.assign(1, Address{2, 1, 6, std::vector<uint8_t>(16, 0)});
    return 0;
}

Socket open(const Address&)
{
    gOpen = true;
    return theSocket;
}

int connect(Socket, const Address&)
{
    return 0;
}

int waitConnected(Socket, uint32_t)
{
    return 1;
}

int setBlocking(Socket socket, bool)
{
    return closedSocket(socket) ? -1 : 0;
}

int waitReadable(Socket, uint32_t)
{
    return 1;  // readable: data, or the end of the connection
}

int waitWritable(Socket, uint32_t)
{
    return 1;
}

int send(Socket socket, const uint8_t*, int length)
{
    if (closedSocket(socket))
        return -1;
    return length;
}

int recv(Socket socket, uint8_t* data, int length)
{
    if (closedSocket(socket))
        return -1;
    if (length < 0) {
        gError = WSAEINVAL;
        return -1;
    }
    size_t n = left() < static_cast<size_t>(length) ? left() : static_cast<size_t>(length);
    if (n > 1500)
        n = 1500;
    for (size_t i = 0; i < n; ++i)
        data[i] = gData[gAt + i];
    gAt += n;
    return static_cast<int>(n);
}

void close(Socket socket)
{
    if (socket == theSocket)
        gOpen = false;
}

int setOption(Socket, Option, int)
{
    return 0;
}

uint32_t tickCount()
{
    return 0;
}

void sleep(uint32_t) {}

bool localTime(std::time_t seconds, std::tm& out)
{
    return gmtime_r(&seconds, &out) != nullptr;
}

}  // namespace sockets
