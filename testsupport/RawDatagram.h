#pragma once
// A UDP datagram with a source of the sender's choosing, sent through a raw socket
// as any host of a network can send one: from port 0, to which no reply can be
// sent, or from an address nothing routes back to. IPv4; the UDP check sum is left
// out (0), as IPv4 allows. Needs the right to raw sockets (root).

#include <cstdint>
#include <string>

namespace testsupport {

/// Sends payload from from:fromPort to to:toPort (dotted addresses); an empty text
/// when it went, else why not.
std::string sendRawUdp(const char* from, uint16_t fromPort, const char* to, uint16_t toPort,
                       const std::string& payload);

}  // namespace testsupport
