#include "TagClient.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559, "numbers travel as IEEE doubles");

using namespace intercom;

// Body offsets of the messages.
constexpr size_t countAt = body::count;
constexpr size_t flagAt = body::listFlag;
constexpr size_t listTagsAt = body::listTags;
constexpr size_t countedAt = body::countedData;
constexpr size_t readRecordBytes = body::readRecordBytes;
constexpr uint8_t lastBlock = walkEnded;

uint16_t readBE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t readBE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

uint16_t readLE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t readLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
           p[0];
}

void writeBE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void writeBE32(uint8_t* p, uint32_t v)
{
    writeBE16(p, static_cast<uint16_t>(v >> 16));
    writeBE16(p + 2, static_cast<uint16_t>(v));
}

// A NUL-padded text field: up to its first NUL, all of it when it has none.
std::string fieldText(const uint8_t* field, size_t bytes)
{
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, bytes));
}

// A double truncated toward zero, held inside int: a number beyond int takes the
// nearest limit and NaN gives 0, where a plain conversion would be undefined.
int truncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

bool ScanInt(const std::string& text, int& out)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return false;
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    value = negative ? -value : value;
    out = static_cast<int>(std::clamp(value, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
    return true;
}

std::string FormatDouble(double value)
{
    char small[64];
    int n = std::snprintf(small, sizeof small, "%f", value);
    if (n < static_cast<int>(sizeof small))
        return std::string(small, static_cast<size_t>(std::max(n, 0)));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", value);
    text.resize(static_cast<size_t>(n));
    return text;
}

int32_t intercomPort()
{
    constexpr int32_t servicePort = 503;
    const char* env = std::getenv("KV3_INTERCOM_PORT");
    if (env == nullptr || *env == '\0')
        return servicePort;
    char* end = nullptr;
    long port = std::strtol(env, &end, 10);
    return *end == '\0' && port > 0 && port <= 65535 ? static_cast<int32_t>(port) : servicePort;
}

// ---------------------------------------------------------------------------------
// TagInfo

void TagInfo::DecodeValues(const uint8_t* bytes, size_t length, int element)
{
    if (values.empty())
        return;
    int slot = 0;
    int count = elements;
    if (element != -1) {
        slot = element < elements ? element : 0;
        count = 1;
    }
    const size_t step = size;
    for (int k = 0; k < count; ++k, ++slot) {
        const size_t at = static_cast<size_t>(k) * step;
        const size_t into = static_cast<size_t>(slot) * step;
        if (at + step > length || into + step > values.size())
            return;
        const uint8_t* in = bytes + at;
        uint8_t* out = values.data() + into;
        switch (type) {
        case INTEGER: {
            const auto v = static_cast<int32_t>(readBE32(in));
            std::memcpy(out, &v, sizeof v);
            break;
        }
        case NUMERIC: {
            const uint64_t raw = static_cast<uint64_t>(readBE32(in)) << 32 | readBE32(in + 4);
            double v = 0;
            std::memcpy(&v, &raw, sizeof v);
            std::memcpy(out, &v, sizeof v);
            break;
        }
        case STRING:
            std::memcpy(out, in, step);
            break;
        default:
            return;
        }
    }
}

void TagInfo::AssignDescriptor(const TagInfo& other)
{
    name = other.name;
    description = other.description;
    attributes = other.attributes;
    status = other.status;
    type = other.type;
    size = other.size;
    elements = other.elements;
    groups = other.groups;
    lastReadTime = other.lastReadTime;
    lastWriteTime = other.lastWriteTime;
    readCount = other.readCount;
    writeCount = other.writeCount;
    tagId = other.tagId;
}

void TagInfo::ClearValues()
{
    values.assign(static_cast<size_t>(size) * elements, 0);
    valuesRead = false;
}

int32_t TagInfo::IntAt(int i) const
{
    const size_t at = static_cast<size_t>(i) * size;
    int32_t v = 0;
    if (type == INTEGER && i >= 0 && size >= sizeof v && at + sizeof v <= values.size())
        std::memcpy(&v, values.data() + at, sizeof v);
    return v;
}

double TagInfo::DoubleAt(int i) const
{
    const size_t at = static_cast<size_t>(i) * size;
    double v = 0;
    if (type == NUMERIC && i >= 0 && size >= sizeof v && at + sizeof v <= values.size())
        std::memcpy(&v, values.data() + at, sizeof v);
    return v;
}

std::string TagInfo::TextAt(int i) const
{
    const size_t at = static_cast<size_t>(i) * size;
    // A String tag of size 0 (or without elements) has an empty buffer and no data
    // pointer to read from.
    if (type != STRING || i < 0 || size == 0 || at + size > values.size())
        return {};
    return fieldText(values.data() + at, size);
}

// ---------------------------------------------------------------------------------
// TagClient: connection

TagClient::TagClient()
{
    if (!sockets::startup())
        throw std::runtime_error("Could not start WSA");
}

TagClient::~TagClient()
{
    CloseConnection();
    sockets::cleanup();
}

void TagClient::CloseConnection()
{
    if (socket == sockets::invalidSocket)
        return;
    sockets::close(socket);
    socket = sockets::invalidSocket;
    blockingMode = -1;
    ++stats.connectionsClosed;
}

void TagClient::Disconnect()
{
    CloseConnection();
}

bool TagClient::Connect()
{
    if (socket != sockets::invalidSocket)
        return true;
    const uint32_t start = sockets::tickCount();
    lastError = 0;

    std::vector<sockets::Address> addresses;
    if (int result = sockets::resolve(host, std::to_string(port), addresses); result != 0) {
        lastError = result;
        ++stats.errorCount;
        return false;
    }
    for (const sockets::Address& address : addresses) {
        sockets::Socket s = sockets::open(address);
        if (s == sockets::invalidSocket) {
            ++stats.errorCount;
            lastError = sockets::lastError();
            return false;
        }
        int mode = 1;
        if (connectTimeout != 0 && sockets::setBlocking(s, false) == 0)
            mode = 0;
        if (sockets::connect(s, address) == 0) {
            socket = s;
            blockingMode = mode;
            break;
        }
        lastError = sockets::lastError();
        if (lastError != WSAEWOULDBLOCK && lastError != WSAEINPROGRESS) {
            // Refused at once: the remaining addresses are not tried.
            sockets::close(s);
            ++stats.errorCount;
            return false;
        }
        if (sockets::waitConnected(s, connectTimeout) > 0) {
            socket = s;
            blockingMode = mode;
            break;
        }
        lastError = sockets::lastError();
        sockets::close(s);
        ++stats.errorCount;
    }
    if (socket == sockets::invalidSocket)
        return false;

    stats.connectTime = sockets::tickCount() - start;
    lastError = 0;
    // Every exchange is one small request and one reply: no Nagle delay, and socket
    // buffers the size of the frame buffers. Their results do not matter.
    sockets::setOption(socket, sockets::Option::NO_DELAY, 1);
    sockets::setOption(socket, sockets::Option::SEND_BUFFER, static_cast<int>(bufferSize));
    sockets::setOption(socket, sockets::Option::RECEIVE_BUFFER, static_cast<int>(bufferSize));
    sockets::setOption(socket, sockets::Option::KEEP_ALIVE, 1);
    ++stats.connectionsOpened;
    if (loadOnConnect)
        ListAll();
    return socket != sockets::invalidSocket;
}

bool TagClient::SetBlocking(bool blocking)
{
    const int wanted = blocking ? 1 : 0;
    if (socket != sockets::invalidSocket && blockingMode == wanted)
        return true;
    if (sockets::setBlocking(socket, blocking) != 0) {
        lastError = sockets::lastError();
        return false;
    }
    blockingMode = wanted;
    return true;
}

// ---------------------------------------------------------------------------------
// TagClient: frames

int TagClient::ReceiveExact(uint8_t* buffer, int count, uint32_t timeout)
{
    if (!SetBlocking(timeout == 0))
        return 0;
    if (count < 1)
        return 0;
    int have = 0;
    while (have < count) {
        if (timeout != 0) {
            int ready = sockets::waitReadable(socket, timeout);
            if (ready == 0) {
                ++stats.errorCount;
                return 0;
            }
            if (ready < 0) {
                lastError = sockets::lastError();
                ++stats.errorCount;
                if (lastError == WSAEINTR) {
                    ++stats.errorCount;
                    continue;
                }
                return 0;
            }
        }
        int n = sockets::recv(socket, buffer + have, count - have);
        if (n <= 0) {
            lastError = n == 0 ? 0 : sockets::lastError();
            ++stats.errorCount;
            return 0;
        }
        ++stats.rxPackets;
        stats.rxBytes += static_cast<uint32_t>(n);
        have += n;
    }
    return count;
}

int TagClient::ReceiveFrame()
{
    lastError = 0;
    uint8_t length[2];
    int body = 0;
    if (ReceiveExact(length, 2, responseTimeout) == 2) {
        body = readBE16(length);
        if (ReceiveExact(rxBuffer.data(), body, dataTimeout) != body)
            body = 0;
    }
    if (body == 0) {
        CloseConnection();
        return 0;
    }
    ++stats.rxFrames;
    return body;
}

int TagClient::SendFrame(uint16_t total)
{
    // The header alone is a frame (an empty body, which the service refuses); fewer
    // bytes cannot carry the header's own length.
    const size_t header = HeaderBytes();
    if (total < header) {
        ++stats.txFrames;
        return 0;
    }
    uint8_t* frame = txBuffer.data();
    if (useMarker) {
        writeBE32(frame, frameMarker);
        writeBE16(frame + 4, static_cast<uint16_t>(total - 6));
    } else {
        writeBE16(frame, static_cast<uint16_t>(total - 2));
    }
    // A stream socket may take the frame in parts, or have no room for a moment
    // while it is non-blocking: the rest follows, or the service would wait for it
    // for ever while this client waits for the reply.
    int sent = 0;
    bool failed = false;
    while (sent < total) {
        int n = sockets::send(socket, frame + sent, total - sent);
        if (n > 0) {
            sent += n;
            continue;
        }
        lastError = n == 0 ? WSAECONNRESET : sockets::lastError();
        if (n < 0 && lastError == WSAEWOULDBLOCK) {
            if (sockets::waitWritable(socket, dataTimeout != 0 ? dataTimeout : UINT32_MAX) > 0)
                continue;
            if (sockets::lastError() != 0)
                lastError = sockets::lastError();
        }
        failed = true;
        break;
    }
    ++stats.txFrames;
    stats.txBytes += static_cast<uint32_t>(sent);
    if (failed) {
        ++stats.errorCount;
        CloseConnection();
        return 0;
    }
    return sent;
}

int TagClient::Malformed()
{
    ++stats.errorCount;
    CloseConnection();
    return 0;
}

// ---------------------------------------------------------------------------------
// TagClient: messages

void TagClient::ParseDescriptor(const uint8_t* d, TagInfo& tag)
{
    namespace at = descriptor;
    std::memcpy(tag.tagId.data(), d + at::tagId, tag.tagId.size());
    tag.name = fieldText(d + at::name, at::nameBytes);
    tag.description = fieldText(d + at::description, at::descriptionBytes);
    tag.type = static_cast<int8_t>(d[at::type]);
    tag.size = d[at::size];
    tag.elements = d[at::elements];
    tag.attributes = readLE16(d + at::attributes);
    tag.groups = readLE32(d + at::groups);
    tag.lastReadTime = readLE32(d + at::lastReadTime);
    tag.lastWriteTime = readLE32(d + at::lastWriteTime);
    tag.readCount = readLE32(d + at::readCounter);
    tag.writeCount = readLE32(d + at::writeCounter);
}

bool TagClient::StoreDescriptors(const uint8_t* first, size_t count)
{
    std::vector<TagInfo> block(count);
    for (size_t i = 0; i < count; ++i) {
        TagInfo& tag = block[i];
        ParseDescriptor(first + i * descriptor::bytes, tag);
        // Values are read as 4 and 8 bytes: a size that does not hold them describes
        // no tag the service has.
        if ((tag.type == TagInfo::INTEGER && tag.size != 4) || (tag.type == TagInfo::NUMERIC && tag.size != 8))
            return false;
    }
    for (TagInfo& tag : block) {
        tag.ClearValues();
        std::string name = tag.name;
        tags.insert_or_assign(std::move(name), std::move(tag));
    }
    return true;
}

int TagClient::ListAll()
{
    const uint32_t start = sockets::tickCount();
    const size_t header = HeaderBytes();
    tags.clear();
    TxBody()[0] = LIST_ALL;
    const auto total = static_cast<uint16_t>(header + 1);
    int received = 0;
    bool more = SendFrame(total) != 0;
    while (more) {
        const int length = ReceiveFrame();
        if (length > 0) {
            const uint8_t* body = rxBuffer.data();
            if (body[0] & failureBit)
                break;
            if (body[0] != LIST_ALL || static_cast<size_t>(length) < listTagsAt) {
                Malformed();
                break;
            }
            const size_t count = readBE16(body + countAt);
            const bool last = body[flagAt] == lastBlock;
            // A block that is not the last must bring tags, or the walk would never end.
            if (count * descriptor::bytes > static_cast<size_t>(length) - listTagsAt || (count == 0 && !last)) {
                Malformed();
                break;
            }
            if (!StoreDescriptors(body + listTagsAt, count)) {
                Malformed();
                break;
            }
            received += static_cast<int>(count);
            if (last)
                break;
        }
        more = SendFrame(total) != 0;
    }
    stats.loadTime = sockets::tickCount() - start;
    return received;
}

int TagClient::LookupByName(const std::vector<std::string>& names)
{
    const uint32_t start = sockets::tickCount();
    const size_t header = HeaderBytes();
    tags.clear();
    size_t next = 0;
    int received = 0;
    do {
        uint8_t* body = TxBody();
        body[0] = LOOK_UP;
        size_t frame = header + countedAt;
        size_t batch = next;
        for (; batch < names.size(); ++batch) {
            const std::string& name = names[batch];
            if (frame + name.size() + 1 > maxFrame)
                break;
            std::memcpy(txBuffer.data() + frame, name.data(), name.size());
            txBuffer[frame + name.size()] = 0;
            frame += name.size() + 1;
        }
        const size_t asked = batch - next;
        writeBE16(body + countAt, static_cast<uint16_t>(asked));
        if (SendFrame(static_cast<uint16_t>(frame)) == 0)
            return 0;
        const int length = ReceiveFrame();
        if (length == 0)
            return 0;
        const uint8_t* reply = rxBuffer.data();
        if (reply[0] & failureBit)
            return 0;
        if (reply[0] != LOOK_UP || static_cast<size_t>(length) < countedAt)
            return Malformed();
        const size_t count = readBE16(reply + countAt);
        // Every reply answers at least the first name asked, or the next batch would
        // ask the same names for ever.
        if (count == 0 || count > asked || count * descriptor::bytes > static_cast<size_t>(length) - countedAt)
            return Malformed();
        if (!StoreDescriptors(reply + countedAt, count))
            return Malformed();
        received += static_cast<int>(count);
        next += count;
    } while (next < names.size());
    stats.loadTime = sockets::tickCount() - start;
    return received;
}

size_t TagClient::RecordBytes(const TagInfo& tag, int element)
{
    // One element of a tag without elements brings its status alone.
    const size_t values = element == -1 ? tag.elements : std::min<size_t>(tag.elements, 1);
    return 1 + values * tag.size;
}

int TagClient::ReadBatch(std::map<std::string, TagInfo>::iterator& next, int element)
{
    const size_t header = HeaderBytes();
    uint8_t* body = TxBody();
    body[0] = READ_VALUES;
    const auto first = next;
    size_t frame = header + countedAt;
    size_t reply = countedAt;
    size_t asked = 0;
    // As many tags as the request holds, and no more than their values fill a reply.
    for (; next != tags.end() && frame + readRecordBytes <= maxFrame; ++next, ++asked) {
        const size_t record = RecordBytes(next->second, element);
        if (asked > 0 && reply + record > maxFrame)
            break;
        uint8_t* p = txBuffer.data() + frame;
        std::memcpy(p, next->second.tagId.data(), next->second.tagId.size());
        p[4] = element == -1 ? allElements : static_cast<uint8_t>(element);
        frame += readRecordBytes;
        reply += record;
    }
    writeBE16(body + countAt, static_cast<uint16_t>(asked));

    if (SendFrame(static_cast<uint16_t>(frame)) == 0)
        return -1;
    const int length = ReceiveFrame();
    if (length == 0)
        return -1;
    const uint8_t* in = rxBuffer.data();
    if (in[0] & failureBit)
        return -1;
    if (in[0] != READ_VALUES || static_cast<size_t>(length) < countedAt) {
        Malformed();
        return -1;
    }
    const size_t count = readBE16(in + countAt);
    if (count == 0)
        return 0;
    if (count > asked) {
        Malformed();
        return -1;
    }
    // The records must fill the reply exactly as the descriptors say: anything else
    // would put one tag's values into another.
    size_t expected = countedAt;
    auto tag = first;
    for (size_t i = 0; i < count; ++i, ++tag)
        expected += RecordBytes(tag->second, element);
    if (expected != static_cast<size_t>(length)) {
        Malformed();
        return -1;
    }

    size_t at = countedAt;
    tag = first;
    for (size_t i = 0; i < count; ++i, ++tag) {
        TagInfo& t = tag->second;
        const size_t record = RecordBytes(t, element);
        t.status = static_cast<int8_t>(in[at]);
        t.DecodeValues(in + at + 1, record - 1, element);
        t.valuesRead = true;
        at += record;
    }
    return static_cast<int>(count);
}

int TagClient::ReadValues(int element)
{
    const uint32_t start = sockets::tickCount();
    for (auto& [name, tag] : tags)
        tag.valuesRead = false;
    if (element < -1 || element > 254)
        return 0;
    auto next = tags.begin();
    int received = 0;
    do {
        const int count = ReadBatch(next, element);
        if (count < 0)
            return 0;
        if (count == 0) {
            stats.readTime = sockets::tickCount() - start;
            return 0;
        }
        received += count;
    } while (next != tags.end());
    stats.readTime = sockets::tickCount() - start;
    return received;
}

const TagInfo* TagClient::WriteTarget(const std::string& name, int32_t type, int element) const
{
    auto it = tags.find(name);
    if (it == tags.end() || it->second.type != type || element < 0 || element >= it->second.elements)
        return nullptr;
    return &it->second;
}

bool TagClient::WriteElement(const TagInfo& tag, int element, const uint8_t* value)
{
    uint8_t* request = TxBody();
    request[body::code] = WRITE_VALUES;
    request[body::writeFirst] = static_cast<uint8_t>(element);
    request[body::writeCount] = 1;
    std::memcpy(request + body::writeTagId, tag.tagId.data(), tag.tagId.size());
    std::memcpy(request + body::writeValues, value, tag.size);
    if (SendFrame(static_cast<uint16_t>(HeaderBytes() + body::writeValues + tag.size)) == 0)
        return false;
    const int length = ReceiveFrame();
    if (length == 0)
        return false;
    if (rxBuffer[0] & failureBit)
        return false;
    if (rxBuffer[0] != WRITE_VALUES || length != 1)
        return Malformed() != 0;
    return true;
}

bool TagClient::WriteInt(const std::string& name, int element, int32_t value)
{
    const TagInfo* tag = WriteTarget(name, TagInfo::INTEGER, element);
    if (tag == nullptr)
        return false;
    uint8_t wire[4];
    writeBE32(wire, static_cast<uint32_t>(value));
    return WriteElement(*tag, element, wire);
}

bool TagClient::WriteNumber(const std::string& name, int element, double value)
{
    const TagInfo* tag = WriteTarget(name, TagInfo::NUMERIC, element);
    if (tag == nullptr)
        return false;
    uint64_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    uint8_t wire[8];
    writeBE32(wire, static_cast<uint32_t>(raw >> 32));
    writeBE32(wire + 4, static_cast<uint32_t>(raw));
    return WriteElement(*tag, element, wire);
}

bool TagClient::WriteText(const std::string& name, int element, const std::string& text)
{
    const TagInfo* tag = WriteTarget(name, TagInfo::STRING, element);
    if (tag == nullptr || text.size() > tag->size)
        return false;
    std::array<uint8_t, descriptor::maxWireSize> wire{};
    std::memcpy(wire.data(), text.data(), text.size());
    return WriteElement(*tag, element, wire.data());
}

// ---------------------------------------------------------------------------------
// TagClient: values

bool TagClient::GetIntValue(const std::string& name, int& out) const
{
    auto it = tags.find(name);
    if (it == tags.end())
        return false;
    const TagInfo& tag = it->second;
    switch (tag.type) {
    case TagInfo::INTEGER:
        out = tag.IntAt(0);
        break;
    case TagInfo::NUMERIC:
        out = truncateToInt(tag.DoubleAt(0));
        break;
    case TagInfo::STRING:
        out = 0;
        ScanInt(tag.TextAt(0), out);
        break;
    default:
        break;
    }
    return true;
}

bool TagClient::GetDoubleValue(const std::string& name, double& out) const
{
    auto it = tags.find(name);
    if (it == tags.end())
        return false;
    const TagInfo& tag = it->second;
    switch (tag.type) {
    case TagInfo::INTEGER:
        out = tag.IntAt(0);
        break;
    case TagInfo::NUMERIC:
        out = tag.DoubleAt(0);
        break;
    case TagInfo::STRING: {
        out = 0.0;
        const std::string text = tag.TextAt(0);
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (end != text.c_str())
            out = v;
        break;
    }
    default:
        break;
    }
    return true;
}

bool TagClient::GetStringValue(const std::string& name, std::string& out) const
{
    auto it = tags.find(name);
    if (it == tags.end())
        return false;
    const TagInfo& tag = it->second;
    switch (tag.type) {
    case TagInfo::INTEGER:
        out = std::to_string(tag.IntAt(0));
        break;
    case TagInfo::NUMERIC:
        out = FormatDouble(tag.DoubleAt(0));
        break;
    case TagInfo::STRING:
        out = tag.TextAt(0);
        break;
    default:
        break;
    }
    return true;
}
