#pragma once
// Modbus RTU framing on a byte stream: slave address, PDU, CRC-16 (low byte first).
// Serves the serial RTU slave and RTU frames carried over TCP. One frame buffer:
// the request is received into it, processed in place and the reply sent from it.
//
// The end of a frame is a gap in the input, so that a frame for another slave is
// never parsed: its bytes are dropped one at a time by the following reads.

#include <cstdint>

#include "ClassMbFraming.h"

class ModbusMap;

class MbRtu : public MbFraming {
public:
    static constexpr int bufferSize = 256;
    /// A received frame: the address and at most 254 more bytes.
    static constexpr int maxFrame = 255;
    /// Wait for the bytes after the address, and the gap that ends a frame.
    static constexpr int interByteMs = 10;
    /// Pause between the parts of a write the system took only partly.
    static constexpr int writePauseMs = 10;

    /// The descriptors stay the caller's; the map is not owned.
    MbRtu(int input, int output, ModbusMap* map, unsigned slaveAddress);

    /// Waits up to timeoutMs for the first byte. The frame length; 0 for no frame
    /// (time-out, another address, a short frame, a bad CRC); -1 on a read error or
    /// end of input.
    int readFrame(int timeoutMs) override;
    /// The reply frame's length; 0 when there is no reply.
    int processFrame() override;
    /// Bytes written: never -1, a cut frame does not end the link.
    int writeFrame() override;
    std::span<const unsigned char> frame() const override
    {
        return {buffer_, static_cast<size_t>(frameLength_)};
    }
    const char* exceptionReason() const override { return exceptionReason_; }
    /// Copies the frame (at most bufferSize bytes) for trace output; its length.
    int copyFrame(unsigned char* destination) const;

    int getFrameLength() const { return frameLength_; }
    uint16_t getCrc() const { return crc_; }

    /// The Modbus CRC-16 of n bytes; 0 over a whole frame with its CRC.
    static uint16_t crc16(const unsigned char* data, int n);
    /// Appends the CRC of the n bytes at frame, low byte first; the new length.
    /// frame must hold n + 2 bytes.
    static int appendCrc(unsigned char* frame, int n);

private:
    unsigned slaveAddress_;
    int frameLength_ = 0;
    int input_;
    int output_;
    uint16_t crc_ = 0;
    ModbusMap* map_;
    const char* exceptionReason_ = nullptr;
    unsigned char buffer_[bufferSize] = {};
};
