// The intercom app on a connection, driven byte for byte by the test client: its
// command line, list-all paging, look-ups, reads and writes of every tag type,
// every failure reply, framing faults, and many clients at once.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppInetd.h"
#include "AppIntercom.h"
#include "AppRunner.h"
#include "ChildProcess.h"
#include "Flood.h"
#include "ClassDbase.h"
#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "IntercomClient.h"
#include "TagFixture.h"
#include "TestSupport.h"

using testsupport::appendInt;
using testsupport::appendNumber;
using testsupport::appendText;
using testsupport::Bytes;
using testsupport::IntercomClient;
using testsupport::IntercomTag;
using testsupport::ReadRecord;
using testsupport::readRequest;
using testsupport::TagId;
using testsupport::tagIdOf;
using testsupport::writeRequest;

namespace {

// One intercom app on one connection. The app runs attached, so that the test can
// wait for its end before the tags it serves go away, or detached, as the inet
// daemon starts it, where its end closes the connection.
class Session {
public:
    /// The app on one end of a socket pair.
    explicit Session(const std::string& options = "", bool detached = false)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return;
        start(options, sv[1], detached);
        client_ = std::make_unique<IntercomClient>(sv[0]);
    }
    /// The app on an accepted TCP connection; the client is the other end.
    Session(int serverSide, int clientSide)
    {
        start("", serverSide, false);
        client_ = std::make_unique<IntercomClient>(clientSide);
    }
    ~Session() { end(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool started() const { return created_; }
    IntercomClient& client() { return *client_; }

    /// Waits for an attached app to end, releases its record (which closes the
    /// app's end of the connection) and gives its exit value.
    int waitApp()
    {
        if (thread_) {
            exitValue_ = testsupport::finishApp(thread_);
            thread_ = nullptr;
        }
        return exitValue_;
    }
    /// Closes the client's end and waits for the app.
    int end()
    {
        if (client_)
            client_->close();
        return waitApp();
    }

private:
    void start(const std::string& options, int fd, bool detached)
    {
        Thread::Start s = Thread::start(std::string(app::intercom::name) + " " + options, detached, fd);
        created_ = s.created;
        thread_ = s.thread;
        if (!s.created)
            close(fd);
    }

    std::unique_ptr<IntercomClient> client_;
    Thread* thread_ = nullptr;
    bool created_ = false;
    int exitValue_ = -1;
};

// Tags are destroyed after the sessions of a test, which are locals.
class IntercomTest : public testsupport::TagFixture {
protected:
    static void SetUpTestSuite()
    {
        Thread::addFunctionTableEntry(app::intercom::name, intercomApp, app::intercom::desc, 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }
    void TearDown() override
    {
        app::intercom::idleLimitMs = app::intercom::defaultIdleLimitMs;
        app::intercom::requestLimitMs = app::intercom::defaultRequestLimitMs;
        testsupport::TagFixture::TearDown();
    }
    static TagId idOf(const Dbase* tag) { return tagIdOf(tag->getHandle()); }

    testsupport::LogCapture log;
};

const Bytes kFailRead{0x83};
const Bytes kFailWrite{0x84};
const Bytes kFailLookUp{0x82};
const Bytes kWritten{0x04};

TEST_F(IntercomTest, CommandLine)
{
    {
        // The usage text goes to the connection; then the app ends without serving.
        Session s("-?");
        ASSERT_TRUE(s.started());
        EXPECT_EQ(s.waitApp(), 0);
        std::string text = testsupport::readToEnd(s.client().fd());
        EXPECT_EQ(text,
                  "\r\nSyntax:    intercom [<opts>] <name>\r\n"
                  "Function:  Inter board communications server\r\n"
                  "Arguments: None\r\n"
                  "Options:\r\n"
                  "    -?        Show options\r\n"
                  "    -debug    Enable debug [disabled]\r\n"
                  "\r\n");
        EXPECT_FALSE(log.contains("intercom: Initialised"));
        EXPECT_TRUE(log.contains("intercom: Terminated [39]"));
    }
    {
        // A bad option ends the app at once; its result stays 0 all the same, so a
        // detached instance never fails the gateway.
        Session s("-x", true);
        EXPECT_TRUE(s.client().waitClosed());
        Session attached("-x");
        EXPECT_EQ(attached.waitApp(), 0);
        EXPECT_FALSE(log.contains("Terminated [32]"));
    }
    // Words without "-" are ignored; "-debug..." dumps the frames to the log, never
    // to the connection.
    {
        Session s("name -debugging");
        EXPECT_EQ(s.client().call({1}), (Bytes{1, 0, 0, 0xFF}));
        EXPECT_EQ(s.end(), 0);
        EXPECT_TRUE(log.contains("intercom: Initialised"));
        EXPECT_TRUE(log.contains("RX: 00 01 01 "));
        EXPECT_TRUE(log.contains("TX: 00 04 01 00 00 ff "));
        EXPECT_TRUE(log.waitFor("intercom: Terminated [32]"));
    }
}

TEST_F(IntercomTest, ListAllSmallDatabaseAndRestart)
{
    // An empty database ends the walk at once.
    Session s;
    EXPECT_EQ(s.client().call({1, 0x55, 0x66}), (Bytes{1, 0, 0, 0xFF}));

    make<IntVal>("LB", "", 1);
    make<IntVal>("LC", "", 2);
    make<IntVal>("LA", "", 3);
    for (int round = 0; round < 2; ++round) {
        IntercomClient::ListPage page = s.client().listAll();
        ASSERT_TRUE(page.ok);
        EXPECT_EQ(page.flag, 0xFF);
        ASSERT_EQ(page.tags.size(), 3u);
        EXPECT_EQ(page.tags[0].name, "LA");
        EXPECT_EQ(page.tags[1].name, "LB");
        EXPECT_EQ(page.tags[2].name, "LC");
    }
}

TEST_F(IntercomTest, ListAllPagesOfAThousandTags)
{
    std::vector<Dbase*> made;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "T%04d", i);
        made.push_back(make<IntVal>(name, "", i));
    }
    Session s;
    IntercomClient::ListPage first = s.client().listAll();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.tags.size(), 524u);
    EXPECT_EQ(first.flag, 0x00);
    IntercomClient::ListPage second = s.client().listAll();
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.tags.size(), 476u);
    EXPECT_EQ(second.flag, 0xFF);
    for (size_t i = 0; i < 1000; ++i) {
        const IntercomTag& t = i < 524 ? first.tags[i] : second.tags[i - 524];
        EXPECT_EQ(t.handle(), made[i]->getHandle()) << i;
    }

    // A tag unlisted between two pages does not end the walk.
    Session other;
    ASSERT_EQ(other.client().listAll().tags.size(), 524u);
    Dbase::deleteObject("T0523");
    Dbase::deleteObject("T0524");
    IntercomClient::ListPage rest = other.client().listAll();
    ASSERT_EQ(rest.tags.size(), 475u);
    EXPECT_EQ(rest.tags.front().name, "T0525");
    EXPECT_EQ(rest.flag, 0xFF);
}

TEST_F(IntercomTest, DescriptorFields)
{
    const std::string longName = "L0D1:" + std::string(35, 'N');  // 40 characters
    IntVal* tag = make<IntVal>(longName, std::string(70, 'd'), std::vector<int>{1, 2, 3},
                               Dbase::NVR | Dbase::BACKUP, 0x12345678u, Dbase::ONLINE);
    int v;
    tag->readValue(v, 0, false);
    tag->readValue(v, 1, false);
    tag->writeValue(9, 2, false, false);
    StrVal* big = make<StrVal>("BIG", "short", std::vector<std::string>(300, std::string(300, ' ')));

    Session s;
    std::optional<Bytes> reply = s.client().call(testsupport::lookUpRequest({longName, "BIG"}));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 3u + 2 * 125);
    const uint8_t* d = reply->data() + 3;
    const uint32_t h = tag->getHandle();
    EXPECT_EQ(Bytes(d, d + 4), (Bytes{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24)}));
    EXPECT_EQ(std::string(d + 4, d + 36), longName.substr(0, 32));  // no NUL
    EXPECT_EQ(std::string(d + 36, d + 100), std::string(64, 'd'));
    EXPECT_EQ(Bytes(d + 100, d + 109), (Bytes{1, 4, 3, 0x06, 0x00, 0x78, 0x56, 0x34, 0x12}));

    IntercomTag t = IntercomTag::decode(d);
    EXPECT_EQ(t.readCounter, 2u);
    EXPECT_EQ(t.writeCounter, 1u);
    EXPECT_EQ(t.lastReadTime, tag->getLastReadTime());
    EXPECT_NE(t.lastReadTime, 0u);
    EXPECT_EQ(t.lastWriteTime, tag->getLastWriteTime());

    // Size and element count travel in 8 bits: beyond them a tag is announced as
    // 255 (and read as that many); a short description is NUL-padded.
    const uint8_t* b = d + 125;
    EXPECT_EQ(IntercomTag::decode(b).handle(), big->getHandle());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 4), 4), std::string("BIG\0", 4));
    Bytes description(64, 0);
    std::memcpy(description.data(), "short", 5);
    EXPECT_EQ(Bytes(b + 36, b + 100), description);
    EXPECT_EQ(Bytes(b + 100, b + 103), (Bytes{3, 255, 255}));
}

TEST_F(IntercomTest, LookUpByName)
{
    Dbase* oper = make<IntVal>("SYS:OPERMODE", "", std::vector<int>{1, 2, 3});
    Dbase* maxdev = make<IntVal>("L0:MAXDEV", "", 4);
    Dbase* pv = make<NumVal>("L0D1:PV", "", 1.5);
    Session s;
    IntercomClient& c = s.client();

    auto tags = c.lookUp({"SYS:OPERMODE", "L0:MAXDEV", "L0D1:PV.0", "SYS:OPERMODE.2"});
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->size(), 4u);
    EXPECT_EQ((*tags)[0].handle(), oper->getHandle());
    EXPECT_EQ((*tags)[1].handle(), maxdev->getHandle());
    EXPECT_EQ((*tags)[2].handle(), pv->getHandle());
    EXPECT_EQ((*tags)[3].handle(), oper->getHandle());
    EXPECT_EQ((*tags)[2].type, 2);
    EXPECT_EQ((*tags)[2].size, 8);

    // Failures: one unknown name spoils the batch; count 0; a name whose NUL is not
    // in the body; fewer names than counted. The connection stays usable.
    const std::vector<Bytes> bad = {
        testsupport::lookUpRequest({"SYS:OPERMODE", "NO:SUCH", "L0:MAXDEV"}),
        {2, 0, 0},
        {2, 0, 1, 'L', '0', ':', 'M', 'A', 'X', 'D', 'E', 'V'},
        {2, 0, 2, 'L', '0', ':', 'M', 'A', 'X', 'D', 'E', 'V', 0},
        {2, 0},
        {2},
    };
    for (const Bytes& body : bad)
        EXPECT_EQ(c.call(body), kFailLookUp) << body.size();

    // More names than one reply holds: the first 523 come back, the client asks
    // again for the rest.
    std::vector<std::string> many(600, "L0:MAXDEV");
    many[599] = "L0D1:PV";
    auto part = c.lookUp(many);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->size(), 523u);
    auto rest = c.lookUp(std::vector<std::string>(many.begin() + 523, many.end()));
    ASSERT_TRUE(rest);
    ASSERT_EQ(rest->size(), 77u);
    EXPECT_EQ(rest->back().handle(), pv->getHandle());
}

TEST_F(IntercomTest, ReadValuesOfEveryType)
{
    IntVal* ints = make<IntVal>("I", "", std::vector<int>{258, -2, 7}, 0, 0, 0x0105);
    NumVal* num = make<NumVal>("N", "", std::vector<double>{1.0, -0.5});
    StrVal* ab = make<StrVal>("S8", "", std::string("ab\0\0\0\0\0\0", 8));
    StrVal* full = make<StrVal>("S4", "", std::vector<std::string>{"abcd", "wx"});
    StrVal* none = make<StrVal>("S0", "", std::vector<std::string>{});
    // Bytes behind a NUL are not part of the text.
    StrVal* hidden = make<StrVal>("SH", "", std::string("ab\0cd\0", 6));
    Session s;
    IntercomClient& c = s.client();

    struct Case {
        Dbase* tag;
        uint8_t element;
        Bytes values;  // status byte and values
    };
    const Bytes one{0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    const Bytes minusHalf{0xBF, 0xE0, 0, 0, 0, 0, 0, 0};
    const std::vector<Case> cases = {
        {ints, 0xFF, {0x05, 0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 7}},
        {ints, 1, {0x05, 0xFF, 0xFF, 0xFF, 0xFE}},
        {ints, 7, {0x05, 0, 0, 1, 2}},  // beyond the tag: element 0
        {num, 0xFF, [&] {
             Bytes b{0};
             b.insert(b.end(), one.begin(), one.end());
             b.insert(b.end(), minusHalf.begin(), minusHalf.end());
             return b;
         }()},
        {num, 1, [&] {
             Bytes b{0};
             b.insert(b.end(), minusHalf.begin(), minusHalf.end());
             return b;
         }()},
        {ab, 0xFF, {0, 'a', 'b', 0, 0, 0, 0, 0, 0}},
        {full, 0xFF, {0, 'a', 'b', 'c', 'd', 'w', 'x', 0, 0}},
        {full, 1, {0, 'w', 'x', 0, 0}},
        {hidden, 0, {0, 'a', 'b', 0, 0, 0, 0}},
        {none, 0xFF, {0}},
        {none, 3, {0}},
    };
    Bytes all{3, 0, static_cast<uint8_t>(cases.size())};
    for (const Case& k : cases) {
        Bytes expected{3, 0, 1};
        expected.insert(expected.end(), k.values.begin(), k.values.end());
        EXPECT_EQ(c.call(readRequest({{idOf(k.tag), k.element}})), expected)
            << k.tag->getName() << " element " << int(k.element);
        all.insert(all.end(), k.values.begin(), k.values.end());
    }
    // All records in one request, in request order.
    std::vector<ReadRecord> records;
    for (const Case& k : cases)
        records.push_back({idOf(k.tag), k.element});
    EXPECT_EQ(c.call(readRequest(records)), all);

    // Reads are quiet.
    for (Dbase* tag : {static_cast<Dbase*>(ints), static_cast<Dbase*>(num), static_cast<Dbase*>(ab)}) {
        EXPECT_EQ(tag->getReadCounter(), 0u);
        EXPECT_EQ(tag->getLastReadTime(), 0u);
    }
}

TEST_F(IntercomTest, ReadFailures)
{
    IntVal* tag = make<IntVal>("R", "", 5);
    uint32_t gone;
    {
        IntVal destroyed("GONE", "", 1);
        gone = destroyed.getHandle();
    }
    // A record carries at most 255 values of at most 255 bytes: a reply grows beyond
    // 65,535 bytes only with many records. 3 + 32 x (1 + 255 x 8) + 1 + 219 = 65,535
    // bytes: the largest reply; one byte more does not fit.
    NumVal* wide = make<NumVal>("WIDE", "", std::vector<double>(255, 1.0));
    StrVal* fits = make<StrVal>("FITS", "", std::string(219, 'x'));
    StrVal* tooBig = make<StrVal>("TOOBIG", "", std::string(220, 'x'));
    Session s;
    IntercomClient& c = s.client();
    // 32 records of WIDE, then the given ones.
    auto afterWide = [&](std::vector<ReadRecord> last) {
        std::vector<ReadRecord> records(32, ReadRecord{idOf(wide), 0xFF});
        records.insert(records.end(), last.begin(), last.end());
        return readRequest(records);
    };

    const TagId good = idOf(tag);
    const std::vector<Bytes> bad = {
        {3, 0, 0},                                                  // count 0
        {3, 0},                                                     // no count
        {3, 0, 2, good[0], good[1], good[2], good[3], 0xFF},        // fewer records than counted
        {3, 0, 1, good[0], good[1], good[2], good[3]},              // record cut short
        readRequest({{tagIdOf(0), 0xFF}}),                          // id 0
        readRequest({{tagIdOf(gone), 0xFF}}),                       // a destroyed tag
        readRequest({{tagIdOf(tag->getHandle() + 1000000u), 0}}),   // never issued
        readRequest({{tagIdOf(0xFFFFFFFFu), 0}}),
        readRequest({{good, 0xFF}, {{0xEF, 0xBE, 0xAD, 0xDE}, 0}}), // one forged id spoils all
        afterWide({{idOf(tooBig), 0xFF}}),                          // reply beyond 65,535 bytes
        afterWide({{idOf(wide), 0xFF}}),
        afterWide({{idOf(fits), 0}, {good, 0}}),
    };
    for (const Bytes& body : bad)
        EXPECT_EQ(c.call(body), kFailRead) << body.size();

    std::optional<Bytes> largest = c.call(afterWide({{idOf(fits), 0xFF}}));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), 65535u);
    EXPECT_EQ(c.call(readRequest({{good, 0}})), (Bytes{3, 0, 1, 0, 0, 0, 0, 5}));
}

TEST_F(IntercomTest, WriteValuesOfEveryType)
{
    IntVal* ints = make<IntVal>("WI", "", std::vector<int>{1, 2, 3});
    NumVal* num = make<NumVal>("WN", "", 0.0);
    StrVal* text = make<StrVal>("WS", "", std::vector<std::string>{"........", "........"});
    Session s;
    IntercomClient& c = s.client();

    Bytes v;
    appendInt(v, 10);
    appendInt(v, -20);
    EXPECT_EQ(c.call(writeRequest(0, 2, idOf(ints), v)), kWritten);
    int got[3];
    for (int e = 0; e < 3; ++e)
        ints->readValue(got[e], e, true);
    EXPECT_EQ(got[0], 10);
    EXPECT_EQ(got[1], -20);
    EXPECT_EQ(got[2], 3);
    EXPECT_EQ(ints->getWriteCounter(), 2u);  // counted writes
    EXPECT_NE(ints->getLastWriteTime(), 0u);

    // first 1, count 5 on 3 elements: elements 1 and 2; only their values are needed.
    v.clear();
    appendInt(v, 11);
    appendInt(v, 12);
    EXPECT_EQ(c.call(writeRequest(1, 5, idOf(ints), v)), kWritten);
    ints->readValue(got[1], 1, true);
    ints->readValue(got[2], 2, true);
    EXPECT_EQ(got[1], 11);
    EXPECT_EQ(got[2], 12);
    EXPECT_EQ(ints->getWriteCounter(), 4u);

    // Nothing to write: first beyond the tag, or count 0. An unchanged value counts nothing.
    EXPECT_EQ(c.call(writeRequest(3, 1, idOf(ints), v)), kWritten);
    EXPECT_EQ(c.call(writeRequest(0, 0, idOf(ints), {})), kWritten);
    v.clear();
    appendInt(v, 10);
    EXPECT_EQ(c.call(writeRequest(0, 1, idOf(ints), v)), kWritten);
    EXPECT_EQ(ints->getWriteCounter(), 4u);

    v.clear();
    appendNumber(v, -2.75);
    EXPECT_EQ(c.call(writeRequest(0, 1, idOf(num), v)), kWritten);
    double d = 0;
    num->readValue(d, 0, true);
    EXPECT_EQ(d, -2.75);

    // Strings: the text ends at the first NUL or after size bytes.
    v.clear();
    appendText(v, "hello", 8);
    appendText(v, "abcdefgh", 8);
    EXPECT_EQ(c.call(writeRequest(0, 2, idOf(text), v)), kWritten);
    std::string t;
    text->readValue(t, 0, true);
    EXPECT_EQ(t, "hello");
    text->readValue(t, 1, true);
    EXPECT_EQ(t, "abcdefgh");
    v.clear();
    appendText(v, std::string("ab\0cd", 5), 8);
    EXPECT_EQ(c.call(writeRequest(1, 1, idOf(text), v)), kWritten);
    text->readValue(t, 1, true);
    EXPECT_EQ(t, "ab");
    // And they read back in their wire form.
    EXPECT_EQ(c.call(readRequest({{idOf(text), 0xFF}})),
              (Bytes{3, 0, 1, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0}));
}

TEST_F(IntercomTest, WriteFailuresWriteNothing)
{
    IntVal* ints = make<IntVal>("FI", "", std::vector<int>{1, 2, 3});
    IntVal* ro = make<IntVal>("FRO", "", 7, Dbase::RO);
    StrVal* text = make<StrVal>("FS", "", std::string(4, ' '));
    Session s;
    IntercomClient& c = s.client();

    Bytes two;
    appendInt(two, 100);
    appendInt(two, 200);
    Bytes one(two.begin(), two.begin() + 4);
    const TagId id = idOf(ints);
    const std::vector<Bytes> bad = {
        writeRequest(0, 3, id, two),                           // values beyond the body
        writeRequest(1, 2, id, Bytes(two.begin(), two.end() - 1)),
        writeRequest(0, 1, idOf(text), Bytes{'a', 'b', 'c'}),  // string value cut short
        writeRequest(0, 1, tagIdOf(0), one),                   // id 0
        writeRequest(0, 1, tagIdOf(0xDEADBEEF), one),          // forged id
        writeRequest(0, 1, idOf(ro), one),                     // read-only tag
        writeRequest(0, 0, idOf(ro), {}),
        {4, 0, 1, id[0], id[1], id[2]},                        // id cut short
        {4},
    };
    for (const Bytes& body : bad)
        EXPECT_EQ(c.call(body), kFailWrite) << body.size();

    int v;
    for (int e = 0; e < 3; ++e) {
        ints->readValue(v, e, true);
        EXPECT_EQ(v, e + 1);
    }
    ro->readValue(v, 0, true);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(ints->getWriteCounter() + ro->getWriteCounter() + text->getWriteCounter(), 0u);
}

TEST_F(IntercomTest, FailureRepliesKeepTheConnection)
{
    Session s;
    IntercomClient& c = s.client();
    const std::vector<std::pair<Bytes, Bytes>> cases = {
        {{}, {0x80}},     {{0}, {0x80}},    {{5}, {0x85}},          {{9}, {0x89}},
        {{0x85}, {0x85}}, {{0x81}, {0x81}}, {{0xFF, 1, 2}, {0xFF}},
    };
    for (const auto& [body, reply] : cases) {
        EXPECT_EQ(c.call(body), reply) << body.size();
        EXPECT_EQ(c.call({1}), (Bytes{1, 0, 0, 0xFF}));
    }
}

TEST_F(IntercomTest, FramingFaultsEndTheConnectionWithoutReply)
{
    const std::vector<Bytes> faults = {
        {0xDE, 0xAD, 0xBE, 0xEE, 0, 1, 1},  // wrong marker
        {0, 1, 1, 0, 1, 1},                 // length and body without the marker
    };
    for (const Bytes& bytes : faults) {
        Session s("", true);
        ASSERT_TRUE(s.client().sendRaw(bytes));
        EXPECT_TRUE(s.client().waitClosed());
    }
    // Frames cut short: the app ends when the input does, without a reply.
    const std::vector<Bytes> cut = {
        {0xDE, 0xAD},
        {0xDE, 0xAD, 0xBE, 0xEF},
        {0xDE, 0xAD, 0xBE, 0xEF, 0},
        {0xDE, 0xAD, 0xBE, 0xEF, 0, 10, 3, 0, 1},
    };
    for (const Bytes& bytes : cut) {
        Session s("", true);
        ASSERT_TRUE(s.client().sendRaw(bytes));
        shutdown(s.client().fd(), SHUT_WR);
        EXPECT_TRUE(s.client().waitClosed());
    }
    EXPECT_TRUE(log.waitFor("intercom: Terminated [32]"));
}

// Sixteen clients on loopback TCP, each writing its own tag and reading it back
// while a gateway thread writes a shared tag; every reply matches its own request
// and no value is seen half-written.
TEST_F(IntercomTest, ManyClientsAtOnce)
{
    constexpr int kClients = 16;
    constexpr int kRounds = 150;
    std::vector<IntVal*> own;
    for (int i = 0; i < kClients; ++i)
        own.push_back(make<IntVal>("C" + std::to_string(i), "", std::vector<int>{0, 0, 0}));
    NumVal* shared = make<NumVal>("SHARED", "", 0.0);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ASSERT_EQ(listen(listener, kClients), 0);
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < kClients; ++i) {
        int client = IntercomClient::connectLoopback(ntohs(address.sin_port));
        ASSERT_GE(client, 0);
        int server = accept(listener, nullptr, nullptr);
        ASSERT_GE(server, 0);
        sessions.push_back(std::make_unique<Session>(server, client));
        ASSERT_TRUE(sessions.back()->started());
    }
    close(listener);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Values whose halves differ: a torn read would show a value never written.
        for (uint32_t k = 0; !stop; ++k)
            shared->writeValue(k % 2 ? 1.0e300 : -3.0e-300, 0, false, false);
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            IntercomClient& c = sessions[i]->client();
            auto tags = c.lookUp({"C" + std::to_string(i), "SHARED"});
            if (!tags || tags->size() != 2) {
                ++failures;
                return;
            }
            const TagId mine = (*tags)[0].id;
            const TagId common = (*tags)[1].id;
            for (int r = 1; r <= kRounds; ++r) {
                Bytes v;
                for (int e = 0; e < 3; ++e)
                    appendInt(v, i * 100000 + r * 10 + e);
                if (c.call(writeRequest(0, 3, mine, v)) != kWritten)
                    ++failures;
                std::optional<Bytes> back = c.call(readRequest({{mine, 0xFF}, {common, 0}}));
                if (!back || back->size() != 3 + 13 + 9) {
                    ++failures;
                    continue;
                }
                for (int e = 0; e < 3; ++e)
                    if (testsupport::intAt(*back, 4 + 4 * e) != i * 100000 + r * 10 + e)
                        ++failures;
                double d = testsupport::numberAt(*back, 17);
                if (d != 0.0 && d != 1.0e300 && d != -3.0e-300)
                    ++failures;
            }
            if (c.listEverything().size() != kClients + 1)
                ++failures;
        });
    }
    for (auto& t : clients)
        t.join();
    stop = true;
    writer.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(own[i]->getWriteCounter(), 3u * kRounds) << i;
    for (auto& session : sessions)
        EXPECT_EQ(session->end(), 0);
}

bool waitForConnections(int n)
{
    return testsupport::waitUntil([n] { return app::intercom::connections.taken() == n; });
}

// A client that sends nothing is let go after the idle limit; one that leaves a
// request incomplete, or takes no reply, after the request limit, however long the
// idle limit is; each with a log line of its own. At most 100 connections are served
// at once: beyond them the one idle the longest gives way, and when every one is in
// the middle of a request a further connection from the same address is closed at
// once.
TEST_F(IntercomTest, IdleAndRequestLimitsAndConnectionCap)
{
    ASSERT_TRUE(waitForConnections(0));
    // Idle closes logged, whatever their limit.
    auto countIdle = [this] {
        const std::vector<std::string> texts = log.texts();
        return std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
            return text.starts_with("intercom: Slow connection closed: no request within");
        });
    };
    app::intercom::idleLimitMs = 300;
    {
        Session idle("", true);
        ASSERT_TRUE(idle.started());
        EXPECT_TRUE(idle.client().waitClosed());
    }
    EXPECT_EQ(countIdle(), 1);
    EXPECT_TRUE(log.contains("intercom: Slow connection closed: no request within 300 ms"));
    app::intercom::idleLimitMs = app::intercom::defaultIdleLimitMs;
    app::intercom::requestLimitMs = 300;
    for (const Bytes& sent : {Bytes{0xDE, 0xAD}, Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0}, Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0, 5, 1}}) {
        Session stalled("", true);
        ASSERT_TRUE(stalled.started());
        ASSERT_TRUE(stalled.client().sendRaw(sent));
        EXPECT_TRUE(stalled.client().waitClosed()) << sent.size() << " bytes sent";
    }
    EXPECT_TRUE(log.waitFor("intercom: Slow connection closed: no whole request within 300 ms"));
    {
        // Requests until the connection takes no more, and no reply read.
        Session deaf("", true);
        ASSERT_TRUE(deaf.started());
        const Bytes listAll{0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 1};
        for (int i = 0; i < 1000000; ++i)
            if (send(deaf.client().fd(), listAll.data(), listAll.size(), MSG_DONTWAIT | MSG_NOSIGNAL) <= 0)
                break;
        EXPECT_TRUE(waitForConnections(0));
        EXPECT_TRUE(log.waitFor("intercom: Slow connection closed: reply not taken within 300 ms"));
    }
    ASSERT_TRUE(waitForConnections(0));

    // The cap's connections keep their places while it is tested, however slowly a
    // loaded machine makes them: only the cap's rule closes them then.
    app::intercom::idleLimitMs = 600000;
    app::intercom::requestLimitMs = 600000;
    auto& connections = app::intercom::connections;
    std::vector<std::unique_ptr<Session>> served;
    for (int i = 0; i < app::intercom::maxInstances; ++i) {
        served.push_back(std::make_unique<Session>("", true));
        ASSERT_TRUE(served.back()->started());
        ASSERT_TRUE(testsupport::waitUntil([&connections, i] { return connections.idle() == i + 1; }));
    }
    {
        Session extra("", true);
        EXPECT_EQ(extra.client().call({1}), (Bytes{1, 0, 0, 0xFF}));
        EXPECT_TRUE(served.front()->client().waitClosed());
    }
    EXPECT_TRUE(log.contains("intercom: Idle connection closed: 100 connections are served already"));
    served.erase(served.begin());
    ASSERT_TRUE(waitForConnections(app::intercom::maxInstances - 1));

    served.push_back(std::make_unique<Session>("", true));
    for (auto& session : served)
        ASSERT_TRUE(session->client().sendRaw({0xDE, 0xAD}));
    ASSERT_TRUE(testsupport::waitUntil([&connections] { return connections.idle() == 0; }));
    {
        Session extra("", true);
        EXPECT_TRUE(extra.client().waitClosed());
    }
    EXPECT_TRUE(log.contains("intercom: Connection closed: 100 connections are served already"));

    served.pop_back();
    ASSERT_TRUE(waitForConnections(app::intercom::maxInstances - 1));
    Session again("", true);
    EXPECT_EQ(again.client().call({1}), (Bytes{1, 0, 0, 0xFF}));
    again.end();
    served.clear();
    EXPECT_TRUE(waitForConnections(0));
    EXPECT_EQ(countIdle(), 1) << "only the idle connection are logged as idle";
}

// An inet daemon that serves intercom on a loopback port. It ends when its app can
// no longer be started: the name is retired, one more connection made, and the
// name offered again for the tests after.
class IntercomDaemon {
public:
    explicit IntercomDaemon(uint16_t port)
        : port_(port), host_(setHost()), console_("inetd -p=" + std::to_string(port) + " intercom -debug")
    {
    }
    ~IntercomDaemon()
    {
        Thread::addFunctionTableEntry(app::intercom::name, nullptr, "retired", 0, SCHED_RR);
        close(IntercomClient::connectLoopback(port_));
        console_.finish();
        Thread::addFunctionTableEntry(app::intercom::name, intercomApp, app::intercom::desc, 0, SCHED_RR);
        unsetenv("KV3_LISTEN_HOST");
    }
    IntercomDaemon(const IntercomDaemon&) = delete;
    IntercomDaemon& operator=(const IntercomDaemon&) = delete;

private:
    static bool setHost()
    {
        // The daemon listens on loopback only.
        return setenv("KV3_LISTEN_HOST", "127.0.0.1", 1) == 0;
    }

    uint16_t port_;
    bool host_;
    testsupport::AppConsole console_;
};

// The service as the gateway runs it: the inet daemon starts a detached intercom
// app for every connection, with the option passed on.
TEST_F(IntercomTest, ThroughTheInetDaemon)
{
    Thread::addFunctionTableEntry(app::inetd::name, inetdApp, app::inetd::desc, 0, SCHED_RR);
    IntVal* tag = make<IntVal>("E2E:VALUE", "", 41);
    const uint16_t port = testsupport::freeLoopbackPort(SOCK_STREAM);
    {
        IntercomDaemon daemon(port);
        ASSERT_TRUE(log.waitFor("inetd: Listening on port " + std::to_string(port)));
        ASSERT_TRUE(testsupport::waitListening(port));
        IntercomClient writer(IntercomClient::connectLoopback(port));
        IntercomClient reader(IntercomClient::connectLoopback(port));
        ASSERT_GE(writer.fd(), 0);
        ASSERT_GE(reader.fd(), 0);

        auto tags = reader.lookUp({"E2E:VALUE"});
        ASSERT_TRUE(tags && tags->size() == 1);
        const TagId id = (*tags)[0].id;
        Bytes v;
        appendInt(v, 42);
        EXPECT_EQ(writer.call(writeRequest(0, 1, id, v)), kWritten);
        EXPECT_EQ(reader.call(readRequest({{id, 0}})), (Bytes{3, 0, 1, 0, 0, 0, 0, 42}));
        EXPECT_EQ(tag->getWriteCounter(), 1u);

        // A wrong marker ends that connection only.
        ASSERT_TRUE(writer.sendRaw({0, 4, 3, 0}));
        EXPECT_TRUE(writer.waitClosed());
        EXPECT_EQ(reader.call(readRequest({{id, 0}})), (Bytes{3, 0, 1, 0, 0, 0, 0, 42}));
        reader.close();

        // Both detached apps end before their tags go.
        auto ended = [&] {
            int n = 0;
            for (const auto& t : log.texts())
                n += t == "intercom: Terminated [32]";
            return n;
        };
        for (int i = 0; i < 1000 && ended() < 2; ++i)
            usleep(10000);
        EXPECT_EQ(ended(), 2);
    }
    EXPECT_TRUE(log.contains("inetd: Executing command [intercom \"-debug\"]"));
    EXPECT_TRUE(log.contains("RX: 00 08 03 00 01 "));
}

// A client of its own address that lists the tags on one connection over and over
// until it is stopped; it counts the requests not answered.
class PollingClient {
public:
    PollingClient(const std::string& source, uint16_t port)
        : client_(testsupport::connectFrom(source, port)), thread_([this] { run(); })
    {
    }
    ~PollingClient() { stop(); }
    /// Stops it; the requests it made, and how many failed.
    std::pair<int, int> stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        client_.close();
        return {requests_.load(), failed_.load()};
    }

private:
    void run()
    {
        while (!stop_ && failed_ == 0) {
            if (!client_.listAll().ok)
                ++failed_;
            ++requests_;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    IntercomClient client_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> failed_{0};
    std::thread thread_;
};

// 100 connections that each send a 25-byte look-up, one byte each 4 s, the next
// header with the last byte, from one address or from 50 (two each), hold every
// place: a client of another address is served within 10 s each time it asks, and
// a client that polls on one connection all along is never closed.
class SlowClientsTest : public IntercomTest, public ::testing::WithParamInterface<int> {};

TEST_P(SlowClientsTest, AClientOfAnotherAddressIsServedAndAPollingClientKept)
{
    Thread::addFunctionTableEntry(app::inetd::name, inetdApp, app::inetd::desc, 0, SCHED_RR);
    const int addresses = GetParam();
    const uint16_t port = testsupport::freeLoopbackPort(SOCK_STREAM);
    auto& connections = app::intercom::connections;
    ASSERT_TRUE(waitForConnections(0));
    // The flood keeps its places for the whole test, however slowly it is made on a
    // loaded machine: the cap's rule makes room, not the request limit.
    app::intercom::requestLimitMs = 600000;
    // A daemon of the test's own, for the whole process: connections of the flood
    // may still wait to be accepted when the test ends.
    setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
    ASSERT_TRUE(Thread::start("inetd -p=" + std::to_string(port) + " intercom", true, -1, 0).created);
    ASSERT_TRUE(log.waitFor("inetd: Listening on port " + std::to_string(port)));
    ASSERT_TRUE(testsupport::waitListening(port));
    unsetenv("KV3_LISTEN_HOST");
    {
        PollingClient polling("127.0.0.3", port);
        ASSERT_TRUE(waitForConnections(1));

        Bytes lookUp = {0xDE, 0xAD, 0xBE, 0xEF, 0, 19};
        const Bytes body = testsupport::lookUpRequest({"FLOOD:TAG:NAME1"});
        lookUp.insert(lookUp.end(), body.begin(), body.end());
        ASSERT_EQ(lookUp.size(), 25u);
        const std::vector<std::string> sources =
            addresses == 1 ? std::vector<std::string>{"127.0.0.1"} : testsupport::loopbackAddresses(10, addresses);
        testsupport::Flood flood(port, sources, app::intercom::maxInstances,
                                 {std::string(lookUp.begin(), lookUp.end()), 6, 4000, true});
        auto full = [&connections, &flood] {
            return flood.made() >= app::intercom::maxInstances - 1 && connections.taken() >= connections.limit() &&
                   connections.idle() <= 1;
        };
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(testsupport::waitUntil(full, 60000)) << round << ": " << flood.made() << " made, "
                                                             << connections.taken() << " places taken";
            bool served = false;
            for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                 !served && std::chrono::steady_clock::now() < until;) {
                IntercomClient client(testsupport::connectFrom("127.0.0.2", port));
                served = client.listAll().ok;
                if (!served)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(served) << round;
        }
        EXPECT_TRUE(log.contains("intercom: Busy connection closed: 100 connections are served already"));
        const auto [requests, failed] = polling.stop();
        EXPECT_GT(requests, 0);
        EXPECT_EQ(failed, 0) << "the polling client was closed";
    }
    EXPECT_TRUE(waitForConnections(0));
}

INSTANTIATE_TEST_SUITE_P(Attacks, SlowClientsTest, ::testing::Values(1, 50),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return param.param == 1 ? std::string("FromOneAddress") : "From50Addresses";
                         });

// 101, 150 or 300 addresses that each hold one connection with a request begun (its
// first byte) that never ends, and connect again when the gateway closes it: a
// client of an address holding no place is served, given a minute however slowly
// a loaded machine runs it, and a client polling on its own connection is kept.
class StalledAddressesTest : public IntercomTest, public ::testing::WithParamInterface<int> {};

TEST_P(StalledAddressesTest, ANewClientIsServedAndAPollingClientKept)
{
    Thread::addFunctionTableEntry(app::inetd::name, inetdApp, app::inetd::desc, 0, SCHED_RR);
    const int addresses = GetParam();
    const uint16_t port = testsupport::freeLoopbackPort(SOCK_STREAM);
    auto& connections = app::intercom::connections;
    ASSERT_TRUE(waitForConnections(0));
    // Only the cap's rule closes the flood's connections, however slowly a loaded
    // machine makes them.
    app::intercom::requestLimitMs = 600000;
    // A daemon of the test's own, for the whole process: connections of the flood
    // may still wait to be accepted when the test ends.
    setenv("KV3_LISTEN_HOST", "127.0.0.1", 1);
    ASSERT_TRUE(Thread::start("inetd -p=" + std::to_string(port) + " intercom", true, -1, 0).created);
    ASSERT_TRUE(log.waitFor("inetd: Listening on port " + std::to_string(port)));
    ASSERT_TRUE(testsupport::waitListening(port));
    unsetenv("KV3_LISTEN_HOST");
    {
        PollingClient polling("127.0.0.3", port);
        ASSERT_TRUE(waitForConnections(1));
        const Bytes listAll = testsupport::framed(testsupport::listAllRequest());
        testsupport::Flood flood(port, testsupport::loopbackAddresses(10, addresses), addresses,
                                 {std::string(listAll.begin(), listAll.end()), 1, 600000, false});
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return flood.made() >= addresses && connections.taken() >= connections.limit(); }, 60000))
            << flood.made() << " made, " << connections.taken() << " places taken";

        bool served = false;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !served && std::chrono::steady_clock::now() < until;) {
            IntercomClient client(testsupport::connectFrom("127.0.0.2", port));
            served = client.listAll().ok;
            if (!served)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(served);
        EXPECT_TRUE(log.contains("intercom: Busy connection closed: 100 connections are served already"));
        const auto [requests, failed] = polling.stop();
        EXPECT_GT(requests, 0);
        EXPECT_EQ(failed, 0) << "the polling client was closed";
    }
    // The flood's last connections may wait in the daemon's backlog still: a client
    // after them is served once they have been taken, and then every connection's
    // thread ends before the test does.
    IntercomClient last(testsupport::connectFrom("127.0.0.2", port));
    EXPECT_TRUE(last.listAll(60000).ok);
    last.close();
    EXPECT_TRUE(testsupport::waitUntil([] { return app::inetd::liveThreads(app::intercom::name) == 0; }, 60000));
    EXPECT_TRUE(waitForConnections(0));
}

INSTANTIATE_TEST_SUITE_P(Floods, StalledAddressesTest, ::testing::Values(101, 150, 300),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return "From" + std::to_string(param.param) + "Addresses";
                         });

}  // namespace
