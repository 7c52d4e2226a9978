#pragma once
// The simulated HART multiplexer: a device of its own on the line, at a polling
// address and a long address, that keeps the table of the field devices it found on
// its 16 loops and rebuilds the table on request.
//
// It answers the universal commands as the simulated field device does (0 to
// identify it, 13, 48...) and these device-specific commands, long frames only:
//
//   128 read table size     reply: entries (1), loop mask of the last rebuild (2),
//                           search method (1)
//   129 read table entry    request: index (1)
//                           reply: index (1), loop (1), polling address (1),
//                           long address (5), tag (32), descriptor (32); tag and
//                           descriptor Latin-1, padded with NUL
//   130 write scan settings request and reply: master mode (1), busy retries (1),
//                           error retries (1), multiplexer mode (1), search method
//                           (1: 0 only devices at polling address 0, 1 stop at the
//                           first device found on a loop)
//   131 rebuild loops       request and reply: loop mask (2), bit n loop n
//
// Every 16-bit field is most significant byte first. A rebuild runs for
// rebuildMs; meanwhile bit 0x40 of the first additional status byte (command 48)
// is set and commands 128 to 131 answer busy (32). When it ends, the entries of
// the loops in the mask are found again from the devices attached to those loops,
// with the search method then in force; the other loops keep theirs.
//
// The description is a text of "key = value" lines: the keys of the field device's
// description for the multiplexer's own identity, and
//   rebuild_ms = <how long a rebuild takes>
//   device = <loop>, <polling address>, <long address, 10 hex digits>, <tag>, <descriptor>
// one device line per attached device (the descriptor is the rest of the line and
// may hold commas). At start every attached device is in the table.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "HartSimDevice.h"
#include "HartSimFrame.h"

namespace hartsim {

struct LoopDevice {
    int loop = 0;
    int pollingAddress = 0;
    std::vector<uint8_t> longAddress;  // 5 bytes
    std::string tag;                   // up to 32 characters
    std::string descriptor;            // up to 32 characters
};

struct MultiplexerDescription {
    DeviceDescription identity = defaultIdentity();
    int rebuildMs = 20000;
    std::vector<LoopDevice> devices;

    static DeviceDescription defaultIdentity();
};

/// Reads the description over the defaults in d; false with a message naming the
/// line for an unknown key or a bad value.
bool parseMultiplexer(const std::string& text, MultiplexerDescription& d, std::string& error);

enum MultiplexerCommand : uint8_t {
    MUX_READ_TABLE_SIZE = 128,
    MUX_READ_TABLE_ENTRY = 129,
    MUX_WRITE_SCAN_SETTINGS = 130,
    MUX_REBUILD_LOOPS = 131,
};

class Multiplexer {
public:
    using Clock = std::chrono::steady_clock;

    explicit Multiplexer(MultiplexerDescription d);

    bool addressedBy(const Frame& request) const { return device_.addressedBy(request); }
    /// The reply to a request addressed to it, at the time now.
    Frame answer(const Frame& request, Clock::time_point now);

    const std::vector<LoopDevice>& table() const { return table_; }
    bool rebuilding(Clock::time_point now) const { return rebuilding_ && now < rebuildEnd_; }
    const DeviceDescription& identity() const { return device_.description(); }

private:
    void finishRebuild(Clock::time_point now);
    std::vector<uint8_t> respond(const Frame& request, uint8_t& code, Clock::time_point now);

    MultiplexerDescription d_;
    Device device_;
    std::vector<LoopDevice> table_;
    uint8_t settings_[5] = {1, 1, 1, 1, 0};
    uint16_t lastMask_ = 0xFFFF;
    uint16_t rebuildMask_ = 0;
    bool rebuilding_ = false;
    Clock::time_point rebuildEnd_{};
};

}  // namespace hartsim
