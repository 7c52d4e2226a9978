#include "IntercomClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "IntercomWire.h"

namespace testsupport {

namespace {

uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

static_assert(IntercomTag::bytes == intercom::descriptor::bytes);

std::string field(const uint8_t* p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

void appendBE16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

IntercomTag IntercomTag::decode(const uint8_t* p)
{
    namespace d = intercom::descriptor;
    IntercomTag t;
    std::memcpy(t.id.data(), p + d::tagId, 4);
    t.name = field(p + d::name, d::nameBytes);
    t.description = field(p + d::description, d::descriptionBytes);
    t.type = p[d::type];
    t.size = p[d::size];
    t.elements = p[d::elements];
    t.attributes = static_cast<uint16_t>(p[d::attributes] | p[d::attributes + 1] << 8);
    t.groups = le32(p + d::groups);
    t.lastReadTime = le32(p + d::lastReadTime);
    t.lastWriteTime = le32(p + d::lastWriteTime);
    t.readCounter = le32(p + d::readCounter);
    t.writeCounter = le32(p + d::writeCounter);
    return t;
}

uint32_t IntercomTag::handle() const
{
    return le32(id.data());
}

TagId tagIdOf(uint32_t handle)
{
    return {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8), static_cast<uint8_t>(handle >> 16),
            static_cast<uint8_t>(handle >> 24)};
}

Bytes listAllRequest()
{
    return {intercom::LIST_ALL};
}

Bytes lookUpRequest(const std::vector<std::string>& names)
{
    Bytes body{intercom::LOOK_UP};
    appendBE16(body, static_cast<uint16_t>(names.size()));
    for (const auto& name : names) {
        body.insert(body.end(), name.begin(), name.end());
        body.push_back(0);
    }
    return body;
}

Bytes readRequest(const std::vector<ReadRecord>& records)
{
    Bytes body{intercom::READ_VALUES};
    appendBE16(body, static_cast<uint16_t>(records.size()));
    for (const auto& r : records) {
        body.insert(body.end(), r.id.begin(), r.id.end());
        body.push_back(r.element);
    }
    return body;
}

Bytes writeRequest(uint8_t first, uint8_t count, const TagId& id, const Bytes& values)
{
    Bytes body{intercom::WRITE_VALUES, first, count};
    body.insert(body.end(), id.begin(), id.end());
    body.insert(body.end(), values.begin(), values.end());
    return body;
}

void appendInt(Bytes& out, int32_t value)
{
    auto v = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void appendNumber(Bytes& out, double value)
{
    auto v = std::bit_cast<uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void appendText(Bytes& out, const std::string& text, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

int32_t intAt(const Bytes& in, size_t offset)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | in.at(offset + i);
    return static_cast<int32_t>(v);
}

double numberAt(const Bytes& in, size_t offset)
{
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i)
        v = v << 8 | in.at(offset + i);
    return std::bit_cast<double>(v);
}

uint16_t be16At(const Bytes& in, size_t offset)
{
    return static_cast<uint16_t>(in.at(offset) << 8 | in.at(offset + 1));
}

IntercomClient::IntercomClient(int fd) : fd_(fd) {}

IntercomClient::~IntercomClient()
{
    close();
}

void IntercomClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int IntercomClient::connectLoopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool IntercomClient::sendRaw(const Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

Bytes framed(const Bytes& body)
{
    Bytes frame;
    appendBE16(frame, static_cast<uint16_t>(intercom::frameMarker >> 16));
    appendBE16(frame, static_cast<uint16_t>(intercom::frameMarker));
    appendBE16(frame, static_cast<uint16_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

bool IntercomClient::sendFrame(const Bytes& body)
{
    return sendRaw(framed(body));
}

bool IntercomClient::readFull(uint8_t* p, size_t n, int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (n > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{fd_, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        ssize_t got = ::read(fd_, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

std::optional<Bytes> IntercomClient::receive(int ms)
{
    uint8_t length[2];
    if (!readFull(length, 2, ms))
        return std::nullopt;
    Bytes body(static_cast<size_t>(length[0] << 8 | length[1]));
    if (!body.empty() && !readFull(body.data(), body.size(), ms))
        return std::nullopt;
    return body;
}

std::optional<Bytes> IntercomClient::call(const Bytes& body, int ms)
{
    if (!sendFrame(body))
        return std::nullopt;
    return receive(ms);
}

bool IntercomClient::waitClosed(int ms)
{
    uint8_t byte;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{fd_, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        ssize_t got = ::read(fd_, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // A reset counts as closed as well as an orderly end.
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }
}

IntercomClient::ListPage IntercomClient::listAll(int ms)
{
    ListPage page;
    std::optional<Bytes> reply = call(listAllRequest(), ms);
    namespace body = intercom::body;
    if (!reply || reply->size() < body::listTags || (*reply)[body::code] != intercom::LIST_ALL)
        return page;
    size_t count = be16At(*reply, body::count);
    if (reply->size() != body::listTags + count * IntercomTag::bytes)
        return page;
    page.flag = (*reply)[body::listFlag];
    for (size_t i = 0; i < count; ++i)
        page.tags.push_back(IntercomTag::decode(reply->data() + body::listTags + i * IntercomTag::bytes));
    page.ok = true;
    return page;
}

std::vector<IntercomTag> IntercomClient::listEverything(int* pages)
{
    std::vector<IntercomTag> all;
    int n = 0;
    for (;;) {
        ListPage page = listAll();
        ++n;
        if (!page.ok)
            break;
        all.insert(all.end(), page.tags.begin(), page.tags.end());
        if (page.flag == intercom::walkEnded)
            break;
    }
    if (pages)
        *pages = n;
    return all;
}

std::optional<std::vector<IntercomTag>> IntercomClient::lookUp(const std::vector<std::string>& names, int ms)
{
    std::optional<Bytes> reply = call(lookUpRequest(names), ms);
    namespace body = intercom::body;
    if (!reply || reply->size() < body::countedData || (*reply)[body::code] != intercom::LOOK_UP)
        return std::nullopt;
    size_t count = be16At(*reply, body::count);
    if (reply->size() != body::countedData + count * IntercomTag::bytes)
        return std::nullopt;
    std::vector<IntercomTag> tags;
    for (size_t i = 0; i < count; ++i)
        tags.push_back(IntercomTag::decode(reply->data() + body::countedData + i * IntercomTag::bytes));
    return tags;
}

}  // namespace testsupport
