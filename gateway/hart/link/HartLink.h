#pragma once
// The HART data link's own rules, free of queues and clocks: the frame fields it
// reads, the receive state machine that turns port byte words into a frame, and the
// bus arbitration that decides, after every bus cycle, whether the gateway may
// transmit and how long the next cycle waits.
//
// A frame on the loop: preambles 0xFF, the delimiter, a short (1 byte) or long (5
// bytes) address, 0 to 3 expansion bytes, the command, the byte count, the data and
// a checksum that makes the XOR of every byte from the delimiter on 0. The data link
// keeps frames from the delimiter to the checksum.

#include <cstdint>

namespace hartlink {

inline constexpr int maxFrame = 1 + 5 + 3 + 1 + 1 + 255 + 1;  // 267

// Delimiter: the frame type in the low 3 bits, a long address with 0x80, the number
// of expansion bytes in bits 0x60.
inline constexpr uint8_t typeMask = 0x07;
inline constexpr uint8_t longAddress = 0x80;
enum FrameType : uint8_t { BURST = 1, MASTER_REQUEST = 2, SLAVE_REPLY = 6 };
// First address byte: the master that sent or is answered (1 primary, 0 secondary)
// and a reply's burst-mode flag.
inline constexpr uint8_t primaryMasterBit = 0x80;
inline constexpr uint8_t burstBit = 0x40;

bool isAcceptedDelimiter(uint8_t delimiter);
/// Index of the byte count in a frame that begins with this delimiter.
int byteCountIndex(uint8_t delimiter);
/// XOR of n bytes.
uint8_t xorOf(const uint8_t* bytes, int n);

/// One row of the data-link timers, chosen by the port's baud rate.
struct Timing {
    int baudRate;
    int byteTimeUs;
    int primaryQuietMs;
    int secondaryQuietMs;
    int grantMs;
    int holdMs;          // carried, not used
    int slaveTimeoutMs;  // carried, not used
};
extern const Timing timings[4];
/// The row of a baud rate: the equal one; else above 38400 the 38400 row, below it
/// the 1200 row.
int timingRow(int baudRate);
/// Inter-character time-out of a row when none is configured: byte time / 500, at
/// least 1 ms.
int defaultInterCharTimeout(const Timing& t);

/// Assembles one frame from port byte words. A word's bit 16 (parity error)
/// replaces the flag of the word before it.
class FrameAssembler {
public:
    enum State { IDLE, PREAMBLE, COLLECTING, COMPLETE };
    /// What a word did, for the caller's counters and waits.
    enum Step {
        PREAMBLE_BYTE,  // a first preamble, or a further one: wait the inter-character time-out
        FRAME_STARTED,  // the second preamble: a frame has started on the loop
        GARBAGE,        // a byte other than 0xFF while idle: wait to the cycle's end
        REJECTED,       // too few preambles or no delimiter: back to idle, wait a whole cycle
        FRAME_BYTE,     // a byte of the frame, more to come
        LAST_BYTE,      // the checksum arrived: the frame is complete
        PARITY_END,     // a parity error at the delimiter or the byte count ends the frame
    };

    explicit FrameAssembler(int minPreambles) : minPreambles_(minPreambles) {}

    Step feed(uint32_t word);
    /// Back to idle with an empty frame and no preambles counted.
    void reset();
    /// reset, and no parity error seen: the start of a bus cycle.
    void newCycle()
    {
        reset();
        parity_ = false;
    }

    State state() const { return state_; }
    int preambles() const { return preambles_; }
    bool parityFlag() const { return parity_; }
    const uint8_t* frame() const { return frame_; }
    int length() const { return length_; }
    /// The complete frame's checksum holds (meaningless before COMPLETE).
    bool checksumOk() const { return xorOf(frame_, length_) == 0; }

private:
    Step collect(uint8_t b);

    int minPreambles_;
    State state_ = IDLE;
    int preambles_ = 0;
    bool parity_ = false;
    uint8_t frame_[maxFrame] = {};
    int length_ = 0;
    int byteCountAt_ = 0;
    int due_ = 0;
};

/// How a bus cycle ended.
enum class Outcome { SILENCE, ERROR, FRAME };

enum class Role { UNDECIDED = 0, SECONDARY = 1, PRIMARY = 2 };

/// What the arbitration keeps between cycles.
struct Arbiter {
    Role role = Role::SECONDARY;
    const Timing* timing = &timings[0];
    int pmfc = 0;  // the primary's consecutive failed cycles
    int busTimeoutMs = 0;

    int quietMs() const;
    /// Quiet time, and for the primary a fresh failure count.
    void quietWithReset();
    /// The master bit (0 or 0x80) of this gateway's role.
    uint8_t ownMasterBit() const;
    /// The primary's bus time-out after a cycle that ended in silence: unanswered
    /// (a request went out earlier and no reply came) raises the failure count, and
    /// every third such cycle in a row also waits twice the grant time.
    int busTimeoutAfterSilence(bool unanswered);
};

/// The arbitration's decision after a cycle.
struct Decision {
    bool transmit = false;  // run one transmission attempt now
    bool deliver = false;   // the frame is the reply this gateway waits for
};

/// Decides after a cycle and sets the next cycle's bus time-out. frame is the
/// received frame for Outcome::FRAME (its delimiter and first address byte are
/// read); awaitingReply says whether a request of this gateway is unanswered.
Decision arbitrate(Arbiter& a, Outcome outcome, const uint8_t* frame, bool awaitingReply);

}  // namespace hartlink
