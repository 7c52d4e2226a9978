#pragma once
// The PC's COM ports as the stand-ins see them: the directory named by
// KV3_COM_DIR stands for the ports, and an entry named "COM<n>" there is port n
// (a name counts as free when no entry of that name exists).
//
// zkvsp's virtual COM port is such an entry: a link to the pseudo-terminal of a
// socat that tunnels it to a gateway's TCP port. One exists at a time; its state
// file "zkvsp.state" in the same directory holds "NAME=value" lines:
//   COM      the COM name          ADDRESS  the gateway's host or IPv4 address
//   PORT     the TCP port          PID      socat's process id
// Every value is checked again when the file is read.

#include <optional>
#include <string>

namespace standin {

/// "COM1" to "COM255", as Windows names them (no leading zero).
bool validComName(const std::string& name);
/// A host name (letters, digits, "-" and ".", labels not beginning or ending with
/// "-") or a dotted IPv4 address, of at most 253 characters. Nothing that socat's
/// address syntax would read as more than a host (":", ",", "!", blanks...).
bool validAddress(const std::string& address);
/// A decimal TCP port, 1 to 65535.
std::optional<int> parsePort(const std::string& text);

/// The COM directory with a final "/", or nothing (after a message) when
/// KV3_COM_DIR is not set, is no directory or holds a character socat's address
/// syntax gives a meaning.
std::optional<std::string> comDirectory();

struct VirtualComPort {
    std::string com;
    std::string address;
    int port = 0;
    int pid = 0;
};

/// The state file's text, and the state it holds (nothing for a broken file).
std::string formatState(const VirtualComPort& v);
std::optional<VirtualComPort> parseState(const std::string& text);

/// The first line of "zkvsp -g": "<COM> <address>:<port> connected".
std::string describe(const VirtualComPort& v);

inline constexpr const char* stateFileName = "zkvsp.state";

}  // namespace standin
