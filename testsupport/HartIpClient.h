#pragma once
// A HART-IP client on loopback, over UDP or TCP, as a PC tool talks to the gateway's
// HART-IP server: the messages it sends (session initiate and close, keep-alives,
// token-passing PDUs carrying HART request frames), the replies it reads taken
// apart, and what went either way kept for tshark (HartCapture.h).

#include <sys/socket.h>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HartCapture.h"

namespace testsupport::hartipclient {

/// A message: the header (version 1, type, id, status 0, sequence, byte count) and the body.
std::string message(uint8_t type, uint8_t id, const std::string& body, uint16_t sequence = 1);
/// A session initiate as primary master, asking for the inactivity time.
std::string initiate(uint32_t inactivityMs, uint16_t sequence = 1);
/// The status of a session-initiate reply; -1 for none.
int initiated(const std::optional<std::string>& reply);
/// A HART request frame without preambles: short address 0x80 (polling address 0
/// of the primary master) or the 5 bytes of a long address.
std::string frame(uint8_t command, const std::string& data, const std::vector<uint8_t>& address = {0x80});
/// A token-passing PDU carrying the frame.
std::string pdu(const std::string& hartFrame, uint16_t sequence = 1);
/// The request data of command 77 for the device at address: I/O card 0, channel 0,
/// the preamble count, then the embedded request without its check byte.
std::string command77(uint8_t command, const std::vector<uint8_t>& address, int preambles = 5,
                      const std::string& data = "");

/// The byte at i, 0 past the end.
uint8_t byteAt(const std::string& s, size_t i);

/// A reply's HART frame, taken apart.
struct Reply {
    uint8_t delimiter = 0;
    std::string address;
    uint8_t command = 0;
    uint8_t code = 0;
    uint8_t status = 0;
    std::string data;
    bool checkOk = false;
};
/// The HART frame of a token-passing PDU reply; nothing when the message is none.
std::optional<Reply> hartReply(const std::string& m);

/// A client of the server on loopback's port, keeping what it sends and receives.
class Client {
public:
    /// type: SOCK_DGRAM or SOCK_STREAM; from: the loopback address to send from
    /// (127.0.0.1 when none is given). A TCP client connects at once.
    Client(int type, uint16_t port, const char* from = nullptr);
    /// A client on a TCP connection made elsewhere.
    struct Connected {
        int fd;
    };
    explicit Client(Connected c);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void closeNow();

    bool send(const std::string& m);
    /// The next message, or nothing within ms.
    std::optional<std::string> receive(int ms = 5000);
    /// The reply to m; empty when none came.
    std::string exchange(const std::string& m);
    /// A HART command in a token-passing PDU, and its reply.
    std::optional<Reply> command(uint8_t command, const std::string& data = "",
                                 const std::vector<uint8_t>& address = {0x80});

    const std::vector<HartIpPacket>& packets() const { return packets_; }

private:
    bool udp_;
    int fd_ = -1;
    sockaddr_in server_{};
    std::vector<HartIpPacket> packets_;
};

/// A client that floods the server: one message sent again and again on it, once
/// every period, from a thread of the repeater's own and without reading what comes
/// back, until the repeater is destroyed; the client's session is then closed. The
/// client sends nothing else meanwhile.
class Repeater {
public:
    Repeater(Client& client, std::string message, std::chrono::microseconds period);
    ~Repeater();
    Repeater(const Repeater&) = delete;
    Repeater& operator=(const Repeater&) = delete;

    /// The messages sent so far.
    int sent() const { return sent_; }

private:
    Client& client_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

}  // namespace testsupport::hartipclient
