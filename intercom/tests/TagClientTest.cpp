// The tag client against the gateway program's own intercom service, and against a
// small fake server for the replies the service never sends.

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FakeGateway.h"
#include "TagClient.h"
#include "TestGateway.h"

namespace {

using namespace intercomtest;

std::vector<std::string> bulkNames(int from, int to)
{
    std::vector<std::string> names;
    for (int i = from; i < to; ++i)
        names.push_back(bulkName(i));
    return names;
}

std::vector<int32_t> ints(const TagInfo& tag)
{
    std::vector<int32_t> out;
    for (int i = 0; i < tag.elements; ++i)
        out.push_back(tag.IntAt(i));
    return out;
}

std::vector<double> doubles(const TagInfo& tag)
{
    std::vector<double> out;
    for (int i = 0; i < tag.elements; ++i)
        out.push_back(tag.DoubleAt(i));
    return out;
}

const std::vector<std::string> kTNames = {"T:INT1", "T:INT3",    "T:NUM1",    "T:NUMNEG", "T:NUM3",
                                          "T:STR8", "T:STRNUM", "T:STRTEXT", "T:FLAGS"};

class TagClientGateway : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gateway = new TestGateway;
        started = gateway->start();
    }
    static void TearDownTestSuite()
    {
        delete gateway;
        gateway = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(started);
        client = std::make_unique<TagClient>();
        client->host = "127.0.0.1";
        client->port = gateway->port();
        client->useMarker = true;
    }

    const TagInfo& tag(const std::string& name) { return client->Tags().at(name); }

    static TestGateway* gateway;
    static bool started;
    std::unique_ptr<TagClient> client;
};

TestGateway* TagClientGateway::gateway = nullptr;
bool TagClientGateway::started = false;

TEST_F(TagClientGateway, ListAllWalksEveryBlockAndDecodesTheDescriptors)
{
    ASSERT_TRUE(client->Connect());
    ASSERT_EQ(client->ListAll(), allTags);
    EXPECT_EQ(client->Tags().size(), static_cast<size_t>(allTags));

    // 524 descriptors fill a block: five blocks, each asked for with a 7-byte frame.
    const TagClient::Statistics& s = client->Stats();
    EXPECT_EQ(s.txFrames, 5u);
    EXPECT_EQ(s.txBytes, 5u * 7);
    EXPECT_EQ(s.rxFrames, 5u);
    EXPECT_EQ(s.rxBytes, 5u * (2 + 4) + 125u * allTags);
    EXPECT_GE(s.rxPackets, 10u);
    EXPECT_EQ(s.errorCount, 0u);

    // A name of 32 characters fills its field without a NUL.
    EXPECT_EQ(tag(bulkName(bulkTags - 1)).name, bulkName(bulkTags - 1));
    const TagInfo& flags = tag("T:FLAGS");
    EXPECT_EQ(flags.description, "Attribute and group bits");
    EXPECT_EQ(flags.type, TagInfo::INTEGER);
    EXPECT_EQ(flags.size, 4);
    EXPECT_EQ(flags.elements, 1);
    EXPECT_EQ(flags.attributes, 5);
    EXPECT_EQ(flags.groups, 258u);
    const TagInfo& num3 = tag("T:NUM3");
    EXPECT_EQ(num3.type, TagInfo::NUMERIC);
    EXPECT_EQ(num3.size, 8);
    EXPECT_EQ(num3.elements, 3);
    EXPECT_EQ(num3.values, std::vector<uint8_t>(24, 0));
    const TagInfo& str8 = tag("T:STR8");
    EXPECT_EQ(str8.type, TagInfo::STRING);
    EXPECT_EQ(str8.size, 8);

    // The times and counters travel little-endian: a real write time shows it.
    const testsupport::IntercomTag written = gateway->describe("T:STR8");
    ASSERT_NE(written.lastWriteTime, 0u);
    EXPECT_EQ(str8.lastWriteTime, written.lastWriteTime);
    EXPECT_EQ(str8.writeCount, written.writeCounter);
    EXPECT_EQ(str8.readCount, written.readCounter);
    EXPECT_EQ(str8.lastReadTime, written.lastReadTime);
    EXPECT_EQ(str8.tagId, written.id);

    // Connected already: nothing happens and nothing is counted.
    EXPECT_TRUE(client->Connect());
    EXPECT_EQ(s.connectionsOpened, 1u);
    EXPECT_EQ(s.errorCount, 0u);
}

TEST_F(TagClientGateway, LookupAsksInBatchesThatFitAFrameFromTheFirstUnansweredName)
{
    ASSERT_TRUE(client->Connect());
    ASSERT_EQ(client->LookupByName(bulkNames(0, bulkTags)), bulkTags);
    EXPECT_EQ(client->Tags().size(), static_cast<size_t>(bulkTags));
    EXPECT_EQ(tag(bulkName(1234)).name, bulkName(1234));

    // The service answers 523 names a reply. Each request starts at the first name
    // not answered and takes as many of the 33-byte names as a frame of 65,535
    // bytes holds (9 bytes of marker, length, code and count): 1,985, then the
    // remaining 1,577, 1,054, 531 and 8.
    const TagClient::Statistics& s = client->Stats();
    EXPECT_EQ(s.rxFrames, 5u);
    EXPECT_EQ(s.txFrames, 5u);
    EXPECT_EQ(s.txBytes, (9u + 1985 * 33) + (9u + 1577 * 33) + (9u + 1054 * 33) + (9u + 531 * 33) + (9u + 8 * 33));
    EXPECT_EQ(s.rxBytes, 5u * 5 + 125u * bulkTags);
}

TEST_F(TagClientGateway, LookupOfAnUnknownNameFailsAndKeepsTheEarlierBatches)
{
    ASSERT_TRUE(client->Connect());
    std::vector<std::string> names = bulkNames(0, 1000);
    names.push_back("T:NOSUCH");
    names.push_back(bulkName(1000));
    EXPECT_EQ(client->LookupByName(names), 0);
    // The first reply answered 523 names; the second request held the unknown one.
    EXPECT_EQ(client->Tags().size(), 523u);
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(client->Stats().errorCount, 0u);

    // No names at all: the service refuses the empty request.
    EXPECT_EQ(client->LookupByName({}), 0);
    EXPECT_TRUE(client->Tags().empty());
    EXPECT_TRUE(client->IsConnected());

    // A name given twice is one tag.
    EXPECT_EQ(client->LookupByName({"T:INT1", "T:INT1"}), 2);
    EXPECT_EQ(client->Tags().size(), 1u);
}

TEST_F(TagClientGateway, ReadValuesOfEveryTypeAllElementsOrOne)
{
    ASSERT_TRUE(client->Connect());
    ASSERT_EQ(client->LookupByName(kTNames), tTags);

    ASSERT_EQ(client->ReadValues(-1), tTags);
    EXPECT_EQ(ints(tag("T:INT1")), (std::vector<int32_t>{-7}));
    EXPECT_EQ(ints(tag("T:INT3")), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(doubles(tag("T:NUM3")), (std::vector<double>{1.5, 2.5, 3.5}));
    EXPECT_EQ(doubles(tag("T:NUMNEG")), (std::vector<double>{-2.9}));
    // A String keeps its NUL fill.
    EXPECT_EQ(tag("T:STR8").values, (std::vector<uint8_t>{'A', 'B', 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(tag("T:STR8").TextAt(0), "AB");
    EXPECT_EQ(tag("T:INT3").status, 0);
    EXPECT_GT(client->Stats().rxFrames, 0u);

    struct Case {
        int element;
        std::vector<int32_t> int3;
        std::vector<double> num3;
        std::vector<int32_t> int1;
    };
    // One element lands in its own slot; an index beyond the tag reads element 0
    // into slot 0.
    for (const Case& c : {Case{1, {0, 20, 0}, {0, 2.5, 0}, {-7}}, Case{5, {10, 0, 0}, {1.5, 0, 0}, {-7}},
                          Case{0, {10, 0, 0}, {1.5, 0, 0}, {-7}}}) {
        SCOPED_TRACE(c.element);
        ASSERT_EQ(client->LookupByName(kTNames), tTags);
        ASSERT_EQ(client->ReadValues(c.element), tTags);
        EXPECT_EQ(ints(tag("T:INT3")), c.int3);
        EXPECT_EQ(doubles(tag("T:NUM3")), c.num3);
        EXPECT_EQ(ints(tag("T:INT1")), c.int1);
        EXPECT_EQ(tag("T:STR8").TextAt(0), "AB");
    }
    EXPECT_EQ(client->Stats().errorCount, 0u);
    EXPECT_TRUE(client->IsConnected());
}

TEST_F(TagClientGateway, WritesOneElementOfEachTypeExactly)
{
    ASSERT_TRUE(client->Connect());
    ASSERT_EQ(client->LookupByName(kTNames), tTags);
    EXPECT_TRUE(client->WriteInt("T:INT3", 1, INT32_MIN));
    EXPECT_TRUE(client->WriteNumber("T:NUM3", 2, -0.25));
    EXPECT_TRUE(client->WriteText("T:STR8", 0, "a;b \"c\""));
    ASSERT_EQ(client->ReadValues(-1), tTags);
    EXPECT_EQ(ints(tag("T:INT3")), (std::vector<int32_t>{10, INT32_MIN, 30}));
    EXPECT_EQ(doubles(tag("T:NUM3")), (std::vector<double>{1.5, 2.5, -0.25}));
    EXPECT_EQ(tag("T:STR8").TextAt(0), "a;b \"c\"");

    // Refused before anything is sent: a name not looked up, another type, an
    // element beyond the tag, a text longer than the tag's size.
    const uint32_t sent = client->Stats().txFrames;
    EXPECT_FALSE(client->WriteInt("T:NOSUCH", 0, 1));
    EXPECT_FALSE(client->WriteInt("T:NUM1", 0, 1));
    EXPECT_FALSE(client->WriteInt("T:INT3", 3, 1));
    EXPECT_FALSE(client->WriteInt("T:INT3", -1, 1));
    EXPECT_FALSE(client->WriteText("T:STR8", 0, "123456789"));
    EXPECT_EQ(client->Stats().txFrames, sent);
    // A read-only tag: the service's failure reply, the connection kept.
    EXPECT_FALSE(client->WriteInt("T:FLAGS", 0, 1));
    EXPECT_TRUE(client->IsConnected());

    EXPECT_TRUE(client->WriteInt("T:INT3", 1, 20));
    EXPECT_TRUE(client->WriteNumber("T:NUM3", 2, 3.5));
    EXPECT_TRUE(client->WriteText("T:STR8", 0, "AB"));
    ASSERT_EQ(client->ReadValues(-1), tTags);
    EXPECT_EQ(ints(tag("T:INT3")), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(tag("T:STR8").values, (std::vector<uint8_t>{'A', 'B', 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ints(tag("T:FLAGS")), (std::vector<int32_t>{0}));
    EXPECT_EQ(client->Stats().errorCount, 0u);
}

TEST_F(TagClientGateway, GettersConvertTheFirstElement)
{
    ASSERT_TRUE(client->Connect());
    ASSERT_EQ(client->LookupByName(kTNames), tTags);
    ASSERT_EQ(client->ReadValues(-1), tTags);

    struct IntCase {
        const char* name;
        int value;
    };
    for (const IntCase& c : {IntCase{"T:INT3", 10}, IntCase{"T:NUM1", 2}, IntCase{"T:NUMNEG", -2},
                             IntCase{"T:STRNUM", 12}, IntCase{"T:STRTEXT", 0}}) {
        int out = 99;
        EXPECT_TRUE(client->GetIntValue(c.name, out));
        EXPECT_EQ(out, c.value) << c.name;
    }
    struct DoubleCase {
        const char* name;
        double value;
    };
    for (const DoubleCase& c : {DoubleCase{"T:INT1", -7.0}, DoubleCase{"T:NUM3", 1.5}, DoubleCase{"T:STRNUM", 12.0},
                                DoubleCase{"T:STRTEXT", 0.0}}) {
        double out = 99;
        EXPECT_TRUE(client->GetDoubleValue(c.name, out));
        EXPECT_EQ(out, c.value) << c.name;
    }
    struct TextCase {
        const char* name;
        const char* value;
    };
    for (const TextCase& c : {TextCase{"T:INT1", "-7"}, TextCase{"T:NUM1", "2.900000"}, TextCase{"T:STR8", "AB"},
                              TextCase{"T:STRNUM", "12abc"}}) {
        std::string out;
        EXPECT_TRUE(client->GetStringValue(c.name, out));
        EXPECT_EQ(out, c.value) << c.name;
    }

    // An unknown name leaves the output alone.
    int i = 5;
    double d = 5;
    std::string text = "kept";
    EXPECT_FALSE(client->GetIntValue("T:NOSUCH", i));
    EXPECT_FALSE(client->GetDoubleValue("T:NOSUCH", d));
    EXPECT_FALSE(client->GetStringValue("T:NOSUCH", text));
    EXPECT_EQ(i, 5);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(text, "kept");
}

TEST_F(TagClientGateway, ValuesTooLargeForOneReplyAreReadWithFurtherRequests)
{
    ASSERT_TRUE(client->Connect());
    std::vector<std::string> names;
    for (int i = 0; i < bigTags; ++i)
        names.push_back(bigName(i));
    ASSERT_EQ(client->LookupByName(names), bigTags);
    const uint32_t framesBefore = client->Stats().txFrames;

    // 300 records of 256 bytes: more than the 65,535 bytes of one reply.
    ASSERT_EQ(client->ReadValues(-1), bigTags);
    EXPECT_EQ(client->Stats().txFrames - framesBefore, 2u);
    EXPECT_EQ(tag(bigName(bigTags - 1)).TextAt(0), "last of the big ones");
    EXPECT_EQ(tag(bigName(0)).TextAt(0), "");
    EXPECT_EQ(client->Stats().errorCount, 0u);
}

TEST_F(TagClientGateway, ReadWithoutTagsIsRefusedAndAnElementBeyondAByteIsNotSent)
{
    ASSERT_TRUE(client->Connect());
    EXPECT_EQ(client->ReadValues(-1), 0);
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(client->Stats().txBytes, 9u);  // marker, length, code, count 0

    ASSERT_EQ(client->LookupByName({"T:INT1"}), 1);
    const uint32_t frames = client->Stats().txFrames;
    EXPECT_EQ(client->ReadValues(255), 0);
    EXPECT_EQ(client->ReadValues(-2), 0);
    EXPECT_EQ(client->Stats().txFrames, frames);
}

TEST_F(TagClientGateway, AFrameOfTheHeaderAloneIsSentAndRefusedWithTheConnectionKept)
{
    client->responseTimeout = 10000;
    ASSERT_TRUE(client->Connect());
    // Marker and a length of 0: the service answers the empty body with 80.
    EXPECT_EQ(client->SendFrame(static_cast<uint16_t>(client->HeaderBytes())), 6);
    ASSERT_EQ(client->ReceiveFrame(), 1);
    EXPECT_EQ(client->RxBuffer()[0], 0x80);
    EXPECT_TRUE(client->IsConnected());
    const TagClient::Statistics& s = client->Stats();
    EXPECT_EQ(s.txFrames, 1u);
    EXPECT_EQ(s.txBytes, 6u);
    EXPECT_EQ(s.errorCount, 0u);

    // Fewer bytes than the header cannot be a frame: nothing goes out, the call counts.
    EXPECT_EQ(client->SendFrame(5), 0);
    EXPECT_EQ(s.txFrames, 2u);
    EXPECT_EQ(s.txBytes, 6u);
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(client->LookupByName({"T:INT1"}), 1);
}

TEST_F(TagClientGateway, AFailedExchangeClosesTheConnectionAndTheNextOperationFailsAtOnce)
{
    // Without the frame marker the service waits for the marker's missing byte, or
    // ends the session on the next request: the reply's time-out ends the wait.
    client->useMarker = false;
    client->responseTimeout = 500;
    ASSERT_TRUE(client->Connect());
    EXPECT_EQ(client->ListAll(), 0);
    EXPECT_FALSE(client->IsConnected());
    const TagClient::Statistics& s = client->Stats();
    EXPECT_EQ(s.connectionsClosed, 1u);
    // The time-out, then the repeated request on the closed socket.
    EXPECT_EQ(s.errorCount, 2u);
    EXPECT_EQ(s.txFrames, 2u);
    EXPECT_EQ(client->LastError(), WSAENOTSOCK);

    EXPECT_EQ(client->ReadValues(-1), 0);
    EXPECT_EQ(s.errorCount, 3u);
    EXPECT_EQ(s.connectionsClosed, 1u);

    client->useMarker = true;
    ASSERT_TRUE(client->Connect());
    EXPECT_EQ(s.connectionsOpened, 2u);
    EXPECT_EQ(client->LookupByName({"T:INT1"}), 1);
    client->Disconnect();
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(s.connectionsClosed, 2u);
    client->Disconnect();
    EXPECT_EQ(s.connectionsClosed, 2u);
}

TEST(TagClientConnect, FailuresCountOneErrorAndKeepTheirCode)
{
    const uint16_t closedPort = testsupport::freeLoopbackPort(SOCK_STREAM);
    struct Case {
        const char* host;
        uint32_t connectTimeout;
        int error;
    };
    // A host name that cannot be one is unknown without asking a name server (a
    // test's own network reaches none, and a name server out of reach is another error).
    for (const Case& c : {Case{"127.0.0.1", 1000, WSAECONNREFUSED}, Case{"127.0.0.1", 0, WSAECONNREFUSED},
                          Case{"no such host", 1000, WSAHOST_NOT_FOUND}}) {
        SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.connectTimeout));
        TagClient client;
        client.host = c.host;
        client.port = closedPort;
        client.connectTimeout = c.connectTimeout;
        EXPECT_FALSE(client.Connect());
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(client.LastError(), c.error);
        EXPECT_EQ(client.Stats().errorCount, 1u);
        EXPECT_EQ(client.Stats().connectionsOpened, 0u);
        EXPECT_EQ(client.Stats().connectionsClosed, 0u);
    }
}

TEST(TagClientConnect, BlockingConnectWithoutTimeLimits)
{
    FakeGateway fake([](int fd) {
        Bytes request = readRequest(fd);
        EXPECT_EQ(request, Bytes{1});
        Bytes body{1, 0, 1, 0xFF};
        Bytes d = descriptor("A", 1, 4, 1);
        body.insert(body.end(), d.begin(), d.end());
        sendBytes(fd, replyFrame(body));
        waitForClose(fd);
    });
    TagClient client;
    client.host = "127.0.0.1";
    client.port = fake.port();
    client.useMarker = true;
    client.connectTimeout = 0;
    client.loadOnConnect = true;  // the list comes with the connection
    ASSERT_TRUE(client.Connect());
    EXPECT_EQ(client.Tags().size(), 1u);
    EXPECT_EQ(client.Stats().rxFrames, 1u);
}

TEST(TagClientPort, EnvironmentReplacesTheServicePortWithAValidPort)
{
    struct Case {
        const char* value;
        int32_t port;
    };
    for (const Case& c : {Case{nullptr, 503}, Case{"", 503}, Case{"40503", 40503}, Case{"65535", 65535},
                          Case{"0", 503}, Case{"65536", 503}, Case{"12x", 503}, Case{"-5", 503}}) {
        if (c.value)
            setenv("KV3_INTERCOM_PORT", c.value, 1);
        else
            unsetenv("KV3_INTERCOM_PORT");
        EXPECT_EQ(intercomPort(), c.port) << (c.value ? c.value : "unset");
    }
    unsetenv("KV3_INTERCOM_PORT");
    EXPECT_EQ(TagClient().port, 503);
}

// ---------------------------------------------------------------------------------
// Against the fake server.

std::unique_ptr<TagClient> clientFor(const FakeGateway& fake)
{
    auto client = std::make_unique<TagClient>();
    client->host = "127.0.0.1";
    client->port = fake.port();
    client->useMarker = true;
    EXPECT_TRUE(client->Connect());
    return client;
}

Bytes listReply(const std::vector<std::string>& names, uint8_t flag)
{
    Bytes body{1};
    putBE16(body, static_cast<uint16_t>(names.size()));
    body.push_back(flag);
    uint8_t id = 1;
    for (const auto& name : names) {
        Bytes d = descriptor(name, 1, 4, 1, id++);
        body.insert(body.end(), d.begin(), d.end());
    }
    return replyFrame(body);
}

TEST(TagClientFake, AReplyInPiecesIsAssembledWithinTheDataTimeout)
{
    FakeGateway fake([](int fd) {
        readRequest(fd);
        Bytes frame = listReply({"A", "B"}, 0xFF);
        // The length alone, then the body in three parts, each once the client has
        // read what came before it.
        sendBytes(fd, Bytes(frame.begin(), frame.begin() + 2));
        for (size_t from = 2; from < frame.size(); from += 100) {
            EXPECT_TRUE(testsupport::waitUntil([fd] { return testsupport::unreadByPeer(fd) == 0; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            sendBytes(fd, Bytes(frame.begin() + static_cast<long>(from),
                                frame.begin() + static_cast<long>(std::min(from + 100, frame.size()))));
        }
        waitForClose(fd);
    });
    auto client = clientFor(fake);
    client->responseTimeout = 5000;
    client->dataTimeout = 5000;
    EXPECT_EQ(client->ListAll(), 2);
    EXPECT_EQ(client->Stats().rxBytes, 2u + 4 + 250);
    EXPECT_EQ(client->Stats().rxFrames, 1u);
    EXPECT_GE(client->Stats().rxPackets, 4u);
    EXPECT_EQ(client->Stats().errorCount, 0u);
}

TEST(TagClientFake, StallsPastTheTimeoutsFailTheReceive)
{
    struct Case {
        const char* what;
        size_t bytesBeforeStall;  // of the reply frame
        uint32_t responseTimeout;
        uint32_t dataTimeout;
    };
    for (const Case& c : {Case{"no reply", 0, 100, 0}, Case{"body stalls", 60, 0, 100}}) {
        SCOPED_TRACE(c.what);
        FakeGateway fake([&c](int fd) {
            readRequest(fd);
            Bytes frame = listReply({"A"}, 0xFF);
            sendBytes(fd, Bytes(frame.begin(), frame.begin() + static_cast<long>(c.bytesBeforeStall)));
            EXPECT_TRUE(waitForClose(fd));  // the client gives up, not the server
        });
        auto client = clientFor(fake);
        client->responseTimeout = c.responseTimeout;
        client->dataTimeout = c.dataTimeout;
        EXPECT_EQ(client->ListAll(), 0);
        EXPECT_FALSE(client->IsConnected());
        // The time-out, then the repeated request on the closed socket.
        EXPECT_EQ(client->Stats().errorCount, 2u);
        EXPECT_EQ(client->Stats().connectionsClosed, 1u);
        EXPECT_EQ(client->Stats().rxFrames, 0u);
    }
}

TEST(TagClientFake, AResetConnectionFailsWithItsCode)
{
    FakeGateway fake([](int fd) {
        readRequest(fd);
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    });
    auto client = clientFor(fake);
    EXPECT_EQ(client->LookupByName({"A"}), 0);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(client->LastError(), WSAECONNRESET);
    EXPECT_EQ(client->Stats().errorCount, 1u);
}

std::atomic<bool> interrupted{false};

TEST(TagClientFake, AnInterruptedWaitCountsTwoErrorsAndWaitsAgain)
{
    struct sigaction action {};
    action.sa_handler = [](int) { interrupted = true; };
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    interrupted = false;

    const pthread_t waiter = pthread_self();
    const std::string state = "/proc/self/task/" + std::to_string(gettid()) + "/stat";
    // Sleeping: the client waits for the reply (the only place it sleeps).
    auto waiting = [&state] {
        for (int i = 0; i < 10000; ++i) {
            std::ifstream in(state);
            std::string stat;
            std::getline(in, stat);
            size_t close = stat.rfind(')');
            if (close != std::string::npos && stat.compare(close + 2, 1, "S") == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    FakeGateway fake([&](int fd) {
        readRequest(fd);
        // Nothing is on its way: only the signal ends the client's wait.
        ASSERT_TRUE(waiting());
        pthread_kill(waiter, SIGUSR1);
        for (int i = 0; i < 10000 && !interrupted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Bytes frame = listReply({"A", "B", "C"}, 0xFF);
        sendBytes(fd, Bytes(frame.begin(), frame.begin() + 100));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sendBytes(fd, Bytes(frame.begin() + 100, frame.end()));
        waitForClose(fd);
    });
    auto client = clientFor(fake);
    client->responseTimeout = 10000;
    client->dataTimeout = 10000;
    EXPECT_EQ(client->ListAll(), 3);
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(client->Stats().errorCount, 2u);
    EXPECT_EQ(client->LastError(), WSAEINTR);
    EXPECT_EQ(client->Stats().rxBytes, 2u + 4 + 3 * 125);
    EXPECT_EQ(client->Tags().size(), 3u);
    EXPECT_TRUE(client->IsConnected());
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(TagClientFake, AStringTagOfSizeZeroReadsAsEmptyText)
{
    FakeGateway fake([](int fd) {
        readRequest(fd);
        Bytes body{1, 0, 1, 0xFF};
        Bytes d = descriptor("S", 3, 0, 1);
        body.insert(body.end(), d.begin(), d.end());
        sendBytes(fd, replyFrame(body));
        waitForClose(fd);
    });
    auto client = clientFor(fake);
    ASSERT_EQ(client->ListAll(), 1);
    const TagInfo& tag = client->Tags().at("S");
    EXPECT_EQ(tag.TextAt(0), "");
    double number = 1.0;
    EXPECT_TRUE(client->GetDoubleValue("S", number));
    EXPECT_EQ(number, 0.0);
}

TEST(TagClientFake, RepliesThatBreakTheFormatFailWithOneCountedError)
{
    enum Op { LIST, LOOKUP, READ };
    auto body = [](std::initializer_list<uint8_t> head, size_t descriptors, size_t extra = 0) {
        Bytes b(head);
        for (size_t i = 0; i < descriptors; ++i) {
            Bytes d = descriptor("A" + std::to_string(i), 1, 4, 1, static_cast<uint8_t>(i + 1));
            b.insert(b.end(), d.begin(), d.end());
        }
        b.insert(b.end(), extra, 0);
        return b;
    };
    struct Case {
        const char* what;
        Op op;
        Bytes reply;
    };
    const std::vector<Case> cases = {
        {"list count beyond the body", LIST, body({1, 0, 2, 0xFF}, 1)},
        {"list answered by another message", LIST, body({2, 0, 1, 0xFF}, 1)},
        {"list block without tags that is not the last", LIST, body({1, 0, 0, 0x00}, 0)},
        {"list body shorter than its header", LIST, Bytes{1, 0}},
        {"integer descriptor of 2 bytes", LIST, [] {
             Bytes b{1, 0, 1, 0xFF};
             Bytes d = descriptor("A", 1, 2, 1);
             b.insert(b.end(), d.begin(), d.end());
             return b;
         }()},
        {"look-up answering no name", LOOKUP, body({2, 0, 0}, 0)},
        {"look-up answering more names than asked", LOOKUP, body({2, 0, 2}, 2)},
        {"look-up count beyond the body", LOOKUP, body({2, 0, 1}, 0, 124)},
        {"read with more records than tags", READ, Bytes{3, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}},
        {"read record cut short", READ, Bytes{3, 0, 1, 0, 0, 0, 0}},
        {"read record longer than the tag", READ, Bytes{3, 0, 1, 0, 0, 0, 0, 1, 9}},
        {"read answered by another message", READ, Bytes{1, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGateway fake([&c](int fd) {
            if (c.op == READ) {
                readRequest(fd);  // the look-up of one Integer tag
                Bytes lookUp{2, 0, 1};
                Bytes d = descriptor("A", 1, 4, 1);
                lookUp.insert(lookUp.end(), d.begin(), d.end());
                sendBytes(fd, replyFrame(lookUp));
            }
            readRequest(fd);
            sendBytes(fd, replyFrame(c.reply));
            waitForClose(fd);
        });
        auto client = clientFor(fake);
        int result = -1;
        switch (c.op) {
        case LIST:
            result = client->ListAll();
            break;
        case LOOKUP:
            result = client->LookupByName({"A0"});
            break;
        case READ:
            ASSERT_EQ(client->LookupByName({"A"}), 1);
            result = client->ReadValues(-1);
            EXPECT_EQ(client->Tags().at("A").IntAt(0), 0);  // nothing stored
            break;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(client->Stats().errorCount, 1u);
        EXPECT_FALSE(client->IsConnected());
        EXPECT_EQ(client->Stats().connectionsClosed, 1u);
    }
}

TEST(TagClientFake, LookupBatchesStopAtTheFrameAndAskAgainFromTheFirstUnansweredName)
{
    // 3,000 names of 29 bytes and a NUL: 2,184 fit a frame of 65,535 bytes with its
    // 9 bytes of marker, length, code and count.
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "NAME_OF_TWENTY_NINE_BYTE%05d", i);
        names.push_back(name);
    }
    std::vector<size_t> asked;
    std::vector<std::string> firsts;
    FakeGateway fake([&](int fd) {
        // The first reply answers 10 names only; the others answer all they are asked.
        for (bool first = true;; first = false) {
            Bytes request = readRequest(fd);
            if (request.empty())
                return;
            const size_t count = static_cast<size_t>(request[1] << 8 | request[2]);
            asked.push_back(count);
            firsts.push_back(reinterpret_cast<const char*>(request.data() + 3));
            size_t nameBytes = 0;
            for (size_t at = 3; at < request.size(); at += std::strlen(reinterpret_cast<const char*>(request.data() + at)) + 1)
                ++nameBytes;
            EXPECT_EQ(nameBytes, count);
            const size_t answered = first ? 10 : count;
            Bytes body{2};
            putBE16(body, static_cast<uint16_t>(answered));
            const char* name = reinterpret_cast<const char*>(request.data() + 3);
            for (size_t i = 0; i < answered; ++i, name += std::strlen(name) + 1) {
                Bytes d = descriptor(name, 1, 4, 1);
                body.insert(body.end(), d.begin(), d.end());
            }
            // A reply body holds 524 descriptors at most: answer in parts.
            if (answered > 500) {
                body.resize(3 + 500 * 125);
                body[1] = 500 >> 8;
                body[2] = 500 & 0xFF;
            }
            sendBytes(fd, replyFrame(body));
        }
    });
    auto client = clientFor(fake);
    EXPECT_EQ(client->LookupByName(names), 3000);
    EXPECT_EQ(client->Tags().size(), 3000u);
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], 2184u);
    EXPECT_EQ(firsts[1], names[10]);
    EXPECT_EQ(asked[1], 2184u);
    EXPECT_EQ(firsts[2], names[510]);
    client->Disconnect();
}

}  // namespace
