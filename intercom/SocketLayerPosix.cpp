// The socket layer on BSD sockets (Linux and other POSIX systems).

#include "SocketLayer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace sockets {

namespace {

thread_local int tLastError = 0;

// errno as the Windows Sockets number of the same condition. An error without a
// Windows Sockets counterpart keeps its system number, below 10000.
int toWsa(int error)
{
    switch (error) {
    case 0:
        return 0;
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAENOTSOCK;  // what Windows says of a closed or invalid socket
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:  // a send after the peer reset the connection
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        return error;
    }
}

int fail()
{
    tLastError = toWsa(errno);
    return -1;
}

// The resolver's result as the Windows resolver numbers it.
int resolverError(int result)
{
    switch (result) {
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_BADFLAGS:
        return WSAEINVAL;
    case EAI_FAIL:
        return WSANO_RECOVERY;
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_MEMORY:
        return WSA_NOT_ENOUGH_MEMORY;
    case EAI_SERVICE:
        return WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE:
        return WSAESOCKTNOSUPPORT;
    case EAI_SYSTEM:
        return toWsa(errno);
    default:  // EAI_NONAME and the resolver's other "no such host" answers
        return WSAHOST_NOT_FOUND;
    }
}

// poll takes a signed millisecond count: longer waits are cut to about 24 days.
int pollTime(uint32_t ms)
{
    return ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

int waitFor(Socket socket, short events, uint32_t ms)
{
    pollfd entry{socket, events, 0};
    int n = ::poll(&entry, 1, pollTime(ms));
    if (n < 0)
        return fail();
    if (n == 0) {
        tLastError = 0;
        return 0;
    }
    return 1;
}

}  // namespace

bool startup()
{
    return true;
}

void cleanup() {}

int lastError()
{
    return tLastError;
}

int resolve(const std::string& host, const std::string& service, std::vector<Address>& out)
{
    out.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (result != 0)
        return resolverError(result);
    for (const addrinfo* p = list; p != nullptr; p = p->ai_next) {
        Address a;
        a.family = p->ai_family;
        a.type = p->ai_socktype;
        a.protocol = p->ai_protocol;
        const auto* bytes = reinterpret_cast<const uint8_t*>(p->ai_addr);
        a.address.assign(bytes, bytes + p->ai_addrlen);
        out.push_back(std::move(a));
    }
    ::freeaddrinfo(list);
    return 0;
}

Socket open(const Address& address)
{
    // Close-on-exec: the programs run nothing, and nothing they start may hold the
    // connection.
    Socket s = ::socket(address.family, address.type | SOCK_CLOEXEC, address.protocol);
    if (s < 0) {
        fail();
        return invalidSocket;
    }
    return s;
}

int connect(Socket socket, const Address& address)
{
    if (::connect(socket, reinterpret_cast<const sockaddr*>(address.address.data()),
                  static_cast<socklen_t>(address.address.size())) != 0)
        return fail();
    return 0;
}

int waitConnected(Socket socket, uint32_t ms)
{
    int ready = waitFor(socket, POLLOUT, ms);
    if (ready <= 0)
        return ready;
    // A refused or failed connection also shows as writable: its own error says.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return fail();
    if (error != 0) {
        tLastError = toWsa(error);
        return -1;
    }
    return 1;
}

int setBlocking(Socket socket, bool blocking)
{
    int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0)
        return fail();
    int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    if (wanted != flags && ::fcntl(socket, F_SETFL, wanted) != 0)
        return fail();
    return 0;
}

int waitReadable(Socket socket, uint32_t ms)
{
    return waitFor(socket, POLLIN, ms);
}

int waitWritable(Socket socket, uint32_t ms)
{
    return waitFor(socket, POLLOUT, ms);
}

int send(Socket socket, const uint8_t* data, int length)
{
    ssize_t n = ::send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return n < 0 ? fail() : static_cast<int>(n);
}

int recv(Socket socket, uint8_t* data, int length)
{
    ssize_t n = ::recv(socket, data, static_cast<size_t>(length), 0);
    return n < 0 ? fail() : static_cast<int>(n);
}

void close(Socket socket)
{
    ::close(socket);
}

int setOption(Socket socket, Option option, int value)
{
    int level = SOL_SOCKET;
    int name = 0;
    switch (option) {
    case Option::NO_DELAY:
        level = IPPROTO_TCP;
        name = TCP_NODELAY;
        break;
    case Option::SEND_BUFFER:
        name = SO_SNDBUF;
        break;
    case Option::RECEIVE_BUFFER:
        name = SO_RCVBUF;
        break;
    case Option::KEEP_ALIVE:
        name = SO_KEEPALIVE;
        break;
    }
    if (::setsockopt(socket, level, name, &value, sizeof value) != 0)
        return fail();
    return 0;
}

uint32_t tickCount()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool localTime(std::time_t seconds, std::tm& out)
{
    return ::localtime_r(&seconds, &out) != nullptr;
}

}  // namespace sockets
