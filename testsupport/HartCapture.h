#pragma once
// HART frames and HART-IP messages checked by a real peer: tshark's HART-IP
// dissector decodes the messages and the HART frame that a pass-through message
// carries (commands 0 to 3, 12, 13, 48 and more). Frames (delimiter to checksum, no
// preambles) or whole messages are written in UDP datagrams to or from port 5094
// on loopback, into a capture file that tshark reads.

#include <string>
#include <vector>

namespace testsupport {

/// Writes the frames into a capture file, one HART-IP pass-through message each
/// (responses when responses is true, else requests). False when the file cannot
/// be written.
bool writeHartIpCapture(const std::string& path, const std::vector<std::string>& frames, bool responses);

/// One HART-IP message as it travelled between a client and the server.
struct HartIpPacket {
    std::string message;  // header and body, as sent
    bool fromServer = false;
};
/// Writes the messages into a capture file, one UDP datagram each between a client
/// port and the server's port 5094. False when the file cannot be written.
bool writeHartIpMessages(const std::string& path, const std::vector<HartIpPacket>& packets);

/// Runs tshark on a capture: for every HART-IP packet, the values of the fields
/// asked for (empty where a packet has none). Fails the test when tshark cannot run.
std::vector<std::vector<std::string>> tsharkFields(const std::string& capture, const std::vector<std::string>& fields);

}  // namespace testsupport
