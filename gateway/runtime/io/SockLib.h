#pragma once
// A socket's peer address and whether it lies outside the local subnet of an
// interface; how long a write to a socket may wait for its peer; how soon a peer
// that has gone without a word is found.

#include <netinet/in.h>

#include <array>
#include <cstdint>

class SockLib {
public:
    struct netInfo {
        char name[8] = {};        // interface name, up to 7 characters
        int maskOctets = 0;       // leading netmask octets that are 255
        in_addr address{};
        in_addr netmask{};
        uint8_t addressOctets[4] = {};
        uint8_t netmaskOctets[4] = {};
    };

    /// True when the IPv4 peer of fd lies outside the subnet of the interface.
    /// An interface or peer that cannot be read counts as remote.
    static bool isSockIpRemote(int fd, const char* interfaceName);

    /// The peer's address of the socket fd as IPv6, an IPv4 peer in its mapped form
    /// (::ffff:a.b.c.d); all zeros when the socket has no peer.
    static std::array<uint8_t, 16> peerAddress(int fd);

    /// Fills info from an interface address and netmask.
    static void describe(netInfo& info, in_addr address, in_addr netmask);
    /// The subnet test itself: compares the first maskOctets octets.
    static bool isRemote(const netInfo& info, in_addr peer);

    /// A write to the socket fd that waits longer than ms for its peer to take the
    /// data gives up, with what it has written (0: waits for ever). A descriptor that
    /// is not a socket is left as it is.
    static void limitSendTime(int fd, int ms);

    /// TCP keep-alive probes that find a peer gone without a word (switched off, its
    /// cable pulled): the first after idleS seconds of silence, then one every
    /// intervalS; count probes unanswered end the connection. Data the peer has not
    /// acknowledged for as long ends it too. A live peer answers the probes from its
    /// kernel, however long it stays idle.
    struct DeadPeerTimes {
        int idleS = 30;
        int intervalS = 5;
        int count = 4;
    };
    /// Turns the probes on for the TCP socket fd, so that a reader waiting on it
    /// sees an error once its peer is found gone.
    static void findDeadPeers(int fd);
    /// The times findDeadPeers gives sockets from now on. Tests shorten them.
    static void setDeadPeerTimes(DeadPeerTimes times);
};
