#pragma once
// Frames of the HART wire format as the simulated field device reads and writes
// them: preambles (0xFF), delimiter, address (1 byte, or 5 with the delimiter's
// 0x80), expansion bytes (the delimiter's bits 5 and 6), command, byte count, data,
// and a checksum byte that makes the XOR of every byte from the delimiter on 0.
//
// Written from the published wire format for the test support only: it shares no
// code with the gateway.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hartsim {

enum class FrameKind : uint8_t { burst = 1, request = 2, reply = 6 };

struct Frame {
    FrameKind kind = FrameKind::request;
    bool longAddress = false;
    std::vector<uint8_t> address;    // 1 or 5 bytes
    std::vector<uint8_t> expansion;  // 0 to 3 bytes
    uint8_t command = 0;
    std::vector<uint8_t> data;

    bool primaryMaster() const { return !address.empty() && (address[0] & 0x80); }
    uint8_t delimiter() const;
};

/// The frame on the wire with n preambles; a wrong checksum when badChecksum.
std::vector<uint8_t> encode(const Frame& f, int preambles, bool badChecksum = false);

/// Finds frames in a byte stream. A frame needs at least two preambles; a byte that
/// cannot start one is skipped. A frame whose checksum is wrong is counted and
/// dropped.
class Parser {
public:
    /// Feeds one byte; the frame it completed, if any.
    std::optional<Frame> feed(uint8_t b);
    /// Forgets a frame begun (a pause on the line longer than a character).
    void reset();
    bool inFrame() const { return state_ != HUNT && state_ != PREAMBLES; }
    int badChecksums() const { return badChecksums_; }
    /// Preambles before the last frame found.
    int lastPreambles() const { return lastPreambles_; }

private:
    enum State { HUNT, PREAMBLES, ADDRESS, EXPANSION, COMMAND, COUNT, DATA, CHECKSUM };
    State state_ = HUNT;
    int preambles_ = 0;
    int lastPreambles_ = 0;
    uint8_t delimiter_ = 0;
    uint8_t sum_ = 0;
    size_t want_ = 0;
    Frame frame_;
    int badChecksums_ = 0;
};

/// HART packed ASCII: four 6-bit characters in three bytes. Text is upper-cased
/// and padded with blanks to chars characters (a multiple of 4).
std::vector<uint8_t> packAscii(const std::string& text, size_t chars);
std::string unpackAscii(const uint8_t* bytes, size_t n);

/// IEEE single, most significant byte first.
void putFloat(std::vector<uint8_t>& out, float v);
float getFloat(const uint8_t* bytes);

}  // namespace hartsim
