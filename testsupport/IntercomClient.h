#pragma once
// A test client of the gateway's intercom tag-access protocol. It builds every
// request and decodes every reply byte by byte from the wire format (the layout of
// IntercomWire.h), with nothing of the server's code, so that tests check the wire
// and not the server's own reading of it. Framing: the client sends DE AD BE EF, the body length (16 bits,
// big-endian) and the body; the server answers with the length and the body.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;
/// A tag id exactly as the server sent it in a descriptor.
using TagId = std::array<uint8_t, 4>;

/// A decoded 125-byte tag descriptor.
struct IntercomTag {
    TagId id{};
    std::string name;         // up to the first NUL of its 32 bytes
    std::string description;  // up to the first NUL of its 64 bytes
    uint8_t type = 0;
    uint8_t size = 0;
    uint8_t elements = 0;
    uint16_t attributes = 0;
    uint32_t groups = 0;
    uint32_t lastReadTime = 0;
    uint32_t lastWriteTime = 0;
    uint32_t readCounter = 0;
    uint32_t writeCounter = 0;

    static constexpr size_t bytes = 125;  // intercom::descriptor::bytes
    static IntercomTag decode(const uint8_t* p);
    /// The id as the little-endian number it is on the wire.
    uint32_t handle() const;
};

/// The 4 wire bytes of a tag id (little-endian) for forged ids.
TagId tagIdOf(uint32_t handle);

// Request bodies.
Bytes listAllRequest();
Bytes lookUpRequest(const std::vector<std::string>& names);
struct ReadRecord {
    TagId id;
    uint8_t element;  // 0xFF: all elements
};
Bytes readRequest(const std::vector<ReadRecord>& records);
/// A request body as it goes on the wire: the frame marker and the length before it.
Bytes framed(const Bytes& body);
Bytes writeRequest(uint8_t first, uint8_t count, const TagId& id, const Bytes& values);

// Values in their wire forms.
void appendInt(Bytes& out, int32_t value);
void appendNumber(Bytes& out, double value);
/// The text and NUL fill up to size bytes (cut at size).
void appendText(Bytes& out, const std::string& text, size_t size);
int32_t intAt(const Bytes& in, size_t offset);
double numberAt(const Bytes& in, size_t offset);
uint16_t be16At(const Bytes& in, size_t offset);

class IntercomClient {
public:
    /// Takes over a connected descriptor (a socket pair end or a TCP socket).
    explicit IntercomClient(int fd);
    ~IntercomClient();
    IntercomClient(const IntercomClient&) = delete;
    IntercomClient& operator=(const IntercomClient&) = delete;

    /// A TCP connection to 127.0.0.1:port, -1 when it fails.
    static int connectLoopback(uint16_t port);

    int fd() const { return fd_; }
    /// Closes the client's end.
    void close();

    bool sendRaw(const Bytes& bytes);
    /// Marker, length and body.
    bool sendFrame(const Bytes& body);
    /// One reply body; nothing when the server closed or sent nothing for ms.
    std::optional<Bytes> receive(int ms = 10000);
    std::optional<Bytes> call(const Bytes& body, int ms = 10000);
    /// True when the server closes the connection within ms; anything it sends
    /// before is discarded and makes it false.
    bool waitClosed(int ms = 10000);

    struct ListPage {
        bool ok = false;  // a well-formed list-all reply
        uint8_t flag = 0;
        std::vector<IntercomTag> tags;
    };
    ListPage listAll(int ms = 10000);
    /// Repeats list-all until the flag FF; pages counts the replies.
    std::vector<IntercomTag> listEverything(int* pages = nullptr);
    /// Descriptors of a well-formed look-up reply, in order; nothing on a failure
    /// reply or a malformed one, or when none came within ms.
    std::optional<std::vector<IntercomTag>> lookUp(const std::vector<std::string>& names, int ms = 10000);

private:
    bool readFull(uint8_t* p, size_t n, int ms);

    int fd_;
};

}  // namespace testsupport
