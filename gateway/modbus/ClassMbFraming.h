#pragma once
// What differs between the framings a Modbus slave serves (RTU on a serial line or
// a socket, MBAP on a socket): how a request frame is received, turned into its
// reply in place and sent. One serve loop (MbServe.h) runs over this interface.
//
// A failed write: an RTU frame is delimited by the silence after it and checked by
// its CRC, so a frame the system took only partly is a bad frame to the master,
// which drops it and asks again; the link goes on. An MBAP frame is delimited only
// by the length in its header: after a cut frame the master would read the next
// reply's bytes as the rest of this one, so the stream can no longer be trusted and
// the connection ends. writeFrame says which by its result.

#include <span>

class MbFraming {
public:
    virtual ~MbFraming() = default;

    /// Waits up to timeoutMs for a request. The frame length; 0 for no frame to
    /// answer; -1 on a read error or the end of input.
    virtual int readFrame(int timeoutMs) = 0;
    /// Processes the request in place; greater than 0 when there is a reply to send.
    virtual int processFrame() = 0;
    /// Sends the reply; -1 when the link can no longer be trusted and must end.
    virtual int writeFrame() = 0;
    /// The frame in the buffer (the request after readFrame, the reply after
    /// processFrame), for the trace.
    virtual std::span<const unsigned char> frame() const = 0;
    /// Why the last reply is an exception; null when it is not one.
    virtual const char* exceptionReason() const = 0;
    /// Bytes of the next request have been read already.
    virtual bool readAhead() const { return false; }
    /// The link has seen input waiting: the next readFrame takes it without waiting
    /// for it again.
    virtual void inputSeen() {}
};
