#pragma once
// The one place where the tag client and the tag console programs touch the
// platform: Windows Sockets on Windows, BSD sockets here. Everything above this
// layer is plain C++.
//
// The contract follows Windows Sockets, so that a Windows build only needs its own
// implementation file:
// - A failed call leaves its error in the calling thread's last error (lastError),
//   always as a Windows Sockets number: the programs print these numbers, and a
//   refused connection is 10061 on every platform. A wait that ends by its time-out
//   sets the last error to 0.
// - The resolver's result is the Windows resolver's number (11001 for an unknown
//   host name).
// - Durations come from a 32-bit millisecond tick count that wraps after 49.7
//   days; differences of two ticks taken as unsigned numbers stay right across the
//   wrap.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
// Windows Sockets error numbers used by the client (the Windows header's names).
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSATYPE_NOT_FOUND = 10109;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSA_NOT_ENOUGH_MEMORY = 8;
#endif

namespace sockets {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket invalidSocket = INVALID_SOCKET;
#else
using Socket = int;
inline constexpr Socket invalidSocket = -1;
#endif

/// Starts the socket library (Windows Sockets 2.2); false when it cannot be
/// started. Every successful startup is matched by one cleanup.
bool startup();
void cleanup();

/// The calling thread's last error, a Windows Sockets number.
int lastError();

/// One address of a resolved host, as the resolver gave it.
struct Address {
    int family = 0;
    int type = 0;
    int protocol = 0;
    std::vector<uint8_t> address;  // the socket address, its length bytes
};
/// Resolves host and service (a port as decimal text) for a TCP stream socket of
/// any address family: 0 and the addresses in the resolver's order, or the
/// resolver's error number.
int resolve(const std::string& host, const std::string& service, std::vector<Address>& out);

/// A socket for the address's family, type and protocol; invalidSocket on failure.
Socket open(const Address& address);
/// Connects; 0, or -1 with the error (a non-blocking socket gives WSAEWOULDBLOCK or
/// WSAEINPROGRESS while the connection is under way).
int connect(Socket socket, const Address& address);
/// Waits up to ms for a connection under way: 1 connected, 0 time-out, -1 failed
/// (the connection's own error, for example WSAECONNREFUSED).
int waitConnected(Socket socket, uint32_t ms);
/// Blocking or non-blocking mode (FIONBIO); 0, or -1 with the error.
int setBlocking(Socket socket, bool blocking);
/// Waits up to ms until the socket is readable (or writable): 1 ready, 0 time-out,
/// -1 with the error (WSAEINTR when a signal interrupted the wait).
int waitReadable(Socket socket, uint32_t ms);
int waitWritable(Socket socket, uint32_t ms);
/// At most length bytes; the bytes moved, 0 when the peer closed (recv), or -1 with
/// the error. A send to a peer that has gone fails with an error; it never raises a
/// signal.
int send(Socket socket, const uint8_t* data, int length);
int recv(Socket socket, uint8_t* data, int length);
void close(Socket socket);

enum class Option { NO_DELAY, SEND_BUFFER, RECEIVE_BUFFER, KEEP_ALIVE };
/// Sets TCP_NODELAY, SO_SNDBUF, SO_RCVBUF or SO_KEEPALIVE; 0, or -1 with the error.
int setOption(Socket socket, Option option, int value);

/// The system's millisecond tick count.
uint32_t tickCount();
/// Suspends the calling thread for ms milliseconds.
void sleep(uint32_t ms);
/// The local time of seconds since 1970; false when it has none.
bool localTime(std::time_t seconds, std::tm& out);

}  // namespace sockets
