#include "HartIpClient.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include "SerialPeer.h"
#include "TestSupport.h"

namespace testsupport::hartipclient {

namespace {

void put16(std::string& s, unsigned v)
{
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}

}  // namespace

std::string message(uint8_t type, uint8_t id, const std::string& body, uint16_t sequence)
{
    std::string m;
    m += '\x01';
    m += static_cast<char>(type);
    m += static_cast<char>(id);
    m += '\0';
    put16(m, sequence);
    put16(m, static_cast<unsigned>(8 + body.size()));
    return m + body;
}

std::string initiate(uint32_t inactivityMs, uint16_t sequence)
{
    std::string body(1, '\x01');
    for (int shift = 24; shift >= 0; shift -= 8)
        body += static_cast<char>((inactivityMs >> shift) & 0xFF);
    return message(0, 0, body, sequence);
}

int initiated(const std::optional<std::string>& reply)
{
    if (!reply || reply->size() != 13 || (*reply)[1] != 1 || (*reply)[2] != 0)
        return -1;
    return static_cast<uint8_t>((*reply)[3]);
}

std::string frame(uint8_t command, const std::string& data, const std::vector<uint8_t>& address)
{
    std::string f(1, static_cast<char>(address.size() == 5 ? 0x82 : 0x02));
    f.append(address.begin(), address.end());
    f += static_cast<char>(command);
    f += static_cast<char>(data.size());
    f += data;
    uint8_t check = 0;
    for (char c : f)
        check ^= static_cast<uint8_t>(c);
    return f + static_cast<char>(check);
}

std::string pdu(const std::string& hartFrame, uint16_t sequence)
{
    return message(0, 3, hartFrame, sequence);
}

std::string command77(uint8_t command, const std::vector<uint8_t>& address, int preambles, const std::string& data)
{
    std::string request = std::string("\x00\x00", 2) + static_cast<char>(preambles);
    std::string embedded = frame(command, data, address);
    embedded.pop_back();  // without its check byte
    return request + embedded;
}

uint8_t byteAt(const std::string& s, size_t i)
{
    return i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
}

std::optional<Reply> hartReply(const std::string& m)
{
    if (m.size() < 8 + 6 || byteAt(m, 1) != 1)
        return std::nullopt;
    Reply r;
    r.delimiter = byteAt(m, 8);
    const size_t addressLength = (r.delimiter & 0x80) ? 5 : 1;
    r.address = m.substr(9, addressLength);
    const size_t countAt = 9 + addressLength + 1;
    r.command = byteAt(m, countAt - 1);
    const size_t count = byteAt(m, countAt);
    if (count < 2 || m.size() != countAt + 1 + count + 1 ||
        static_cast<size_t>((byteAt(m, 6) << 8) | byteAt(m, 7)) != m.size())
        return std::nullopt;
    r.code = byteAt(m, countAt + 1);
    r.status = byteAt(m, countAt + 2);
    r.data = m.substr(countAt + 3, count - 2);
    uint8_t x = 0;
    for (size_t i = 8; i < m.size(); ++i)
        x ^= byteAt(m, i);
    r.checkOk = x == 0;
    return r;
}

Client::Client(int type, uint16_t port, const char* from) : udp_(type == SOCK_DGRAM)
{
    fd_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    server_.sin_family = AF_INET;
    server_.sin_port = htons(port);
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    if (from && (inet_pton(AF_INET, from, &own.sin_addr) != 1 ||
                 bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0)) {
        closeNow();
        return;
    }
    if (!udp_ && connect(fd_, reinterpret_cast<sockaddr*>(&server_), sizeof server_) != 0)
        closeNow();
}

Client::Client(Connected c) : udp_(false), fd_(c.fd) {}

Client::~Client()
{
    closeNow();
}

void Client::closeNow()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool Client::send(const std::string& m)
{
    packets_.push_back({m, false});
    if (udp_)
        return sendto(fd_, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) ==
               static_cast<ssize_t>(m.size());
    return writeAll(fd_, m);
}

std::optional<std::string> Client::receive(int ms)
{
    std::string m;
    if (udp_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return std::nullopt;
        char buf[2048];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0)
            return std::nullopt;
        m.assign(buf, static_cast<size_t>(n));
    } else {
        m = readBytes(fd_, 8, ms);
        if (m.size() < 8)
            return std::nullopt;
        const size_t count = (byteAt(m, 6) << 8) | byteAt(m, 7);
        if (count > 8)
            m += readBytes(fd_, count - 8, ms);
    }
    packets_.push_back({m, true});
    return m;
}

std::string Client::exchange(const std::string& m)
{
    if (!send(m))
        return "";
    return receive().value_or("");
}

std::optional<Reply> Client::command(uint8_t command, const std::string& data, const std::vector<uint8_t>& address)
{
    return hartReply(exchange(pdu(frame(command, data, address))));
}

Repeater::Repeater(Client& client, std::string message, std::chrono::microseconds period) : client_(client)
{
    thread_ = std::thread([this, m = std::move(message), period] {
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            sent_ += client_.send(m) ? 1 : 0;
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
}

Repeater::~Repeater()
{
    stop_ = true;
    thread_.join();
    client_.send(message(0, 1, ""));
}

}  // namespace testsupport::hartipclient
