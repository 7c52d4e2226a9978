#include <cstring>
#include <mutex>
#include <string>

#include "HartIpServer.h"
#include "HartMsg.h"

namespace app::hartip {

namespace {

// What every instance shares. The identity is written by commands 18 and 22 of one
// instance and read by others: it has a lock of its own.
std::mutex identityMutex;
uint8_t tdd[21] = {};
uint8_t message[24] = {};
uint8_t ltag[32] = {};

}  // namespace

void packIdentity()
{
    std::lock_guard lock(identityMutex);
    HartMsg::packAscii("KV3 PLUS", 8, tdd);
    HartMsg::packAscii("HART IP GATEWAY ", 16, tdd + 6);
    HartMsg::packAscii("HART IP GATEWAY DEFAULT MESSAGE ", 32, message);
}

int errorReply(Glob& g, const Pdu& pdu, uint8_t code)
{
    return finishReply(g.msg, pdu, code, 0, 0);
}

// --- commands answered in place ---------------------------------------------------

namespace {

void readLongTag(Dbase* tag, uint8_t* out)
{
    std::memset(out, 0, 32);
    std::string text;
    tag->readValue(text, 0, false);
    std::memcpy(out, text.data(), text.size() < 32 ? text.size() : 32);
}

int command84(Glob& g, const Pdu& pdu, uint8_t* out)
{
    if (pdu.dataLength < 2)
        return errorReply(g, pdu, RC_TOO_FEW_DATA_BYTES);
    const uint16_t index = readBE16(g.msg + pdu.dataAt());
    SubDevice d;
    uint8_t code = 0;
    uint8_t status = 0;
    if (index == 0) {
        std::memcpy(d.longTag, "LONG TAG", 8);
    } else {
        // In multiplexer mode device record 0 is not a sub-device.
        const int r = g.multiplexer ? index : index - 1;
        if (r >= g.devicesInTable)
            return errorReply(g, pdu, RC_INVALID_SELECTION);
        const auto& tags = g.devices[static_cast<size_t>(r)];
        const int devstat = readInt(tags[DEVSTAT]) & 0xFFFF;
        code = static_cast<uint8_t>(devstat >> 8);
        status = static_cast<uint8_t>(devstat);
        d.deviceType = static_cast<uint16_t>(readInt(tags[MANDTCODE]));
        const int revision = readInt(tags[UNICMDREV]) & 0xFF;
        d.universalRevision = static_cast<uint8_t>(revision);
        d.deviceId = static_cast<uint32_t>(readInt(tags[DEVIDNO])) & 0xFFFFFF;
        d.deviceRevision = static_cast<uint8_t>(readInt(tags[DEVSPECCMDREV]));
        readLongTag(tags[revision < 5 ? MSG : LTAG], d.longTag);
        d.profile = revision <= 6 ? 1 : static_cast<uint8_t>(readInt(tags[DEVPROFILE]));
        const int manufacturer = readInt(tags[MANIDCODE]);
        d.manufacturer = revision >= 7 && manufacturer != 0 ? static_cast<uint16_t>(manufacturer)
                                                            : static_cast<uint16_t>(d.deviceType >> 8);
        d.distributor = revision >= 7 ? static_cast<uint16_t>(readInt(tags[PLDCODE])) : d.manufacturer;
    }
    command84Data(out, index, d);
    return finishReply(g.msg, pdu, code, status, command84Length);
}

// Stores and echoes n request data bytes (commands 18 and 22).
int writeIdentity(Glob& g, const Pdu& pdu, uint8_t* out, uint8_t* field, int n)
{
    if (pdu.dataLength < n)
        return errorReply(g, pdu, RC_TOO_FEW_DATA_BYTES);
    {
        std::lock_guard lock(identityMutex);
        std::memcpy(field, g.msg + pdu.dataAt(), static_cast<size_t>(n));
    }
    std::memmove(out, g.msg + pdu.dataAt(), static_cast<size_t>(n));
    return finishReply(g.msg, pdu, 0, 0, n);
}

int readIdentity(Glob& g, const Pdu& pdu, uint8_t* out, const uint8_t* field, int n)
{
    {
        std::lock_guard lock(identityMutex);
        std::memcpy(out, field, static_cast<size_t>(n));
    }
    return finishReply(g.msg, pdu, 0, 0, n);
}

}  // namespace

// A token-passing PDU of a session: the reply's length, 0 for none.
int hartCommand(Glob& g, int len)
{
    Pdu pdu;
    if (!parsePdu(g.msg, len, pdu))
        return 0;
    if (!pdu.complete)
        return errorReply(g, pdu, RC_TOO_FEW_DATA_BYTES);
    uint8_t* out = g.msg + pdu.countAt + 3;
    switch (pdu.command) {
    case 0:
        command0Data(out);
        return finishReply(g.msg, pdu, 0, 0, command0Length);
    case 8:
        std::memset(out, 250, 4);  // not used
        return finishReply(g.msg, pdu, 0, 0, 4);
    case 12:
        return readIdentity(g, pdu, out, message, sizeof message);
    case 13:
        return readIdentity(g, pdu, out, tdd, sizeof tdd);
    case 18:
        return writeIdentity(g, pdu, out, tdd, sizeof tdd);
    case 20:
        return readIdentity(g, pdu, out, ltag, sizeof ltag);
    case 22:
        return writeIdentity(g, pdu, out, ltag, sizeof ltag);
    case 48:
        command48Data(out);
        return finishReply(g.msg, pdu, 0, 0, command48Length);
    case 74:
        command74Data(out, (g.deviceCount > 0 ? g.deviceCount : 0) + (g.multiplexer ? 0 : 1),
                      static_cast<uint8_t>(g.masterAddress));
        return finishReply(g.msg, pdu, 0, 0, command74Length);
    case 77:
        return command77(g, pdu);
    case 84:
        return command84(g, pdu, out);
    default:
        return errorReply(g, pdu, RC_NOT_IMPLEMENTED);
    }
}

}  // namespace app::hartip
