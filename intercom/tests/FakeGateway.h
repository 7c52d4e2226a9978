#pragma once
// A loopback server for what the gateway's intercom service never sends: replies
// cut short, lying counts, stalls and resets. It accepts connections one after the
// other and runs the test's script on each; frames are built here byte by byte.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace intercomtest {

using Bytes = std::vector<uint8_t>;

inline void putBE16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

/// A reply frame: the body's length and the body.
inline Bytes replyFrame(const Bytes& body)
{
    Bytes frame;
    putBE16(frame, static_cast<uint16_t>(body.size()));
    for (uint8_t byte : body)
        frame.push_back(byte);
    return frame;
}

/// A 125-byte descriptor with the given id byte (handle id, 0, 0, 0).
inline Bytes descriptor(const std::string& name, uint8_t type, uint8_t size, uint8_t elements, uint8_t id = 1)
{
    Bytes d(125, 0);
    d[0] = id;
    std::memcpy(d.data() + 4, name.data(), std::min<size_t>(name.size(), 32));
    d[100] = type;
    d[101] = size;
    d[102] = elements;
    return d;
}

inline bool sendBytes(int fd, const Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

inline bool readFull(int fd, uint8_t* p, size_t n, int ms = 10000)
{
    while (n > 0) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, ms) <= 0)
            return false;
        ssize_t got = recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

/// One request's body, marker checked; empty at the end of the connection.
inline Bytes readRequest(int fd)
{
    uint8_t head[6];
    if (!readFull(fd, head, sizeof head))
        return {};
    EXPECT_EQ(Bytes(head, head + 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    Bytes body(static_cast<size_t>(head[4] << 8 | head[5]));
    if (!readFull(fd, body.data(), body.size()))
        return {};
    return body;
}

/// Waits until the client closes its end; true when it did within ms.
inline bool waitForClose(int fd, int ms = 10000)
{
    uint8_t byte;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, ms) <= 0)
            return false;
        if (recv(fd, &byte, 1, 0) <= 0)
            return true;
    }
}

class FakeGateway {
public:
    using Script = std::function<void(int fd)>;

    /// Serves one connection after the other with script, connections times.
    explicit FakeGateway(Script script, int connections = 1)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, connections, script = std::move(script)] {
            for (int i = 0; i < connections; ++i) {
                pollfd entry{listener_, POLLIN, 0};
                if (poll(&entry, 1, 10000) <= 0)
                    return;
                int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0)
                    return;
                script(fd);
                close(fd);
            }
        });
    }

    ~FakeGateway()
    {
        thread_.join();
        close(listener_);
    }

    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace intercomtest
