#include "PrivateNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

constexpr const char* kPeerInterface = "lo:pc";

sockaddr_in ipv4(const char* address, uint16_t port = 0)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address, &sa.sin_addr);
    return sa;
}

// An ioctl on an interface of this network; an empty text when it went through.
std::string interfaceCall(unsigned long request, const char* name, const sockaddr_in* address, short flagsOn,
                          short flagsOff)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("socket: ") + std::strerror(errno);
    ifreq r{};
    std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
    int rc = 0;
    if (address) {
        std::memcpy(&r.ifr_addr, address, sizeof *address);
    } else {
        rc = ioctl(fd, SIOCGIFFLAGS, &r);
        r.ifr_flags = static_cast<short>((r.ifr_flags | flagsOn) & ~flagsOff);
    }
    if (rc == 0)
        rc = ioctl(fd, request, &r);
    const int error = errno;
    close(fd);
    return rc == 0 ? std::string() : std::string(name) + ": " + std::strerror(error);
}

std::string addAddress(const char* name, const char* address, const char* netmask)
{
    const sockaddr_in a = ipv4(address);
    const sockaddr_in m = ipv4(netmask);
    std::string error = interfaceCall(SIOCSIFADDR, name, &a, 0, 0);
    if (error.empty())
        error = interfaceCall(SIOCSIFNETMASK, name, &m, 0, 0);
    return error;
}

}  // namespace

PrivateNetwork::PrivateNetwork()
{
    ownNetwork_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (ownNetwork_ < 0) {
        error_ = std::string("no network namespace to go back to: ") + std::strerror(errno);
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        error_ = std::string("no network namespace of its own: ") + std::strerror(errno);
        close(ownNetwork_);
        ownNetwork_ = -1;
        return;
    }
    error_ = interfaceCall(SIOCSIFFLAGS, "lo", nullptr, IFF_UP, 0);
    if (error_.empty())
        error_ = addAddress(localInterface, localAddress, "255.255.255.128");
    if (error_.empty())
        error_ = addAddress(kPeerInterface, peerAddress, "255.255.255.255");
}

PrivateNetwork::~PrivateNetwork()
{
    if (ownNetwork_ >= 0) {
        setns(ownNetwork_, CLONE_NEWNET);
        close(ownNetwork_);
    }
}

PrivateNetwork::Connection PrivateNetwork::connect(const char* from)
{
    Connection c;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = ipv4(localAddress);
    socklen_t length = sizeof local;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0 || listen(listener, 1) != 0) {
        if (listener >= 0)
            close(listener);
        return c;
    }
    c.peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in peer = ipv4(from);
    if (c.peer >= 0 && bind(c.peer, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
        ::connect(c.peer, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0)
        c.local = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (c.local < 0 && c.peer >= 0) {
        close(c.peer);
        c.peer = -1;
    }
    return c;
}

bool PrivateNetwork::vanish()
{
    return interfaceCall(SIOCSIFFLAGS, kPeerInterface, nullptr, 0, IFF_UP).empty();
}

}  // namespace testsupport
