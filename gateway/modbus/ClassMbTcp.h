#pragma once
// Modbus TCP framing on a socket: the MBAP header (transaction, protocol, length,
// unit, all big-endian) and the PDU. One frame buffer: the request is taken into
// it, processed in place and the reply sent from it with the transaction, protocol
// and unit identifiers as they came.
//
// The socket is read in blocks of whatever has arrived, so that a request costs one
// wait, one read and one write: a master sends its request whole and waits for the
// reply. (Where the link has waited for the request already, inputSeen spares the
// second wait.) Bytes beyond the frame (the next request of a master that does not wait)
// stay in the input buffer for the next readFrame. The time limits apply as if the
// bytes were read one frame at a time.
//
// A frame that has begun must be whole within the request limit, however long the
// wait for it was: a peer that sends a frame slowly, or stops in its middle, cannot
// keep the connection busy for longer.

#include <cstdint>

#include "ClassMbFraming.h"

class ModbusMap;

class MbTcp : public MbFraming {
public:
    static constexpr int bufferSize = 264;
    /// Bytes received ahead of the frame being taken: one whole frame and more.
    static constexpr int inputSize = 2 * bufferSize;
    static constexpr int headerSize = 7;
    /// Wait between the bytes of a header.
    static constexpr int interByteMs = 10;
    static constexpr int writePauseMs = 10;
    /// Time for the rest of a frame once its header is there.
    static constexpr int defaultRequestLimitMs = 5000;

    /// The socket stays the caller's; the map is not owned. requestLimitMs of 0 or
    /// less lets a frame take as long as it takes.
    MbTcp(int socket, ModbusMap* map, int requestLimitMs = defaultRequestLimitMs);

    /// Waits up to timeoutMs for a header (0 or less: without limit), then up to the
    /// request limit for the rest of the frame. The frame length, or -1 (time-out,
    /// bad length, short frame, error or end of input).
    int readFrame(int timeoutMs) override;
    /// The last readFrame gave up on a frame that was not whole within the request
    /// limit.
    bool frameTooSlow() const { return frameTooSlow_; }
    int requestLimitMs() const { return requestLimitMs_; }
    /// Request processing's result (the reply PDU's length minus 1); 0: no reply.
    int processFrame() override;
    /// Bytes written; 0 when there is no frame; -1 when the system took fewer.
    int writeFrame() override;
    std::span<const unsigned char> frame() const override
    {
        return {buffer_, static_cast<size_t>(frameLength_)};
    }
    const char* exceptionReason() const override { return exceptionReason_; }
    bool readAhead() const override { return buffered() > 0; }
    void inputSeen() override { inputSeen_ = true; }

    int getFrameLength() const { return frameLength_; }
    const unsigned char* getFrame() const { return buffer_; }

    /// The PDU length that the header announces (its length field less the unit
    /// identifier), or -1 for a length field outside 2 to 255.
    static int pduLength(const unsigned char* header);

private:
    int buffered() const { return inputEnd_ - inputStart_; }
    /// Waits up to ms (ms <= 0: without limit) for input, then reads what has
    /// arrived: 1; 0 on a time-out; -1 on an error or the end of input.
    int receive(int ms);

    int socket_;
    int requestLimitMs_;
    bool frameTooSlow_ = false;
    int frameLength_ = 0;
    ModbusMap* map_;
    const char* exceptionReason_ = nullptr;
    unsigned char buffer_[bufferSize] = {};
    unsigned char input_[inputSize];
    int inputStart_ = 0;
    int inputEnd_ = 0;
    bool inputSeen_ = false;
};
