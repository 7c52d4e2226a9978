#pragma once
// What the two halves of the HART modem tunnel share: the frame recogniser that
// finds where a frame of a byte stream begins and ends, and the wait for the bytes
// of a transmission to have left the port.
//
// The recogniser only counts: it needs one 0xFF before the delimiter, takes the
// frame's length from its byte count and does not check the checksum. Its working
// values belong to the caller and are all zero at the start of a frame.

#include <sys/time.h>

class HartLib {
public:
    enum MsgState { IDLE = 0, PREAMBLE = 1, COLLECTING = 2, COMPLETE = 3 };

    /// Feeds one byte; returns the new state. index counts the bytes seen since the
    /// first preamble, due the bytes still to come once the byte count is known;
    /// addressIndex and countIndex are the positions of the first address byte and
    /// of the byte count; addressFlag is set by the first address byte.
    static MsgState getFrameState(MsgState state, unsigned char byte, int& index, int& due, int& addressIndex,
                                  int& countIndex, bool& addressFlag);

    /// Sleeps until start + count x msPerByte (truncated to whole milliseconds), an
    /// absolute wait on the real-time clock.
    static void waitForTx(const timeval& start, int count, double msPerByte);
};
