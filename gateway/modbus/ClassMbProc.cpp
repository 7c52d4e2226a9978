#include "ClassMbProc.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "ClassDbase.h"
#include "ClassNet.h"

namespace {

constexpr unsigned maxReadBits = MODBUS_MAX_READ_BITS;
constexpr unsigned maxRegisters = MODBUS_MAX_READ_REGISTERS;
// Data bytes of a register read: 125 registers. The last object of a read is carried
// whole beyond the quantity, but never beyond this.
constexpr int maxReadData = 250;
// Bytes of a request up to its quantity or value; up to the byte count (15, 16).
constexpr int fixedPart = 5;
constexpr int multiFixedPart = 6;

constexpr unsigned onCoil = MODBUS_COIL_ON;

// Sub-functions of the tag-access function.
constexpr int tagFind = 0;
constexpr int tagRead = 1;
constexpr int tagWrite = 2;
constexpr int tagNext = 3;

// The exception a sub-function refuses a request with, its reason noted for the
// trace.
int refuse(Modbus::Pdu& pdu, int code, const char* reason)
{
    pdu.reason = reason;
    return code;
}

bool isReadOnly(const ModbusMap::Entry* entry)
{
    return entry != nullptr && entry->tag != nullptr && (entry->tag->getAttr() & Dbase::RO);
}

// Whether an object of a read-only tag starts at one of quantity addresses from
// address on: a write over that range would touch it.
bool touchesReadOnly(const ModbusMap& map, ModbusMap::Rtype type, unsigned address, unsigned quantity)
{
    for (unsigned i = 0; i < quantity; ++i)
        if (isReadOnly(map.getEntry(type, static_cast<int>(address + i))))
            return true;
    return false;
}

// Bytes of one element on the wire in function 65: the tag's own form.
int elementSize(Dbase& tag)
{
    switch (tag.getType()) {
    case Dbase::INT:
        return 4;
    case Dbase::NUM:
        return 8;
    case Dbase::STR:
        return std::max(tag.getSize(0), 0);
    }
    return 0;
}

// One element, a counted read of its raw form, big-endian (texts zero-filled).
void encodeElement(Dbase& tag, int element, unsigned char* out, int size)
{
    switch (tag.getType()) {
    case Dbase::INT: {
        int32_t value = 0;
        tag.readValue(static_cast<void*>(&value), element, false);
        Net::writeBE32(out, static_cast<uint32_t>(value));
        break;
    }
    case Dbase::NUM: {
        double value = 0;
        tag.readValue(static_cast<void*>(&value), element, false);
        const uint64_t bits = std::bit_cast<uint64_t>(value);
        Net::writeBE32(out, static_cast<uint32_t>(bits >> 32));
        Net::writeBE32(out + 4, static_cast<uint32_t>(bits));
        break;
    }
    case Dbase::STR: {
        // The raw form is a NUL-terminated text of at most size bytes.
        std::vector<char> text(static_cast<size_t>(size) + 1, '\0');
        tag.readValue(static_cast<void*>(text.data()), element, false);
        const size_t n = strnlen(text.data(), static_cast<size_t>(size));
        std::memcpy(out, text.data(), n);
        std::memset(out + n, 0, static_cast<size_t>(size) - n);
        break;
    }
    }
}

// One element from its wire form (available bytes of it arrived), an unforced,
// counted write of the raw form.
void decodeElement(Dbase& tag, int element, const unsigned char* in, int available)
{
    switch (tag.getType()) {
    case Dbase::INT: {
        auto value = static_cast<int32_t>(Net::readBE32(in));
        tag.writeValue(static_cast<void*>(&value), element, false, false);
        break;
    }
    case Dbase::NUM: {
        const uint64_t bits = uint64_t{Net::readBE32(in)} << 32 | Net::readBE32(in + 4);
        auto value = std::bit_cast<double>(bits);
        tag.writeValue(static_cast<void*>(&value), element, false, false);
        break;
    }
    case Dbase::STR: {
        const auto* bytes = reinterpret_cast<const char*>(in);
        std::vector<char> text(bytes, bytes + strnlen(bytes, static_cast<size_t>(available)));
        text.push_back('\0');
        tag.writeValue(static_cast<void*>(text.data()), element, false, false);
        break;
    }
    }
}

}  // namespace

int MbProc::exception(Modbus::Pdu& pdu, int code, const char* reason)
{
    pdu.reason = reason;
    pdu[0] = static_cast<unsigned char>(pdu[0] | MODBUS_EXCEPTION_FLAG);
    pdu[1] = static_cast<unsigned char>(code);
    return 1;
}

int MbProc::processFrame(ModbusMap* map, Modbus::Pdu& pdu)
{
    pdu.reason = nullptr;
    if (pdu.data == nullptr || pdu.capacity < Modbus::maxPdu || pdu.length < 1 || pdu.length > pdu.capacity)
        return 0;
    const int function = pdu[0];
    switch (function) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        break;
    case MODBUS_FC_TAG_ACCESS:
        return tagAccess(pdu);
    default:
        return exception(pdu, illegalFunction, "function not served");
    }
    if (pdu.length < fixedPart)
        return exception(pdu, illegalValue, "request shorter than its address and quantity");
    if (map == nullptr)
        return exception(pdu, illegalAddress, "no register map");
    const unsigned address = Modbus::getRegisterAddr(pdu);
    const unsigned count = Modbus::getRegisterCount(pdu);

    switch (function) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS: {
        if (count > maxReadBits)
            return exception(pdu, illegalValue, "quantity of bits above 2000");
        const ModbusMap::Rtype type = function == MODBUS_FC_READ_COILS ? ModbusMap::COIL : ModbusMap::STATUS;
        if (readBits(map, type, pdu, address, count) == 0)
            return exception(pdu, illegalAddress, "no object at the first address of a strict map");
        const unsigned bytes = (count + 7) / 8;
        pdu[1] = static_cast<unsigned char>(bytes);
        return static_cast<int>(bytes) + 1;
    }
    case MODBUS_FC_READ_HOLDING_REGISTERS:
        return readRegisters(*map, ModbusMap::HOLDING, pdu);
    case MODBUS_FC_READ_INPUT_REGISTERS:
        return readRegisters(*map, ModbusMap::INPUT, pdu);
    case MODBUS_FC_WRITE_SINGLE_COIL: {
        if (count != onCoil && count != 0)
            return exception(pdu, illegalValue, "coil value neither FF00 nor 0000");
        const ModbusMap::Entry* entry = map->getEntry(ModbusMap::COIL, static_cast<int>(address));
        if (isReadOnly(entry))
            return exception(pdu, illegalAddress, "coil of a read-only tag");
        const unsigned char image[2] = {0, static_cast<unsigned char>(count == onCoil ? 1 : 0)};
        if (entry)
            ModbusMap::writeEntry(*entry, image, 2);
        return 4;
    }
    case MODBUS_FC_WRITE_SINGLE_REGISTER: {
        const ModbusMap::Entry* entry = map->getEntry(ModbusMap::HOLDING, static_cast<int>(address));
        if (isReadOnly(entry))
            return exception(pdu, illegalAddress, "register of a read-only tag");
        if (entry)
            ModbusMap::writeEntry(*entry, &pdu[3], 2);
        return 4;
    }
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
        return writeCoils(*map, pdu);
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        return writeRegisters(*map, pdu);
    }
    return exception(pdu, illegalFunction, "function not served");
}

int MbProc::readBits(ModbusMap* map, ModbusMap::Rtype type, Modbus::Pdu& pdu, unsigned address,
                     unsigned quantity)
{
    pdu[2] = 0;
    if (quantity == 0)
        return 1;
    // Never more bits than a reply holds, whatever the caller asks.
    quantity = std::min(quantity, maxReadBits);
    for (unsigned i = 0; i < quantity; ++i) {
        unsigned char& byte = pdu[static_cast<int>(2 + i / 8)];
        if (i % 8 == 0)
            byte = 0;
        const ModbusMap::Entry* entry = map ? map->getEntry(type, static_cast<int>(address + i)) : nullptr;
        if (entry == nullptr) {
            if (i == 0 && (map == nullptr || map->getAddrMode() == ModbusMap::STRICT))
                return 0;
            continue;
        }
        unsigned char image[8] = {};
        ModbusMap::readEntry(*entry, image, sizeof image);
        if (image[0] != 0 || image[1] != 0)
            byte = static_cast<unsigned char>(byte | 1u << (i % 8));
    }
    return 1;
}

int MbProc::readRegisters(ModbusMap& map, ModbusMap::Rtype type, Modbus::Pdu& pdu)
{
    const unsigned address = Modbus::getRegisterAddr(pdu);
    const unsigned quantity = Modbus::getRegisterCount(pdu);
    if (quantity > maxRegisters)
        return exception(pdu, illegalValue, "quantity of registers above 125");
    if (quantity == 0)
        return exception(pdu, illegalAddress, "quantity of registers 0");

    // The register size of the object at the starting address rules the walk.
    const int s = map.getRegisterSize(type, static_cast<int>(address), ModbusMap::SZ16);
    const bool strict = map.getAddrMode() == ModbusMap::STRICT;
    // Each object's image goes straight into the reply behind the byte count; the
    // data never passes maxReadData bytes, so it stays inside the PDU.
    unsigned char* const data = &pdu[2];
    int p = 0;  // data bytes so far
    unsigned i = 0;
    while (i < quantity) {
        unsigned char* const out = data + p;
        const int room = maxReadData - p;
        const ModbusMap::Entry* entry = map.getEntry(type, static_cast<int>(address + i));
        int carried = s;  // a register without object reads as zeros
        int registers = 1;
        bool zeros = true;
        if (entry == nullptr) {
            if (i == 0 && strict)
                return exception(pdu, illegalAddress, "no object at the first address of a strict map");
        } else {
            const int n = ModbusMap::readEntry(*entry, out, room);
            // Only whole registers go on the wire: the odd last byte of a string
            // belongs to no register, and an object of no register (a string of
            // size 0 or 1) reads as one register of zeros, so the walk always moves.
            if (n / s > 0) {
                registers = n / s;
                carried = registers * s;
                zeros = false;
            }
        }
        bool cut = false;
        if (carried > room) {
            // The whole object would not fit: only its registers up to the quantity.
            carried = std::min(static_cast<int>(quantity - i) * s, room);
            cut = true;
        }
        if (carried <= 0)
            break;
        if (zeros)
            std::memset(out, 0, static_cast<size_t>(carried));
        p += carried;
        i += static_cast<unsigned>(registers);
        if (cut)
            break;
    }
    pdu[1] = static_cast<unsigned char>(p);
    return p + 1;
}

int MbProc::writeCoils(ModbusMap& map, Modbus::Pdu& pdu)
{
    if (pdu.length < multiFixedPart)
        return exception(pdu, illegalValue, "request shorter than its byte count");
    const unsigned address = Modbus::getRegisterAddr(pdu);
    const unsigned quantity = Modbus::getRegisterCount(pdu);
    const unsigned byteCount = Modbus::getbyteCount(pdu);
    if (quantity > maxReadBits)
        return exception(pdu, illegalValue, "quantity of coils above 2000");
    // The byte count must be the quantity's and the coil data must have arrived:
    // otherwise the bits would be taken from beyond the request.
    if (byteCount != (quantity + 7) / 8)
        return exception(pdu, illegalValue, "byte count not the quantity's");
    if (pdu.length < multiFixedPart + static_cast<int>(byteCount))
        return exception(pdu, illegalValue, "fewer data bytes than the byte count");
    if (quantity == 0)
        return exception(pdu, illegalAddress, "quantity of coils 0");
    if (touchesReadOnly(map, ModbusMap::COIL, address, quantity))
        return exception(pdu, illegalAddress, "a coil of a read-only tag in the range");
    const bool strict = map.getAddrMode() == ModbusMap::STRICT;
    for (unsigned i = 0; i < quantity; ++i) {
        const ModbusMap::Entry* entry = map.getEntry(ModbusMap::COIL, static_cast<int>(address + i));
        if (entry == nullptr) {
            if (strict)
                return exception(pdu, illegalAddress, "a coil without object in a strict map");
            continue;
        }
        const unsigned bit = pdu[static_cast<int>(multiFixedPart + i / 8)] >> (i % 8) & 1u;
        const unsigned char image[2] = {0, static_cast<unsigned char>(bit)};
        ModbusMap::writeEntry(*entry, image, 2);
    }
    return 4;
}

int MbProc::writeRegisters(ModbusMap& map, Modbus::Pdu& pdu)
{
    if (pdu.length < multiFixedPart)
        return exception(pdu, illegalValue, "request shorter than its byte count");
    const unsigned address = Modbus::getRegisterAddr(pdu);
    const unsigned quantity = Modbus::getRegisterCount(pdu);
    const int byteCount = static_cast<int>(Modbus::getbyteCount(pdu));
    // The register size of the object at the starting address rules the walk.
    const int s = map.getRegisterSize(ModbusMap::HOLDING, static_cast<int>(address), ModbusMap::SZ16);
    if (quantity > maxRegisters)
        return exception(pdu, illegalValue, "quantity of registers above 125");
    if (byteCount != static_cast<int>(quantity) * s)
        return exception(pdu, illegalValue, "byte count not the quantity's");
    // The data must have arrived: the byte count alone does not say it did.
    if (pdu.length < multiFixedPart + byteCount)
        return exception(pdu, illegalValue, "fewer data bytes than the byte count");
    if (quantity == 0)
        return exception(pdu, illegalAddress, "quantity of registers 0");
    // The objects are looked up once, for the read-only check before anything is
    // written and for the walk.
    const ModbusMap::Entry* entries[maxRegisters];
    for (unsigned i = 0; i < quantity; ++i) {
        entries[i] = map.getEntry(ModbusMap::HOLDING, static_cast<int>(address + i));
        if (isReadOnly(entries[i]))
            return exception(pdu, illegalAddress, "a register of a read-only tag in the range");
    }

    const bool strict = map.getAddrMode() == ModbusMap::STRICT;
    const int end = multiFixedPart + byteCount;  // first byte after the data
    int p = 5;
    unsigned i = 0;
    while (i < quantity) {
        const int available = end - (p + 1);
        if (available <= 0)
            break;
        int n = s;  // a register without object: its data is skipped
        if (entries[i] == nullptr) {
            if (strict)
                return exception(pdu, illegalAddress, "a register without object in a strict map");
        } else {
            // An object whose image runs beyond the data is left unwritten; an object
            // of no register (a string of size 0 or 1) takes its register's data.
            const int consumed = ModbusMap::writeEntry(*entries[i], &pdu[p + 1], available);
            if (consumed > 0)
                n = consumed;
        }
        p += n;
        i += static_cast<unsigned>(std::max(n / s, 1));
    }
    return 4;
}

int MbProc::tagAccess(Modbus::Pdu& pdu)
{
    if (pdu.length < 2)
        return exception(pdu, illegalValue, "tag access without sub-function");
    int len = 0;
    int result = illegalValue;
    pdu.reason = "tag access sub-function not served";
    switch (pdu[1]) {
    case tagFind:
        result = findTag(pdu, len);
        break;
    case tagRead:
        result = readTags(pdu, len);
        break;
    case tagWrite:
        result = writeTag(pdu, len);
        break;
    case tagNext:
        result = nextTag(pdu, len);
        break;
    }
    if (result == 0) {
        pdu.reason = nullptr;
        return len;
    }
    return exception(pdu, result, pdu.reason);
}

int MbProc::findTag(Modbus::Pdu& pdu, int& len)
{
    // The name must end with its NUL inside the request.
    const int first = 2;
    if (pdu.length <= first)
        return refuse(pdu, illegalValue, "tag find without a name");
    const auto* name = reinterpret_cast<const char*>(&pdu[first]);
    const auto* nul = static_cast<const char*>(std::memchr(name, '\0', static_cast<size_t>(pdu.length - first)));
    if (nul == nullptr)
        return refuse(pdu, illegalValue, "tag name without its NUL");
    Dbase* tag = Dbase::findObject(std::string(name, nul));
    return getTagInfo(pdu, len, tag);
}

int MbProc::readTags(Modbus::Pdu& pdu, int& len)
{
    if (pdu.length < 3)
        return refuse(pdu, illegalValue, "tag read without a count");
    const int count = pdu[2];
    if (pdu.length < 3 + 4 * count)
        return refuse(pdu, illegalValue, "tag read with fewer handles than its count");
    // The tags first: the values are written over the handles.
    std::vector<Dbase*> tags;
    int64_t total = 0;
    for (int k = 0; k < count; ++k) {
        Dbase* tag = Dbase::fromHandle(Net::readLE32(&pdu[3 + 4 * k]));
        if (tag == nullptr || tag->getElements() < 1)
            continue;
        tags.push_back(tag);
        total += int64_t{tag->getElements()} * elementSize(*tag);
    }
    // A reply that would not fit the PDU is refused before anything is read.
    if (total > Modbus::maxPdu - 1)
        return refuse(pdu, illegalValue, "tag read reply longer than a PDU");
    int p = 1;
    for (Dbase* tag : tags) {
        const int size = elementSize(*tag);
        for (int e = 0; e < tag->getElements(); ++e) {
            encodeElement(*tag, e, &pdu[p], size);
            p += size;
        }
    }
    len = p - 1;
    return 0;
}

int MbProc::writeTag(Modbus::Pdu& pdu, int& len)
{
    const int valuesAt = 8;
    if (pdu.length < valuesAt)
        return refuse(pdu, illegalValue, "tag write shorter than its header");
    const int first = pdu[2];
    const int count = pdu[3];
    Dbase* tag = Dbase::fromHandle(Net::readLE32(&pdu[4]));
    len = 5;  // the reply is the first six bytes of the request as they came
    if (tag == nullptr || count == 0 || first >= tag->getElements())
        return 0;
    if (tag->getAttr() & Dbase::RO)
        return refuse(pdu, illegalAddress, "tag write to a read-only tag");
    const int last = std::min(first + count, tag->getElements());
    const int64_t size = elementSize(*tag);
    // Every value must have arrived; a text may end early at its NUL.
    for (int e = first; e < last; ++e) {
        const int64_t at = valuesAt + (e - first) * size;
        const int64_t available = std::min<int64_t>(size, pdu.length - at);
        if (available >= size)
            continue;
        const bool ended = tag->getType() == Dbase::STR && available > 0 &&
                           std::memchr(&pdu[static_cast<int>(at)], '\0', static_cast<size_t>(available)) != nullptr;
        if (!ended)
            return refuse(pdu, illegalValue, "tag write with fewer value bytes than its count");
    }
    for (int e = first; e < last; ++e) {
        const int64_t at = valuesAt + (e - first) * size;
        const int64_t available = std::min<int64_t>(size, pdu.length - at);
        decodeElement(*tag, e, &pdu[static_cast<int>(at)], static_cast<int>(available));
    }
    return 0;
}

int MbProc::nextTag(Modbus::Pdu& pdu, int& len)
{
    if (pdu.length < 6)
        return refuse(pdu, illegalValue, "tag walk without its cursor");
    uint32_t cursor = Net::readLE32(&pdu[2]);
    Dbase* tag = Dbase::nextObject(cursor);
    getTagInfo(pdu, len, tag);
    Net::writeLE32(&pdu[1 + tagInfoSize], cursor);
    len = tagInfoSize + 4;
    return 0;
}

int MbProc::getTagInfo(Modbus::Pdu& pdu, int& len, Dbase* tag)
{
    unsigned char* record = &pdu[1];
    std::memset(record, 0, tagInfoSize);
    len = tagInfoSize;
    if (tag == nullptr)
        return 0;
    // The handle travels in the byte order of the intercom tag id.
    Net::writeLE32(record, tag->getHandle());
    const std::string& name = tag->getName();
    std::memcpy(record + 4, name.data(), std::min<size_t>(name.size(), 32));
    const std::string& description = tag->getDescription();
    std::memcpy(record + 36, description.data(), std::min<size_t>(description.size(), 64));
    record[100] = static_cast<unsigned char>(tag->getType());
    record[101] = static_cast<unsigned char>(tag->getSize(0) & 0xFF);
    record[102] = static_cast<unsigned char>(tag->getElements() & 0xFF);
    Net::writeBE16(record + 103, tag->getAttr());
    Net::writeBE32(record + 105, tag->getGroup());
    record[109] = static_cast<unsigned char>(tag->getStat() & 0xFF);
    Net::writeBE32(record + 110, tag->getLastReadTime());
    Net::writeBE32(record + 114, tag->getLastWriteTime());
    Net::writeBE32(record + 118, tag->getReadCounter());
    Net::writeBE32(record + 122, tag->getWriteCounter());
    return 0;
}
