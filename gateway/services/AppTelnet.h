#pragma once
// The telnet app: the connection app of an inet daemon. It sends the client a fixed
// option negotiation and then runs a command line, by default the remote shell, on
// the same connection.

#include <cstddef>

#include "ServiceNames.h"

namespace app::telnet {

/// IAC WILL SUPPRESS-GO-AHEAD, IAC DONT TERMINAL-TYPE, IAC WILL ECHO: the client
/// then sends every key at once and leaves the echo to the shell.
inline constexpr unsigned char negotiation[] = {0xFF, 0xFB, 0x03, 0xFF, 0xFE, 0x18, 0xFF, 0xFB, 0x01};
static_assert(sizeof negotiation == 9);

inline constexpr const char* defaultCommand = "rshell";

/// How long telnet waits at the end of a TCP connection for the client to close
/// its side. A close with unread input (the LF of a CR LF, the NUL of a CR NUL that
/// the shell never read) resets the connection, and the client may lose the last
/// output; so telnet first ends its own side and reads the client's rest.
inline constexpr int closeLingerMs = 2000;

}  // namespace app::telnet

void* telnetApp(void* arg);
