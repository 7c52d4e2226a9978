// RTU and TCP framing on real descriptors: CRC, frame ends, dropped frames, the MBAP
// header and its length, replies as they go on the wire, and a peer that stops in
// the middle of a frame.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <thread>

#include "ClassIntVal.h"
#include "ClassMbRtu.h"
#include "ClassMbTcp.h"
#include "ModbusTestUtil.h"
#include "TestSupport.h"

using mbtest::Bytes;
using mbtest::hex;
using mbtest::hexText;
using mbtest::uniqueName;

namespace {

// A byte stream with the framing object on one end and the test on the other.
class Stream {
public:
    Stream()
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        local_ = pair[0];
        peer_ = pair[1];
    }
    ~Stream()
    {
        close(local_);
        if (peer_ >= 0)
            close(peer_);
    }
    int local() const { return local_; }
    void send(const Bytes& bytes) { ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void send(const std::string& hexBytes) { send(hex(hexBytes)); }
    void hangUp()
    {
        close(peer_);
        peer_ = -1;
    }
    int waiting() const
    {
        int n = 0;
        ioctl(local_, FIONREAD, &n);
        return n;
    }
    /// What the framing object wrote, waiting up to ms for n bytes.
    Bytes received(size_t n, int ms = 5000)
    {
        Bytes out(n);
        size_t got = 0;
        while (got < n) {
            pollfd p{peer_, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                break;
            ssize_t r = read(peer_, out.data() + got, n - got);
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }

private:
    int local_ = -1;
    int peer_ = -1;
};

// HOLDING 0: an INT16 tag holding 0x1234.
struct MapFixture {
    IntVal tag{uniqueName("reg"), "register", 0x1234};
    ModbusMap map{uniqueName("map"), "Modbus Map", 10, 10, 10, 10, ModbusMap::NORMAL};
    MapFixture()
    {
        int address = 0;
        EXPECT_EQ(map.addEntry(ModbusMap::HOLDING, address, tag.getName(), ModbusMap::INT16, ModbusMap::NONE, true,
                               ModbusMap::SZ16),
                  0);
    }
};

}  // namespace

TEST(MbRtu, Crc16)
{
    const Bytes request = hex("01 03 00 00 00 01");
    EXPECT_EQ(MbRtu::crc16(request.data(), 6), 0x0A84);
    const Bytes frame = hex("01 03 00 00 00 01 84 0a");
    EXPECT_EQ(MbRtu::crc16(frame.data(), 8), 0);
    unsigned char reply[7] = {0x01, 0x03, 0x02, 0x12, 0x34};
    EXPECT_EQ(MbRtu::appendCrc(reply, 5), 7);
    EXPECT_EQ(hexText(Bytes(reply, reply + 7)), "01 03 02 12 34 b5 33");
}

TEST(MbRtu, ReadFrame)
{
    struct Case {
        const char* input;
        int result;
        const char* what;
    };
    const Case cases[] = {
        {"01 03 00 00 00 01 84 0a", 8, "a good frame"},
        {"01 03 00 00 00 01 84 0b", 0, "one bit changed in the CRC"},
        {"01 03 00 01 00 01 84 0a", 0, "one bit changed in the data"},
        {"01 03 00", 0, "the address and 2 bytes, then silence"},
        {"", 0, "nothing before the time-out"},
    };
    for (const Case& c : cases) {
        Stream s;
        MbRtu rtu(s.local(), s.local(), nullptr, 1);
        s.send(c.input);
        EXPECT_EQ(rtu.readFrame(50), c.result) << c.what;
        EXPECT_EQ(rtu.getFrameLength(), c.result) << c.what;
    }
    Stream s;
    MbRtu rtu(s.local(), s.local(), nullptr, 1);
    s.hangUp();
    EXPECT_EQ(rtu.readFrame(50), -1) << "end of input";
}

TEST(MbRtu, DropsAFrameForAnotherSlaveByteByByte)
{
    Stream s;
    MbRtu rtu(s.local(), s.local(), nullptr, 1);
    Bytes other = hex("02 03 00 00 00 02");
    other.resize(8);
    MbRtu::appendCrc(other.data(), 6);
    s.send(other);
    EXPECT_EQ(rtu.readFrame(50), 0);
    EXPECT_EQ(s.waiting(), 7) << "only the address byte was taken";
    int calls = 1;
    while (s.waiting() > 0 && calls < 20) {
        EXPECT_EQ(rtu.readFrame(50), 0);
        ++calls;
    }
    EXPECT_EQ(s.waiting(), 0);
    EXPECT_GT(calls, 2);
    // Nothing was answered, and the next frame for this slave is taken.
    s.send("01 03 00 00 00 01 84 0a");
    EXPECT_EQ(rtu.readFrame(1000), 8);
}

TEST(MbRtu, AnswersARead)
{
    MapFixture f;
    Stream s;
    MbRtu rtu(s.local(), s.local(), &f.map, 1);
    s.send("01 03 00 00 00 01 84 0a");
    ASSERT_EQ(rtu.readFrame(1000), 8);
    EXPECT_EQ(rtu.processFrame(), 7);
    EXPECT_EQ(rtu.getCrc(), 0x33B5);
    unsigned char copy[MbRtu::bufferSize];
    EXPECT_EQ(rtu.copyFrame(copy), 7);
    EXPECT_EQ(rtu.writeFrame(), 7);
    EXPECT_EQ(hexText(s.received(7)), "01 03 02 12 34 b5 33");
}

TEST(MbRtu, NoReplyGivesNoFrame)
{
    Stream s;
    MbRtu rtu(s.local(), s.local(), nullptr, 1);
    Bytes request = {0x01, 65, 1, 0, 0, 0};
    MbRtu::appendCrc(request.data(), 4);
    s.send(request);
    ASSERT_EQ(rtu.readFrame(1000), 6);
    EXPECT_EQ(rtu.processFrame(), 0);
    EXPECT_EQ(rtu.writeFrame(), 0);
}

TEST(MbTcp, PduLength)
{
    for (auto [length, pdu] : {std::pair{0, -1}, {1, -1}, {2, 1}, {6, 5}, {255, 254}, {256, -1}, {0xFFFF, -1}}) {
        unsigned char header[7] = {0, 1, 0, 0, static_cast<unsigned char>(length >> 8),
                                   static_cast<unsigned char>(length & 0xFF), 1};
        EXPECT_EQ(MbTcp::pduLength(header), pdu) << length;
    }
}

TEST(MbTcp, ReadFrameRefusesBadHeaders)
{
    for (const char* input : {"00 01 00 00 00 01 01 03", "00 01 00 00 01 00 01 03", "00 01 00 00 00"}) {
        Stream s;
        MbTcp tcp(s.local(), nullptr);
        s.send(input);
        EXPECT_EQ(tcp.readFrame(100), -1) << input;
    }
    Stream s;
    MbTcp tcp(s.local(), nullptr);
    s.send("00 01 00 00 00 06 01 03 00");
    s.hangUp();
    EXPECT_EQ(tcp.readFrame(1000), -1) << "short PDU, then end of input";
}

TEST(MbTcp, AnswersWithTheIdentifiersAsReceived)
{
    MapFixture f;
    Stream s;
    MbTcp tcp(s.local(), &f.map);
    s.send("ab cd 12 34 00 06 07 03 00 00 00 01");
    ASSERT_EQ(tcp.readFrame(1000), 12);
    EXPECT_EQ(tcp.processFrame(), 3);
    EXPECT_EQ(tcp.writeFrame(), 11);
    EXPECT_EQ(hexText(s.received(11)), "ab cd 12 34 00 05 07 03 02 12 34");

    // Exception: the reply is the function code with bit 7 and the code.
    s.send("00 02 00 00 00 02 07 07");
    ASSERT_EQ(tcp.readFrame(1000), 8);
    EXPECT_EQ(tcp.processFrame(), 1);
    EXPECT_EQ(tcp.writeFrame(), 9);
    EXPECT_EQ(hexText(s.received(9)), "00 02 00 00 00 03 07 87 01");
}

TEST(MbTcp, NoReplyWritesNothing)
{
    Stream s;
    MbTcp tcp(s.local(), nullptr);
    s.send("00 01 00 00 00 04 01 41 01 00");
    ASSERT_EQ(tcp.readFrame(1000), 10);
    EXPECT_EQ(tcp.processFrame(), 0);
    EXPECT_EQ(tcp.writeFrame(), 0);
    EXPECT_EQ(s.received(1, 100).size(), 0u);
}

// A master that does not wait for replies: requests that arrive in one piece, and
// a frame whose end comes with the next one's beginning, are taken one frame at a
// time and answered in order.
TEST(MbTcp, RequestsThatArriveTogetherAreTakenOneByOne)
{
    MapFixture f;
    Stream s;
    MbTcp tcp(s.local(), &f.map);
    s.send("00 01 00 00 00 06 07 03 00 00 00 01 00 02 00 00 00 06 07 03 00 00 00 01 00 03 00 00");
    for (const char* reply : {"00 01 00 00 00 05 07 03 02 12 34", "00 02 00 00 00 05 07 03 02 12 34"}) {
        ASSERT_EQ(tcp.readFrame(1000), 12);
        ASSERT_EQ(tcp.processFrame(), 3);
        ASSERT_EQ(tcp.writeFrame(), 11);
        EXPECT_EQ(hexText(s.received(11)), reply);
    }
    s.send("00 06 07 06 00 00 00 07");
    ASSERT_EQ(tcp.readFrame(1000), 12);
    ASSERT_EQ(tcp.processFrame(), 4);
    ASSERT_EQ(tcp.writeFrame(), 12);
    EXPECT_EQ(hexText(s.received(12)), "00 03 00 00 00 06 07 06 00 00 00 07");
    EXPECT_EQ(f.tag.getWriteCounter(), 1u);
    // Nothing more has come: the next read waits, and ends with the input.
    s.hangUp();
    EXPECT_EQ(tcp.readFrame(1000), -1);
}

TEST(MbTcp, AStalledFrameEndsWithinTheRequestLimit)
{
    // The header announces 6 more bytes; two come, then nothing: the read gives up
    // when the request limit has passed, however long it may wait for a header.
    Stream s;
    MbTcp tcp(s.local(), nullptr, 300);
    s.send("00 01 00 00 00 07 01 03 00");
    EXPECT_EQ(tcp.readFrame(60000), -1);
    EXPECT_TRUE(tcp.frameTooSlow());

    // The end of input in the middle of a frame is no slow frame.
    Stream u;
    MbTcp ended(u.local(), nullptr, 60000);
    u.send("00 01 00 00 00 07 01 03 00");
    u.hangUp();
    EXPECT_EQ(ended.readFrame(60000), -1);
    EXPECT_FALSE(ended.frameTooSlow());

    // A frame that comes in pieces within the limit is whole.
    Stream t;
    MbTcp pieces(t.local(), nullptr, 5000);
    t.send("00 01 00 00 00 06 01");
    std::thread late([&t] {
        usleep(50 * 1000);
        t.send("03 00");
        usleep(50 * 1000);
        t.send("00 00 01");
    });
    EXPECT_EQ(pieces.readFrame(5000), 12);
    EXPECT_FALSE(pieces.frameTooSlow());
    late.join();
}

// Random frames of every announced length and of every PDU length an RTU frame can
// carry, through both framings (AddressSanitizer watches the frame buffers): a frame
// is taken exactly as long as it came, and every reply fits its header and buffer.
TEST(MbFraming, RandomFramesStayWithinTheirBuffers)
{
    MapFixture f;
    std::mt19937 random(20240612);
    const uint8_t functions[] = {1, 2, 3, 4, 5, 6, 15, 16, 65, 0, 0x2b, 0xff};
    auto randomPdu = [&](size_t n) {
        Bytes pdu(n);
        for (uint8_t& byte : pdu)
            byte = static_cast<uint8_t>(random());
        pdu[0] = functions[random() % std::size(functions)];
        if (n > 2 && pdu[0] != 65)
            pdu[1] = 0;
        if (n > 3 && pdu[0] == 65)
            pdu[1] %= 4;
        return pdu;
    };

    for (int round = 0; round < 2000; ++round) {
        const int length = static_cast<int>(random() % 300);  // the header's length field
        Bytes frame = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), 0, 0,
                       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF), 7};
        if (length >= 2) {
            const Bytes pdu = randomPdu(static_cast<size_t>(length - 1));
            frame.insert(frame.end(), pdu.begin(), pdu.end());
        }
        Stream s;
        MbTcp tcp(s.local(), &f.map);
        s.send(frame);
        if (length < 2 || length > 255) {
            ASSERT_EQ(tcp.readFrame(100), -1) << hexText(frame);
            continue;
        }
        ASSERT_EQ(tcp.readFrame(1000), static_cast<int>(frame.size())) << hexText(frame);
        const int n = tcp.processFrame();
        ASSERT_GE(n, 0);
        if (n == 0)
            continue;
        ASSERT_EQ(tcp.writeFrame(), n + 8) << hexText(frame);
        const Bytes reply = s.received(static_cast<size_t>(n + 8));
        ASSERT_EQ(reply.size(), static_cast<size_t>(n + 8));
        EXPECT_EQ(reply[4] << 8 | reply[5], n + 2);
        EXPECT_EQ(hexText(Bytes(reply.begin(), reply.begin() + 4)), hexText(Bytes(frame.begin(), frame.begin() + 4)));
    }

    // RTU frames end with a gap, so fewer of them.
    for (int round = 0; round < 40; ++round) {
        const size_t length = 1 + random() % (MbRtu::maxFrame - 3);  // the PDU's
        Bytes frame = {1};
        const Bytes pdu = randomPdu(length);
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        frame.resize(frame.size() + 2);
        MbRtu::appendCrc(frame.data(), static_cast<int>(frame.size() - 2));
        Stream s;
        MbRtu rtu(s.local(), s.local(), &f.map, 1);
        s.send(frame);
        ASSERT_EQ(rtu.readFrame(1000), static_cast<int>(frame.size())) << hexText(frame);
        const int n = rtu.processFrame();
        ASSERT_LE(n, MbRtu::bufferSize);
        if (n == 0)
            continue;
        ASSERT_EQ(rtu.writeFrame(), n);
        const Bytes reply = s.received(static_cast<size_t>(n));
        ASSERT_EQ(reply.size(), static_cast<size_t>(n));
        EXPECT_EQ(MbRtu::crc16(reply.data(), n), 0) << hexText(reply);
    }
}
