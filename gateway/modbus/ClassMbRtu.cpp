#include "ClassMbRtu.h"

#include <cstring>

#include "ClassMbProc.h"
#include "ClassModbus.h"
#include "CommsLib.h"

static_assert(MbRtu::maxFrame < MbRtu::bufferSize);
// A reply of the largest PDU with its address and CRC fills the buffer exactly.
static_assert(Modbus::maxPdu + 3 == MbRtu::bufferSize);

MbRtu::MbRtu(int input, int output, ModbusMap* map, unsigned slaveAddress)
    : slaveAddress_(slaveAddress), input_(input), output_(output), map_(map)
{
}

uint16_t MbRtu::crc16(const unsigned char* data, int n)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

int MbRtu::appendCrc(unsigned char* frame, int n)
{
    const uint16_t crc = crc16(frame, n);
    frame[n] = static_cast<unsigned char>(crc & 0xFF);
    frame[n + 1] = static_cast<unsigned char>(crc >> 8);
    return n + 2;
}

int MbRtu::readFrame(int timeoutMs)
{
    frameLength_ = 0;
    int got = CommsLib::readBytes(input_, buffer_, 1, timeoutMs, interByteMs);
    if (got < 1)
        return got;
    // No broadcast: address 0 is answered only by a slave whose address is 0.
    if (buffer_[0] != slaveAddress_)
        return 0;
    got = CommsLib::readBytes(input_, buffer_ + 1, maxFrame - 1, interByteMs, interByteMs);
    if (got < 1)
        return got;
    // Function code and CRC at least.
    if (got < 3)
        return 0;
    crc_ = crc16(buffer_, got + 1);
    if (crc_ != 0)
        return 0;
    frameLength_ = got + 1;
    return frameLength_;
}

int MbRtu::processFrame()
{
    exceptionReason_ = nullptr;
    if (frameLength_ < 4) {
        frameLength_ = 0;
        return 0;
    }
    Modbus::Pdu pdu{buffer_ + 1, frameLength_ - 3, bufferSize - 1};
    const int n = MbProc::processFrame(map_, pdu);
    exceptionReason_ = pdu.reason;
    if (n <= 0 || n + 4 > bufferSize) {
        frameLength_ = 0;
        return 0;
    }
    frameLength_ = appendCrc(buffer_, n + 2);
    crc_ = static_cast<uint16_t>(buffer_[n + 2] | buffer_[n + 3] << 8);
    return frameLength_;
}

int MbRtu::writeFrame()
{
    return CommsLib::writeBytes(output_, buffer_, frameLength_, writePauseMs);
}

int MbRtu::copyFrame(unsigned char* destination) const
{
    std::memcpy(destination, buffer_, static_cast<size_t>(frameLength_));
    return frameLength_;
}
