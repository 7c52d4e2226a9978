#pragma once
// The SNTP client: sets the system and hardware clocks from a time server with one
// request, once or every hour ("-b"), when the configuration's section NTP enables
// it, and counts its synchronisations in SYS:SYNCTIMECOUNT.
//
// Packet format (48 bytes, all fields big-endian): byte 0 holds the leap indicator
// (bits 7-6), the version (5-3) and the mode (2-0); byte 1 the stratum; bytes 40-47
// the transmit time stamp, seconds since 1900-01-01 00:00 UTC and a fraction.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ServiceNames.h"

namespace app::ntpc {

/// The time server when the configuration names none; it may carry ":port".
inline constexpr const char* DEFAULT_HOST = "pool.ntp.org";
inline constexpr int defaultPort = 123;
inline constexpr size_t packetSize = 48;
/// Seconds from the NTP era origin (1900) to the Unix epoch (1970).
inline constexpr uint32_t unixOffset = 2208988800u;
/// How long the reply is waited for once the request is out. Tests whose server
/// answers give a loaded machine longer.
inline constexpr int defaultReplyTimeoutMs = 1000;
inline std::atomic<int> replyTimeoutMs{defaultReplyTimeoutMs};

/// Server text "host" or "host:port" cut into its parts; the port is the decimal
/// number after the first ":", defaultPort without one.
struct Server {
    std::string host;
    int port = defaultPort;
};
Server splitServer(const std::string& text);

/// The client request: version 3, mode 3 (client), everything else 0.
void buildRequest(uint8_t* out);

/// The transmit time stamp's seconds of a reply that can set a clock: a whole
/// packet from a server (mode 4) that is synchronised (stratum 1 to 15) and gives
/// a transmit time. 0 for any other reply.
uint32_t replySeconds(const uint8_t* reply, size_t length);

/// The shell command that sets the system clock and the hardware clock to the
/// given NTP seconds in UTC; empty when the time is beyond the platform's time_t.
std::string clockCommand(uint32_t ntpSeconds);

}  // namespace app::ntpc

/// Entry function of the app "ntpc" (argument: the app's Thread).
void* ntpcApp(void* arg);
