#include "IntercomProtocol.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "ClassDbase.h"
#include "ClassNet.h"

namespace intercom {

namespace {

static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559, "numbers travel as IEEE doubles");

// The reply under construction in the send buffer: the body grows behind the two
// length bytes and never past limit (a frame position).
class Reply {
public:
    Reply(uint8_t* frame, size_t limit) : frame_(frame), limit_(limit) {}

    size_t position() const { return position_; }
    size_t room() const { return limit_ - position_; }
    /// n bytes at the end of the body, or null when they do not fit.
    uint8_t* put(size_t n)
    {
        if (n > room())
            return nullptr;
        uint8_t* p = frame_ + position_;
        position_ += n;
        return p;
    }
    void putByte(uint8_t value) { *put(1) = value; }
    void putBE16(uint16_t value) { Net::writeBE16(put(2), value); }
    void setByte(size_t bodyOffset, uint8_t value) { frame_[lengthBytes + bodyOffset] = value; }
    void setBE16(size_t bodyOffset, uint16_t value) { Net::writeBE16(frame_ + lengthBytes + bodyOffset, value); }
    /// Writes the body length; returns the frame's length.
    size_t finish()
    {
        Net::writeBE16(frame_, static_cast<uint16_t>(position_ - lengthBytes));
        return position_;
    }

private:
    uint8_t* frame_;
    size_t limit_;
    size_t position_ = lengthBytes;
};

// Every reply starts small enough for these writes; the limits are frame positions.
constexpr size_t frameLimit = bufferSize;
constexpr size_t readLimit = lengthBytes + maxBody;

size_t failure(uint8_t* frame, uint8_t code)
{
    Reply reply(frame, frameLimit);
    reply.putByte(failureCode(code));
    return reply.finish();
}

// Bytes of one value on the wire, or -1 for a tag the protocol cannot carry. A
// string travels in the size its descriptor announces: a longer one is cut.
int valueSize(const Dbase& tag)
{
    switch (tag.getType()) {
    case Dbase::INT:
        return 4;
    case Dbase::NUM:
        return 8;
    case Dbase::STR: {
        const int size = tag.getSize(0);  // a size beyond int gives a negative number here
        return size < 0 ? -1 : std::min(size, descriptor::maxWireSize);
    }
    }
    return -1;
}

// Elements a read of all elements carries: as many as the descriptor announces.
int wireElements(const Dbase& tag)
{
    return std::clamp(tag.getElements(), 0, descriptor::maxWireElements);
}

void putBE64(uint8_t* p, uint64_t value)
{
    Net::writeBE32(p, static_cast<uint32_t>(value >> 32));
    Net::writeBE32(p + 4, static_cast<uint32_t>(value));
}

uint64_t readBE64(const uint8_t* p)
{
    return static_cast<uint64_t>(Net::readBE32(p)) << 32 | Net::readBE32(p + 4);
}

// Copies at most bytes bytes of text into a field of that many bytes and pads the
// rest with NULs: a text of the field's length or more leaves no NUL.
void putPadded(uint8_t* field, size_t bytes, const std::string& text)
{
    size_t n = std::min(bytes, text.size());
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, bytes - n);
}

// One element, read quietly, in the wire form of its type (size bytes at out).
void encodeValue(Dbase& tag, int element, size_t size, uint8_t* out)
{
    switch (tag.getType()) {
    case Dbase::INT: {
        int value = 0;
        tag.readValue(value, element, true);
        Net::writeBE32(out, static_cast<uint32_t>(value));
        break;
    }
    case Dbase::NUM: {
        double value = 0;
        tag.readValue(value, element, true);
        putBE64(out, std::bit_cast<uint64_t>(value));
        break;
    }
    case Dbase::STR: {
        std::string text;
        tag.readValue(text, element, true);
        // A loaded string tag holds its text followed by NUL fill: the text ends at
        // the first NUL, as the raw form reads it.
        text.resize(std::min(text.find('\0'), text.size()));
        putPadded(out, size, text);
        break;
    }
    }
}

// One element from its wire form (size bytes at in), written counted, not forced.
void decodeValue(Dbase& tag, int element, size_t size, const uint8_t* in)
{
    switch (tag.getType()) {
    case Dbase::INT:
        tag.writeValue(static_cast<int>(static_cast<int32_t>(Net::readBE32(in))), element, false, false);
        break;
    case Dbase::NUM:
        tag.writeValue(std::bit_cast<double>(readBE64(in)), element, false, false);
        break;
    case Dbase::STR: {
        const char* text = reinterpret_cast<const char*>(in);
        tag.writeValue(std::string(text, strnlen(text, size)), element, false, false);
        break;
    }
    }
}

size_t listAll(uint8_t* frame, uint32_t& cursor)
{
    Reply reply(frame, frameLimit);
    reply.putByte(LIST_ALL);
    reply.putBE16(0);
    reply.putByte(walkGoesOn);
    uint16_t count = 0;
    uint8_t flag = walkGoesOn;
    // Only take a tag from the walk when its descriptor still fits: the cursor then
    // continues with the next one in the following request.
    while (reply.position() + descriptor::bytes <= frameLimit) {
        Dbase* tag = Dbase::nextObject(cursor);
        if (tag == nullptr) {
            flag = walkEnded;
            break;
        }
        serializeDbase(*tag, reply.put(descriptor::bytes));
        ++count;
    }
    reply.setBE16(body::count, count);
    reply.setByte(body::listFlag, flag);
    return reply.finish();
}

// Fails (false) on a count of 0, a name not ended inside the body, or a name not
// found; stops early, with the names before, when the reply is full.
bool lookUp(const uint8_t* request, size_t length, Reply& reply)
{
    if (length < body::lookUpNames)
        return false;
    uint16_t count = Net::readBE16(request + body::count);
    if (count == 0)
        return false;
    reply.putByte(LOOK_UP);
    reply.putBE16(0);
    const uint8_t* next = request + body::lookUpNames;
    const uint8_t* end = request + length;
    uint16_t sent = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const auto* nul = static_cast<const uint8_t*>(std::memchr(next, 0, static_cast<size_t>(end - next)));
        if (nul == nullptr)
            return false;
        std::string name(reinterpret_cast<const char*>(next), static_cast<size_t>(nul - next));
        next = nul + 1;
        Dbase* tag = Dbase::findObject(name);
        if (tag == nullptr)
            return false;
        // One descriptor's room stays free; the client asks again for the rest.
        if (reply.position() + descriptor::bytes > frameLimit - descriptor::bytes)
            break;
        serializeDbase(*tag, reply.put(descriptor::bytes));
        ++sent;
    }
    reply.setBE16(body::count, sent);
    return true;
}

// The status byte and the selected elements of one tag; false when the tag's type
// cannot be carried or the values do not fit the reply.
bool appendValues(Dbase& tag, uint8_t element, Reply& reply)
{
    const int size = valueSize(tag);
    if (size < 0)
        return false;
    const int n = tag.getElements();
    int first = 0;
    int last = 0;
    if (element == allElements) {
        last = wireElements(tag);
    } else if (element < n) {
        first = element;
        last = element + 1;
    } else {
        last = n > 0 ? 1 : 0;  // an index beyond the tag reads element 0
    }
    // In 64 bits: elements times a string size can pass 32 bits on the device.
    const uint64_t bytes = 1 + static_cast<uint64_t>(last - first) * static_cast<uint64_t>(size);
    if (bytes > reply.room())
        return false;
    reply.putByte(static_cast<uint8_t>(tag.getStat() & 0xFF));
    for (int e = first; e < last; ++e)
        encodeValue(tag, e, static_cast<size_t>(size), reply.put(static_cast<size_t>(size)));
    return true;
}

bool readValues(const uint8_t* request, size_t length, Reply& reply)
{
    if (length < body::countedData)
        return false;
    uint16_t count = Net::readBE16(request + body::count);
    if (count == 0)
        return false;
    if (body::countedData + size_t{count} * body::readRecordBytes > length)
        return false;
    reply.putByte(READ_VALUES);
    reply.putBE16(count);
    const uint8_t* record = request + body::countedData;
    for (uint16_t i = 0; i < count; ++i, record += body::readRecordBytes) {
        Dbase* tag = Dbase::fromHandle(Net::readLE32(record));
        if (tag == nullptr || !appendValues(*tag, record[4], reply))
            return false;
    }
    return true;
}

bool writeValues(const uint8_t* request, size_t length, Reply& reply)
{
    if (length < body::writeValues)
        return false;
    Dbase* tag = Dbase::fromHandle(Net::readLE32(request + body::writeTagId));
    if (tag == nullptr)
        return false;
    // A read-only tag is for the gateway's own writers; a PC client may not change it.
    if (tag->getAttr() & Dbase::RO)
        return false;
    const int first = request[body::writeFirst];
    const int count = request[body::writeCount];
    const int n = tag->getElements();
    if (count > 0 && first < n) {
        const int size = valueSize(*tag);
        if (size < 0)
            return false;
        const int last = std::min(first + count, n);
        const uint64_t bytes = static_cast<uint64_t>(last - first) * static_cast<uint64_t>(size);
        if (bytes > length - body::writeValues)
            return false;  // checked before the first write: all or nothing
        const uint8_t* value = request + body::writeValues;
        for (int e = first; e < last; ++e, value += size)
            decodeValue(*tag, e, static_cast<size_t>(size), value);
    }
    reply.putByte(WRITE_VALUES);
    return true;
}

}  // namespace

bool isFrameMarker(const uint8_t* p)
{
    return Net::readBE32(p) == frameMarker;
}

uint16_t bodyLength(const uint8_t* p)
{
    return Net::readBE16(p);
}

size_t serializeDbase(const Dbase& tag, uint8_t* out)
{
    namespace d = descriptor;
    Net::writeLE32(out + d::tagId, tag.getHandle());
    putPadded(out + d::name, d::nameBytes, tag.getName());
    putPadded(out + d::description, d::descriptionBytes, tag.getDescription());
    out[d::type] = static_cast<uint8_t>(tag.getType());
    // A value the byte cannot hold is announced as 255, and a read of all elements
    // carries exactly what is announced (valueSize, wireElements).
    out[d::size] = static_cast<uint8_t>(std::clamp(tag.getSize(0), 0, d::maxWireSize));
    out[d::elements] = static_cast<uint8_t>(wireElements(tag));
    Net::writeLE16(out + d::attributes, tag.getAttr());
    Net::writeLE32(out + d::groups, tag.getGroup());
    Net::writeLE32(out + d::lastReadTime, tag.getLastReadTime());
    Net::writeLE32(out + d::lastWriteTime, tag.getLastWriteTime());
    Net::writeLE32(out + d::readCounter, tag.getReadCounter());
    Net::writeLE32(out + d::writeCounter, tag.getWriteCounter());
    return d::bytes;
}

size_t handleRequest(const uint8_t* request, size_t length, uint8_t* frame, size_t room, uint32_t& cursor)
{
    if (frame == nullptr || room < bufferSize)
        return 0;
    if (length == 0 || request == nullptr)
        return failure(frame, 0);
    const uint8_t code = request[body::code];
    if (length > maxBody)
        return failure(frame, code);

    Reply reply(frame, code == READ_VALUES ? readLimit : frameLimit);
    bool ok = false;
    switch (code) {
    case LIST_ALL:
        return listAll(frame, cursor);
    case LOOK_UP:
        ok = lookUp(request, length, reply);
        break;
    case READ_VALUES:
        ok = readValues(request, length, reply);
        break;
    case WRITE_VALUES:
        ok = writeValues(request, length, reply);
        break;
    default:
        break;
    }
    return ok ? reply.finish() : failure(frame, code);
}

std::string dumpFrame(const char* prefix, const uint8_t* frame, size_t length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = prefix;
    text.reserve(text.size() + 3 * length);
    for (size_t i = 0; i < length; ++i) {
        text += digits[frame[i] >> 4];
        text += digits[frame[i] & 0x0F];
        text += ' ';
    }
    return text;
}

}  // namespace intercom
