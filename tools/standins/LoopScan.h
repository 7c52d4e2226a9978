#pragma once
// loopscan: a small HART master that drives a HART multiplexer through a COM port
// (see VirtualCom.h), normally zkvsp's tunnel to a gateway, whose loop carries its
// requests as the secondary master's and brings back everything on the loop.
//
//   loopscan <COM> -rdl     the multiplexer and the devices of its table:
//                             Multiplexer = <long address>
//                             Device = <long address>,<loop>,<polling address>,<tag>,<descriptor>
//   loopscan <COM> [-wm=<n>] [-wrl=<busy>:<error>] [-wmm=<n>] [-wlm=<0|1>] [-rl=<loop mask>]
//                           writes the scan settings (master mode, retries,
//                           multiplexer mode, search method: 0 devices at address 0
//                           only, 1 stop at the first device of a loop), then starts
//                           a rebuild of the loops in the mask (bit n, loop n)
//   loopscan <COM> -rads    "Additional device status : " and the first five bytes
//                           of command 48 in hex; 40 in the first while a rebuild runs
//
// Long addresses are 10 hex digits. The multiplexer is found by its answer to the
// table command (128) after command 0 at polling addresses 0 to 15, the first that
// answers both. The commands are the multiplexer's device-specific ones (128 read
// table size, 129 read table entry, 130 write scan settings, 131 rebuild loops;
// the simulated multiplexer, testsupport/hartsim/HartSimMux.h, answers them).
// Exit 0 on success; 1 on a bad command line, when the port cannot be opened, no
// multiplexer answers or it refuses (busy while it rebuilds).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HartSimFrame.h"

namespace loopscan {

struct ScanSettings {
    uint8_t masterMode = 1;
    uint8_t busyRetries = 1;
    uint8_t errorRetries = 1;
    uint8_t multiplexerMode = 1;
    uint8_t searchMethod = 0;
};

struct Request {
    std::string com;
    bool readDeviceList = false;           // -rdl
    bool readStatus = false;               // -rads
    std::optional<ScanSettings> settings;  // any of -wm, -wrl, -wmm, -wlm
    std::optional<uint16_t> rebuildMask;   // -rl
};

/// The usage line printed after a refusal of the command line.
inline constexpr const char* usageLine = "loopscan <COM> -rdl | -rads | [-wm=<n>] [-wrl=<n>:<n>] [-wmm=<n>] "
                                         "[-wlm=<0|1>] [-rl=<loop mask>]";

/// The command line after the program name; nothing, with error set to why, for a
/// bad one.
std::optional<Request> parseArguments(const std::vector<std::string>& args, std::string& error);

enum Command : uint8_t {
    READ_UNIQUE_IDENTIFIER = 0,
    READ_ADDITIONAL_STATUS = 48,
    READ_TABLE_SIZE = 128,
    READ_TABLE_ENTRY = 129,
    WRITE_SCAN_SETTINGS = 130,
    REBUILD_LOOPS = 131,
};

/// The long address of a command 0 reply's data (after the two status bytes).
std::optional<std::vector<uint8_t>> longAddressOf(const std::vector<uint8_t>& identity);
std::string addressText(const std::vector<uint8_t>& longAddress);

std::string multiplexerLine(const std::vector<uint8_t>& longAddress);
/// The "Device = " line of a table entry (the reply's data after the status
/// bytes); nothing when the entry is short. Commas in the tag and control
/// characters anywhere become blanks, so that the fields and lines stay apart.
std::optional<std::string> deviceLine(const std::vector<uint8_t>& entry);
/// "Additional device status : " and five bytes (missing ones 00).
std::string statusLine(const std::vector<uint8_t>& status);

/// The request data of commands 130 and 131.
std::vector<uint8_t> settingsData(const ScanSettings& s);
std::vector<uint8_t> maskData(uint16_t mask);

/// A HART master, secondary, on an open line: sends a request and waits for the
/// reply to it among whatever else the line carries.
class Master {
public:
    explicit Master(int fd) : fd_(fd) {}
    /// The reply (response code and device status first), or nothing after tries
    /// requests of timeoutMs each without one.
    std::optional<hartsim::Frame> transact(const std::vector<uint8_t>& address, uint8_t command,
                                           const std::vector<uint8_t>& data, int timeoutMs, int tries);
    /// Whether the line has closed under the master (the tunnel's connection
    /// ended): nothing more comes on it.
    bool closed() const { return closed_; }

private:
    int fd_;
    bool closed_ = false;
    hartsim::Parser parser_;
};

/// Runs the request on the line fd; the output lines on success, nothing (with
/// error set) otherwise.
std::optional<std::vector<std::string>> run(const Request& request, int fd, std::string& error);

}  // namespace loopscan
