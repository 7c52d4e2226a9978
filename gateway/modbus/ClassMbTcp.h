#pragma once
// Modbus TCP framing on a socket: the MBAP header (transaction, protocol, length,
// unit, all big-endian) and the PDU. One frame buffer: the request is received into
// it, processed in place and the reply sent from it with the transaction, protocol
// and unit identifiers as they came.

#include <cstdint>

class ModbusMap;

class MbTcp {
public:
    static constexpr int bufferSize = 264;
    static constexpr int headerSize = 7;
    /// Wait between the bytes of a header.
    static constexpr int interByteMs = 10;
    static constexpr int writePauseMs = 10;

    /// The socket stays the caller's; the map is not owned.
    MbTcp(int socket, ModbusMap* map);

    /// Waits up to timeoutMs for a header, then for the rest of the frame: a frame
    /// that has begun must be complete within timeoutMs too, so that a peer that
    /// stops in the middle of a frame cannot hold the connection. The frame length,
    /// or -1 (time-out, bad length, short frame, error or end of input). A timeoutMs
    /// of 0 or less waits without limit.
    int readFrame(int timeoutMs);
    /// Request processing's result (the reply PDU's length minus 1); 0: no reply.
    int processFrame();
    /// Bytes written; 0 when there is no frame; -1 when the system took fewer.
    int writeFrame();

    int getFrameLength() const { return frameLength_; }
    const unsigned char* getFrame() const { return buffer_; }

    /// The PDU length that the header announces (its length field less the unit
    /// identifier), or -1 for a length field outside 2 to 255.
    static int pduLength(const unsigned char* header);

private:
    int socket_;
    int frameLength_ = 0;
    ModbusMap* map_;
    unsigned char buffer_[bufferSize] = {};
};
