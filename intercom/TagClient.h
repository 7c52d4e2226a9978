#pragma once
// The intercom tag client: the PC side of the gateway's tag-access service. One
// TagClient holds one TCP connection to one gateway, talks to it in strict lock
// step (one request, then its reply) and keeps the tags it listed or looked up,
// with their last values, in a map ordered by the bytes of their names.
//
// Frames: a request is the frame marker DE AD BE EF (only with useMarker), the
// body's length (16 bits) and the body; a reply is the length and the body. Body
// byte 0 is the message code; a reply code with bit 7 set is a failure reply. Every
// number is big-endian, except the descriptor's last six fields (little-endian).
//   1 list all     [1]                               -> [1][count][flag, FF on the last block][descriptors]
//   2 look up      [2][count][names, each NUL-ended] -> [2][count][descriptors, in the order asked]
//   3 read values  [3][count][tag id (4), element]   -> [3][count][per tag: status byte, values]
//   4 write values [4][first][count][tag id (4)][values] -> [4]
// A tag id travels back exactly as the descriptor gave it. An element byte of FF
// reads every element; an index the tag does not have reads element 0.
//
// Failures: nothing throws but the constructor, when the socket library cannot be
// started ("Could not start WSA"). Every other operation counts its error, keeps
// the error number for LastError, closes the connection where it can no longer be
// trusted (a failed send or receive, a reply that breaks the format) and returns 0
// or false. A failure reply leaves the connection open. Callers reconnect.
//
// Bounds: a count, descriptor or value record is read only where the reply's
// length covers it, a reply must answer the request it follows, and values are
// stored only inside a tag's own buffer of size x elements bytes. A reply that
// breaks this fails its operation with a counted error and a closed connection.
//
// Not thread-safe: one thread owns the client and makes every call; each call
// blocks it within the time-outs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "IntercomWire.h"
#include "SocketLayer.h"

/// The service's port: 503 on the device. The environment variable
/// KV3_INTERCOM_PORT (1 to 65535) replaces it, so that a gateway serving intercom
/// on a high port can be reached off the device.
int32_t intercomPort();

/// Reads text as "%d" does (white space, a sign, digits; what follows is ignored):
/// false, out untouched, when it holds no number. A number beyond int gives the
/// nearest limit.
bool ScanInt(const std::string& text, int& out);
/// A double as "%f" writes it.
std::string FormatDouble(double value);

/// One tag as the service described it, with the values of its last read.
class TagInfo {
public:
    enum Type : int32_t { INTEGER = 1, NUMERIC = 2, STRING = 3 };

    std::string name;         // at most 32 characters
    std::string description;  // at most 64 characters
    uint16_t attributes = 0;
    int16_t status = 0;  // status byte of the last read, sign-extended
    int32_t type = 0;
    uint8_t size = 0;  // bytes of one element: 4, 8, or the string size
    uint8_t elements = 0;
    uint32_t groups = 0;
    uint32_t lastReadTime = 0;   // seconds since 1970
    uint32_t lastWriteTime = 0;  // seconds since 1970
    uint32_t readCount = 0;
    uint32_t writeCount = 0;
    std::array<uint8_t, 4> tagId{};
    /// size x elements bytes; element i at byte i x size: an Integer as int32_t and
    /// a Numeric as a double in host order, a String as received (text, NUL fill).
    std::vector<uint8_t> values;
    /// Whether the last ReadValues stored this tag's values: values not read hold
    /// what they held before (zeros after a look-up).
    bool valuesRead = false;

    /// Stores one value record's bytes (after its status byte; length bytes at
    /// bytes): every element for element -1, else the one element read (element 0
    /// when the index is not below elements). Only whole values that length covers
    /// are stored.
    void DecodeValues(const uint8_t* bytes, size_t length, int element);
    /// Copies every field but values.
    void AssignDescriptor(const TagInfo& other);
    /// A new buffer of size x elements zero bytes, not read.
    void ClearValues();

    // Element i of values: 0, 0.0 or an empty text where the tag has no such element
    // or its type holds another form.
    int32_t IntAt(int i) const;
    double DoubleAt(int i) const;
    /// The element's text up to its first NUL (at most size bytes).
    std::string TextAt(int i) const;
};

class TagClient {
public:
    /// Each frame buffer: a 16-bit length and a body, twice over.
    static constexpr size_t bufferSize = 0x20002;
    static constexpr uint32_t frameMarker = intercom::frameMarker;
    /// Bytes of a request, header included, and of a reply body.
    static constexpr size_t maxFrame = intercom::maxBody;
    static constexpr size_t descriptorBytes = intercom::descriptor::bytes;

    struct Statistics {
        uint32_t connectionsOpened = 0;  // successful connects
        uint32_t connectionsClosed = 0;  // closes of an open connection
        uint32_t errorCount = 0;         // counted errors (see the operations)
        uint32_t rxPackets = 0;          // successful receive calls
        uint32_t rxBytes = 0;
        uint32_t rxFrames = 0;  // complete replies
        uint32_t txFrames = 0;  // frames sent, failed ones included
        uint32_t txBytes = 0;   // bytes the send calls accepted
        uint32_t connectTime = 0;  // ms of the last successful Connect
        uint32_t loadTime = 0;     // ms of the last ListAll, or LookupByName that succeeded
        uint32_t readTime = 0;     // ms of the last ReadValues that got a reply
    };

    /// Starts the socket library; throws std::runtime_error("Could not start WSA")
    /// when it cannot.
    TagClient();
    /// Closes an open connection (counted) and stops the socket library.
    ~TagClient();
    TagClient(const TagClient&) = delete;
    TagClient& operator=(const TagClient&) = delete;

    // Settings, given before Connect.
    std::string host;
    int32_t port = intercomPort();
    bool loadOnConnect = false;     // Connect runs ListAll
    uint32_t connectTimeout = 1000; // ms per address; 0: blocking connect
    uint32_t responseTimeout = 0;   // ms until a reply's length; 0: no limit
    uint32_t dataTimeout = 0;       // ms of each further wait for reply bytes; 0: no limit
    bool useMarker = false;         // send the frame marker ahead of every request

    /// Opens the connection to host:port when none is open; true when one is open
    /// at the end. Addresses are tried in the resolver's order while they time out;
    /// an address that refuses at once ends the attempt.
    bool Connect();
    bool IsConnected() const { return socket != sockets::invalidSocket; }
    /// Closes an open connection (counted).
    void Disconnect();
    /// The last socket error number or resolver result; 0 after a successful
    /// connect and at the start of each reply.
    int32_t LastError() const { return lastError; }

    /// Receives exactly count bytes into buffer, each wait limited to timeout ms (0:
    /// blocking, no limit); count, or 0 on failure.
    int ReceiveExact(uint8_t* buffer, int count, uint32_t timeout);
    /// Receives one reply into the receive buffer: the body's length, or 0 on
    /// failure, which closes the connection.
    int ReceiveFrame();
    /// Sends the request prepared in the send buffer, total bytes with its header
    /// (TxBody is the body's start); the bytes sent, or 0 on failure, which closes
    /// the connection. A total below the header's bytes sends nothing and gives 0.
    int SendFrame(uint16_t total);

    /// Message 1: every tag of the gateway into Tags(); the number of descriptors
    /// received, also when a later block failed.
    int ListAll();
    /// Message 2: the named tags into Tags(), in batches that fit a frame; the
    /// number of descriptors received, or 0 on any failure (the tags of earlier
    /// batches stay).
    int LookupByName(const std::vector<std::string>& names);
    /// Message 3: status and values of every tag of Tags(); element -1 reads every
    /// element, 0 to 254 that one element of each tag. The number of tag records
    /// received, or 0 on failure (and for an element outside -1 to 254, which is
    /// not sent). Tags that do not fit one request are read with further requests;
    /// the tags whose records arrived are marked valuesRead.
    int ReadValues(int element);

    /// Message 4: writes one element (0 to elements - 1) of the named tag of Tags(),
    /// which must be of the method's type; a String's text (at most size bytes) goes
    /// NUL-filled to size. True when the service answered 04. False, nothing sent,
    /// for a name not in Tags(), another type, an element the tag lacks or a longer
    /// text; false on a failure reply (a read-only tag), which leaves the connection
    /// open; false on a failed exchange or a reply that answers nothing, counted, with
    /// the connection closed.
    bool WriteInt(const std::string& name, int element, int32_t value);
    bool WriteNumber(const std::string& name, int element, double value);
    bool WriteText(const std::string& name, int element, const std::string& text);

    /// Fills tag's descriptor fields from the 125 bytes at descriptor.
    static void ParseDescriptor(const uint8_t* descriptor, TagInfo& tag);

    /// The first element of the named tag, converted; false, with out untouched,
    /// when the name is not in Tags().
    bool GetIntValue(const std::string& name, int& out) const;
    bool GetDoubleValue(const std::string& name, double& out) const;
    bool GetStringValue(const std::string& name, std::string& out) const;

    const std::map<std::string, TagInfo>& Tags() const { return tags; }
    const Statistics& Stats() const { return stats; }
    /// The body of the last reply.
    const uint8_t* RxBuffer() const { return rxBuffer.data(); }
    /// Where the body of the next request starts in the send buffer.
    uint8_t* TxBody() { return txBuffer.data() + HeaderBytes(); }
    size_t HeaderBytes() const { return useMarker ? 6 : 2; }

private:
    void CloseConnection();
    bool SetBlocking(bool blocking);
    /// A reply that breaks the format: counted, and the connection closed.
    int Malformed();
    /// count descriptors from first on into tags, each with a zeroed value buffer (a
    /// name already there is replaced); nothing and false when one of them cannot
    /// describe a tag's values.
    bool StoreDescriptors(const uint8_t* first, size_t count);
    /// Reply bytes of one tag's record for the element read.
    static size_t RecordBytes(const TagInfo& tag, int element);
    /// One request of ReadValues for the tags from next on (next moves past them):
    /// the records received, 0 for a reply without records, -1 on failure.
    int ReadBatch(std::map<std::string, TagInfo>::iterator& next, int element);
    /// The tag of Tags() that a write of type to element may go to, or null.
    const TagInfo* WriteTarget(const std::string& name, int32_t type, int element) const;
    /// Message 4 for one element: value holds the tag's size bytes in wire form.
    bool WriteElement(const TagInfo& tag, int element, const uint8_t* value);

    sockets::Socket socket = sockets::invalidSocket;
    int32_t lastError = 0;
    int blockingMode = -1;  // the socket's mode as last set: 1 blocking, 0 not, -1 unknown
    std::array<uint8_t, bufferSize> rxBuffer{};
    std::array<uint8_t, bufferSize> txBuffer{};
    std::map<std::string, TagInfo> tags;
    Statistics stats;
};
