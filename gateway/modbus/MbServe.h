#pragma once
// The serve loop of the Modbus slaves: a request in, its reply out, over any framing
// (MbFraming), until the link ends.

#include <functional>

class MbFraming;

struct MbServeLink {
    /// The wait for a request, asked before each one (a limit the tests shorten
    /// while the slave runs).
    std::function<int()> timeoutMs{};
    /// true: a connection, which ends at the first turn without a frame to answer
    /// (a time-out, the peer's close, a frame for another slave, a short frame or a
    /// bad CRC: nothing else shares the link). false: a serial line, served for ever;
    /// a read error pauses it for errorPauseMs.
    bool connection = false;
    int errorPauseMs = 0;
    /// A connection's wait for its next request to begin, idle meanwhile (a
    /// ConnectionCap's awaitRequest): greater than 0 when input is there; else the
    /// link ends. Called with the wait for a request, when no byte of one has been
    /// read ahead. None: readFrame waits alone.
    std::function<int(int timeoutMs)> awaitRequest{};
    /// The wait before each reply; 0 waits not at all.
    unsigned minResponseMs = 0;
    /// Traces each request ("RX: "), the reason of each exception ("EX: ") and each
    /// reply ("TX: ") on standard output.
    bool debug = false;
};

/// Serves framing until the link ends (a serial line never does).
void mbServe(MbFraming& framing, const MbServeLink& link);
