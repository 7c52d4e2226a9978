#pragma once
// A network of the calling thread's own, in which a TCP peer can vanish without a
// word: a network namespace with loopback up, the local address 10.77.0.1/25 on
// the interface "lo:gw" and the peer's address 10.77.0.200 beside it. When the peer
// vanishes its address is taken away and nothing leads to it any more: nothing
// sent to it arrives and nothing answers, as when a PC is switched off or its cable
// pulled, and no FIN or RST is ever seen.
//
// On loopback the whole network of an address is local: the /25 leaves the peer's
// address out of it, while a subnet test of whole octets (the modem tunnel's) still
// finds the peer in the local subnet.
//
// The threads the calling thread starts while it lives (the apps under test) are in
// it too; the calling thread goes back to its own network at the end. Making the
// namespace needs root: ready() says whether it was made, and why not.

#include <string>

namespace testsupport {

class PrivateNetwork {
public:
    static constexpr const char* localInterface = "lo:gw";
    static constexpr const char* localAddress = "10.77.0.1";
    static constexpr const char* peerAddress = "10.77.0.200";

    PrivateNetwork();
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    bool ready() const { return error_.empty(); }
    /// Why the network could not be made.
    const std::string& error() const { return error_; }

    /// A TCP connection from the address from (the peer's) to the local address:
    /// the peer's end and the local end (as the inet daemon accepts it), or -1 for
    /// both.
    struct Connection {
        int peer = -1;
        int local = -1;
    };
    Connection connect(const char* from = peerAddress);
    /// The peer vanishes: its address is taken away.
    bool vanish();

private:
    int ownNetwork_ = -1;
    std::string error_;
};

}  // namespace testsupport
