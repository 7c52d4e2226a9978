#pragma once
// The simulated HART field device on a serial line: it reads the line, answers the
// requests addressed to it, and on demand misbehaves (wrong checksums, a pause
// inside a reply, silence, busy and delayed-response codes) or plays a second
// master that polls the device between the gateway's transactions.
//
// Use it in a test process (Simulator on a thread) or as the program hartsim (see
// hartsim.cpp for its command line). The line is one end of a socat
// pseudo-terminal pair; the gateway opens the other. With a multiplexer (see
// HartSimMux.h) it serves a second device on the same line, at its own addresses,
// which faults do not touch.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HartSimDevice.h"
#include "HartSimFrame.h"
#include "HartSimMux.h"

namespace hartsim {

/// A misbehaviour for the next count requests addressed to the device (count 0:
/// every one from now on).
struct Fault {
    enum Kind {
        CHECKSUM,  // the reply's checksum is wrong
        GAP,       // the reply pauses after its byte count (Options::gapMs)
        SILENCE,   // no reply
        CODE,      // the reply carries only the status bytes, with response code `code`
        DELAYED,   // delayed response: 33, then 34 for count - 1 requests, then the answer
        PREAMBLES, // the reply has `code` preambles
    };
    Kind kind = CHECKSUM;
    int count = 1;
    int code = 0;
};

/// "checksum", "gap", "silence", "busy" (code 32), "dr" (delayed), "code=C",
/// "preambles=N", each optionally followed by ":count". False for anything else.
bool parseFault(const std::string& text, Fault& fault);

struct Options {
    int replyDelayMs = 0;   // turnaround before a reply
    int gapMs = 100;        // the pause of a GAP fault (the gateway's limit is 18 ms at 1200 baud)
    // Send at the line's pace, 9.167 ms a byte, instead of at once. Either way the
    // second master counts the line busy for the bytes' time on it.
    bool pace = false;
    int preambles = -1;     // preambles of the replies; -1: the description's
    bool log = false;       // one line per frame on standard error
    // Second master: -1 none, 0 secondary, 1 primary. It sends otherCommand to the
    // device every otherIntervalMs once the line has been quiet for otherQuietMs,
    // and the device answers it.
    int otherMaster = -1;
    int otherIntervalMs = 1000;
    int otherQuietMs = 100;
    uint8_t otherCommand = 1;
};

class Simulator {
public:
    struct Stats {
        int requests = 0;        // requests addressed to the device, answered or not
        int replies = 0;         // replies written (to the line's masters)
        int frames = 0;          // every frame read from the line
        int badChecksums = 0;    // frames read with a wrong checksum
        int otherMasterPolls = 0;
        std::vector<uint8_t> lastRequest;  // the last request addressed to the device, as read
        int lastRequestPreambles = 0;
        int multiplexerRequests = 0;  // requests addressed to the multiplexer
    };

    Simulator(DeviceDescription description, Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    /// Opens the line (raw, 1200 baud); false when it cannot be opened. With
    /// replyPath, replies go out there instead (a line of two ports, as RS-485 is
    /// wired to the gateway in multiplexer mode: it writes one, reads the other).
    bool open(const std::string& path, const std::string& replyPath = "");
    /// Adds the multiplexer; before start.
    void setMultiplexer(MultiplexerDescription description);
    /// Serves on a thread of its own until stop or until the line hangs up.
    void start();
    void stop();
    /// Serves on the calling thread; returns at stop or when the line hangs up.
    void run();
    bool running() const;

    void inject(const Fault& fault);
    void setPv(float pv);
    DeviceDescription description() const;
    Stats stats() const;
    /// Waits until at least n requests addressed to the device were read.
    bool waitForRequests(int n, int ms) const;

private:
    void onFrame(const Frame& f, const std::vector<uint8_t>& raw);
    void reply(const Frame& f, bool faultsApply);
    void write(const std::vector<uint8_t>& bytes, size_t gapAfter);
    void pollAsOtherMaster();
    void log(const char* what, const std::vector<uint8_t>& bytes) const;

    Options options_;
    int fd_ = -1;
    int out_ = -1;  // fd_ unless replies have a line of their own
    int wake_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Device device_;
    std::unique_ptr<Multiplexer> mux_;
    std::deque<Fault> faults_;
    int delayedStep_ = 0;
    std::chrono::steady_clock::time_point lineBusyUntil_{};
    Stats stats_;
    bool running_ = false;
};

}  // namespace hartsim
