#include "HartIp.h"

#include <cstring>

#include "HartLink.h"

namespace hartip {

bool isWholeInitiate(const uint8_t* msg, int n)
{
    if (n < headerSize || msg[1] != REQUEST || msg[2] != SESSION_INITIATE)
        return false;
    const int count = byteCount(msg);
    return count > 12 && count <= bufferSize && count <= n;
}

bool parsePdu(const uint8_t* msg, int len, Pdu& pdu)
{
    if (len <= headerSize)
        return false;
    pdu.longFrame = (msg[headerSize] & 0x80) != 0;
    pdu.countAt = headerSize + (pdu.longFrame ? 7 : 3);
    if (len <= pdu.countAt)
        return false;
    pdu.command = msg[pdu.countAt - 1];
    pdu.dataLength = msg[pdu.countAt];
    pdu.complete = pdu.dataAt() + pdu.dataLength < len;  // room for the check byte
    return true;
}

int finishReply(uint8_t* msg, const Pdu& pdu, uint8_t code, uint8_t deviceStatus, int dataLength)
{
    msg[headerSize] = pdu.longFrame ? 0x86 : 0x06;
    msg[pdu.countAt] = static_cast<uint8_t>(dataLength + 2);
    msg[pdu.countAt + 1] = code;
    msg[pdu.countAt + 2] = deviceStatus;
    const int checkAt = pdu.countAt + 3 + dataLength;
    msg[checkAt] = hartlink::xorOf(msg + headerSize, checkAt - headerSize);
    const int length = checkAt + 1;
    msg[1] = RESPONSE;
    writeBE16(msg + 6, static_cast<unsigned>(length));
    return length;
}

void command0Data(uint8_t* out)
{
    static const uint8_t data[command0Length] = {254, 0xF9, 0x82, 5, 7, 1, 0, 6, 4, 0x01, 0x02,
                                                  0x03, 5, 0, 0, 0, 0, 0x00, 0xF9, 0x00, 0xF9, 4};
    std::memcpy(out, data, sizeof data);
}

void command48Data(uint8_t* out)
{
    std::memset(out, 0, command48Length);
    out[11] = 1;
}

void command74Data(uint8_t* out, int devicesDetected, uint8_t masterMode)
{
    out[0] = 1;   // I/O cards
    out[1] = 1;   // channels per card
    out[2] = 15;  // sub-devices per channel
    writeBE16(out + 3, static_cast<unsigned>(devicesDetected));
    out[5] = 2;  // delayed responses
    out[6] = masterMode;
    out[7] = 2;  // retries
}

void command84Data(uint8_t* out, uint16_t index, const SubDevice& d)
{
    writeBE16(out, index);
    out[2] = 0;  // I/O card
    out[3] = 0;  // channel
    writeBE16(out + 4, d.manufacturer);
    writeBE16(out + 6, d.deviceType);
    out[8] = static_cast<uint8_t>(d.deviceId >> 16);
    out[9] = static_cast<uint8_t>(d.deviceId >> 8);
    out[10] = static_cast<uint8_t>(d.deviceId);
    out[11] = d.universalRevision;
    std::memcpy(out + 12, d.longTag, sizeof d.longTag);
    out[44] = d.deviceRevision;
    out[45] = d.profile;
    writeBE16(out + 46, d.distributor);
}

}  // namespace hartip
