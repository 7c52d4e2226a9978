#include "SockLib.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

// Read by the apps' threads, set by tests.
std::atomic<int> keepIdleS{SockLib::DeadPeerTimes{}.idleS};
std::atomic<int> keepIntervalS{SockLib::DeadPeerTimes{}.intervalS};
std::atomic<int> keepCount{SockLib::DeadPeerTimes{}.count};

// The IPv4 address inside a sockaddr that holds a sockaddr_in (ifreq's fields are
// not aligned for a sockaddr_in on every target).
const void* sinAddr(const sockaddr& sa)
{
    return reinterpret_cast<const char*>(&sa) + offsetof(sockaddr_in, sin_addr);
}

}  // namespace

void SockLib::describe(netInfo& info, in_addr address, in_addr netmask)
{
    info.address = address;
    info.netmask = netmask;
    std::memcpy(info.addressOctets, &address.s_addr, 4);
    std::memcpy(info.netmaskOctets, &netmask.s_addr, 4);
    info.maskOctets = 0;
    while (info.maskOctets < 4 && info.netmaskOctets[info.maskOctets] == 255)
        ++info.maskOctets;
}

bool SockLib::isRemote(const netInfo& info, in_addr peer)
{
    if (info.maskOctets == 0)
        return false;
    uint8_t peerOctets[4];
    std::memcpy(peerOctets, &peer.s_addr, 4);
    return std::memcmp(peerOctets, info.addressOctets, static_cast<size_t>(info.maskOctets)) != 0;
}

bool SockLib::isSockIpRemote(int fd, const char* interfaceName)
{
    netInfo info;
    std::strncpy(info.name, interfaceName, sizeof info.name - 1);

    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true;
    ifreq request{};
    std::strncpy(request.ifr_name, interfaceName, IFNAMSIZ - 1);
    request.ifr_addr.sa_family = AF_INET;
    bool haveAddress = ioctl(probe, SIOCGIFADDR, &request) == 0;
    in_addr address{};
    if (haveAddress)
        std::memcpy(&address, sinAddr(request.ifr_addr), sizeof address);
    bool haveMask = ioctl(probe, SIOCGIFNETMASK, &request) == 0;
    in_addr netmask{};
    if (haveMask)
        std::memcpy(&netmask, sinAddr(request.ifr_netmask), sizeof netmask);
    close(probe);
    if (!haveAddress || !haveMask)
        return true;
    describe(info, address, netmask);

    const std::array<uint8_t, 16> peer = peerAddress(fd);
    in6_addr mapped;
    std::memcpy(&mapped, peer.data(), peer.size());
    if (!IN6_IS_ADDR_V4MAPPED(&mapped))
        return true;
    in_addr peerIpv4;
    std::memcpy(&peerIpv4, peer.data() + 12, sizeof peerIpv4);
    return isRemote(info, peerIpv4);
}

std::array<uint8_t, 16> SockLib::peerAddress(int fd)
{
    std::array<uint8_t, 16> address{};
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return address;
    if (peer.ss_family == AF_INET6) {
        // The inet daemon listens on IPv6, which serves IPv4 peers as mapped addresses.
        std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, address.size());
    } else if (peer.ss_family == AF_INET) {
        address[10] = 0xFF;
        address[11] = 0xFF;
        std::memcpy(address.data() + 12, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, 4);
    }
    return address;
}

void SockLib::limitSendTime(int fd, int ms)
{
    const timeval limit{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void SockLib::findDeadPeers(int fd)
{
    // Other descriptors refuse the TCP options, and are left as they are.
    const int idle = keepIdleS.load();
    const int interval = keepIntervalS.load();
    const int count = keepCount.load();
    // Probes are sent only while nothing waits for an acknowledgement: a peer gone
    // with data on its way is found by the user time-out, as long as the probes.
    const unsigned userTimeoutMs = static_cast<unsigned>(idle + interval * count) * 1000u;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

void SockLib::setDeadPeerTimes(DeadPeerTimes times)
{
    keepIdleS = times.idleS;
    keepIntervalS = times.intervalS;
    keepCount = times.count;
}
