#pragma once
// HART frames checked by a real peer: tshark's HART-IP dissector decodes the HART
// frame that a HART-IP pass-through message carries (commands 0 to 3, 12, 13, 48
// and more). Frames (delimiter to checksum, no preambles) are written as HART-IP
// messages in UDP datagrams to port 5094 on loopback, into a capture file that
// tshark reads.

#include <string>
#include <vector>

namespace testsupport {

/// Writes the frames into a capture file, one HART-IP pass-through message each
/// (responses when responses is true, else requests). False when the file cannot
/// be written.
bool writeHartIpCapture(const std::string& path, const std::vector<std::string>& frames, bool responses);

/// Runs tshark on a capture: for every HART-IP packet, the values of the fields
/// asked for (empty where a packet has none). Fails the test when tshark cannot run.
std::vector<std::vector<std::string>> tsharkFields(const std::string& capture, const std::vector<std::string>& fields);

}  // namespace testsupport
