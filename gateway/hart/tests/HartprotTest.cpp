// hartprot on a socat line with the simulated field device behind it: a master's
// request goes out and its reply comes back through the loop objects; replies with
// a wrong checksum, a gap, too few preambles or none at all are not delivered; the
// other master's traffic is seen and never delivered; a transmit task that never
// reports does not stop the data link.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <optional>
#include <thread>

#include "AppHartprot.h"
#include "ClassEventFlags.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "HartCapture.h"
#include "HartFixture.h"
#include "HartNames.h"
#include "HartSim.h"
#include "PortWord.h"

using testsupport::hex;

namespace {

constexpr const char* kModemPort = "[SYSTEM]\nOPERMODE=0\n";

enum Diag { SENT = 9, OWN_REPLIES = 5, OTHER_REPLIES = 6, REQUESTS = 7, GOOD = 3, TIMEOUT_ENDS = 12, GARBAGE = 13,
            REJECTED = 14, SILENT_CYCLES = 15, CHECKSUM_ERRORS = 16, CYCLES = 21, STEP = 23 };

hartsim::Frame request(uint8_t command, bool primary = true)
{
    hartsim::Frame f;
    f.kind = hartsim::FrameKind::request;
    f.address = {static_cast<uint8_t>(primary ? 0x80 : 0x00)};
    f.command = command;
    return f;
}

struct Transaction {
    bool sent = false;
    std::optional<std::string> reply;
    bool delivered = false;  ///< for a master that left: its answer is in the queue
};

/// What the test's master does once its request has left.
enum class Master { TAKES_THE_REPLY, LEAVES };

class HartprotTest : public harttest::HartFixture {
protected:
    void TearDown() override
    {
        HartFixture::TearDown();
        sim_.reset();
    }

    void startLoop(const std::string& hartprot, hartsim::Options options = {})
    {
        // A gap far beyond the 18 ms inter-character time-out, also when hartprot
        // works through a backlog of words on a loaded machine: the device writes the
        // reply's head as soon as it has the request, while porttx still holds the
        // request for its time on the line.
        options.gapMs = 2000;
        if (!masterLoaded_)
            loadMaster(kModemPort);
        diag_ = makeDiag(app::hartprot::diagsTagn);
        harttest::Line& l = line(1, false);
        sim_ = std::make_unique<hartsim::Simulator>(hartsim::DeviceDescription{}, options);
        ASSERT_TRUE(sim_->open(l.farPath));
        startDevice(*sim_);
        start("portrx");
        start("porttx");
        hartprot_ = &start(hartprot);
    }

    // A master's transaction at the masters' real-time priority, hartprot's. The
    // simulated device answers as soon as it has the request, while porttx still
    // holds the request for its time on the line, so on a slow machine the reply
    // can be delivered before the request is reported sent (on a real line it comes
    // only after). As the driver and the pass-through do, the test's master waits
    // for hartprot to take its request before it waits for the sent report, and
    // takes the first frame delivered as the reply: hartprot clears the report and
    // empties the receive queue as it takes a request, and a late or stale frame
    // left there would fail the checks of the reply's bytes.
    Transaction transact(const hartsim::Frame& f, int replyWaitMs = 10000, Master master = Master::TAKES_THE_REPLY)
    {
        Transaction t;
        std::thread thread([&] {
            sched_param param{};
            param.sched_priority = hartprot_->thread->getPriority();
            pthread_setschedparam(pthread_self(), SCHED_RR, &param);  // refused without the right: runs as it is
            t = transactHere(f, replyWaitMs, master);
        });
        thread.join();
        return t;
    }

    Transaction transactHere(const hartsim::Frame& f, int replyWaitMs, Master master)
    {
        Transaction t;
        Mutex* mutex = Mutex::findObject("htmutex0");
        Queue* tx = Queue::findObject("httxq0");
        Queue* rx = Queue::findObject("htrxq0");
        EventFlags* events = EventFlags::findObject("htev0");
        if (!mutex || !tx || !rx || !events) {
            ADD_FAILURE() << "loop objects missing";
            return t;
        }
        mutex->get();
        const std::vector<uint8_t> bytes = hartsim::encode(f, 5);
        Msg msg(Msg::MSG_BUFFER);
        msg.putBuf(bytes.data(), static_cast<uint32_t>(bytes.size()));
        tx->tx(&msg);
        uint32_t actual = 0;
        t.sent = tx->waitEmpty(5000) && events->get(16, EventFlags::GET_ALL_CLEAR, &actual, 5000) == 0;
        if (t.sent && master == Master::LEAVES) {
            t.delivered = testsupport::waitUntil([rx] { return rx->count() > 0; }, replyWaitMs);
        } else if (t.sent) {
            events->get(4, EventFlags::GET_ALL_CLEAR, &actual, static_cast<uint32_t>(replyWaitMs));
            Msg reply;
            if (rx->rx(&reply, static_cast<uint32_t>(replyWaitMs)) == 0 && reply.getType() == Msg::MSG_BUFFER)
                t.reply = std::string(reinterpret_cast<const char*>(reply.getBufPtr()), reply.getBufLen());
        }
        mutex->put();
        return t;
    }

    int diag(int e) { return element(diag_, e); }
    bool waitForDiag(int e, int atLeast)
    {
        for (int i = 0; i < 1000; ++i) {
            if (diag(e) >= atLeast)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::unique_ptr<hartsim::Simulator> sim_;
    IntVal* diag_ = nullptr;
    harttest::RunningApp* hartprot_ = nullptr;
};

TEST_F(HartprotTest, StartFailuresAndUsage)
{
    EXPECT_EQ(run("hartprot").first, 45);
    loadMaster(kModemPort);
    testsupport::LogCapture log;
    EXPECT_EQ(run("hartprot").first, 36);  // no port tasks
    EXPECT_TRUE(log.contains("hartprot: Initialised"));
    for (const char* name : {"htev0", "htrxq0", "httxq0", "htrxqip0"})
        EXPECT_EQ(Queue::findObject(name), nullptr) << name;
    EXPECT_EQ(EventFlags::findObject("htev0"), nullptr);
    EXPECT_EQ(Mutex::findObject("htmutex0"), nullptr);
    for (const char* line : {"hartprot -x", "hartprot -c", "hartprot x -mm"})
        EXPECT_EQ(run(line).first, 39) << line;

    const auto usage = run("hartprot -p=4 -?");
    EXPECT_EQ(usage.first, 32);
    EXPECT_EQ(usage.second,
              "\r\nSyntax:    hartprot [<opts>]\r\nFunction:  Hart protocol communications driver\r\n"
              "Arguments: None\r\nOptions:\r\n"
              "    -?               Show options\r\n"
              "    -ct=<timeout>    Inter-character timeout, ms [0]\r\n"
              "    -c=<cha>         Channel number [1]\r\n"
              "    -d               Debug ON [Off]\r\n"
              "    -m               Primary master\r\n"
              "    -s               Secondary master\r\n"
              "    -p=<preambles>   Minimum no of preambles [4]\r\n\r\n");
}

TEST_F(HartprotTest, MultiplexerModeUsesTheSecondChannel)
{
    loadMaster("[SYSTEM]\nOPERMODE=3\n");
    // Port objects of channel 1 only: "-c=1" does not count in multiplexer mode.
    EventFlags events("hptxevf1", "test");
    Queue rxq("hprxq1", "test", 4, 4);
    Queue txq("hptxq1", "test", 4, 4);
    EXPECT_EQ(run("hartprot -c=1").first, 36);
    EventFlags events2("hptxevf2", "test");
    Queue rxq2("hprxq2", "test", 4, 4);
    Queue txq2("hptxq2", "test", 4, 4);
    start("hartprot -c=1");
    stopAll();  // before the port objects go
    EXPECT_EQ(results_["hartprot"], 0);
}

TEST_F(HartprotTest, RequestAndReplyThroughTheLoopObjects)
{
    startLoop("hartprot -m -d");
    EXPECT_TRUE(isPrimaryMaster());
    uint32_t bits = 0;
    EventFlags::findObject("htev0")->get(2, EventFlags::GET_ALL, &bits, 0);
    EXPECT_EQ(bits & 3, 2u) << "bus busy, not free";

    const Transaction identify = transact(request(0));
    ASSERT_TRUE(identify.sent);
    ASSERT_TRUE(identify.reply);
    // The reply from its delimiter to its checksum: short address with the primary
    // master's bit, command 0, 24 bytes, status 0 0.
    EXPECT_EQ(hex(identify.reply->substr(0, 6)), "06 80 00 18 00 00");
    EXPECT_EQ(identify.reply->size(), 4u + 24u + 1u);

    const Transaction first = transact(request(1));
    const Transaction second = transact(request(1));
    ASSERT_TRUE(first.reply && second.reply);
    EXPECT_NE(*first.reply, *second.reply) << "the primary variable is live";

    // tshark reads the delivered frames as the device meant them.
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeHartIpCapture(dir.file("loop.pcap"), {*identify.reply, *first.reply}, true));
    const auto rows = testsupport::tsharkFields(
        dir.file("loop.pcap"), {"hart_ip.pt.command", "hart_ip.pt.rsp.device_id", "hart_ip.pt.rsp.pv"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "123456");
    EXPECT_EQ(rows[1][0], "1");
    EXPECT_EQ(rows[1][2], "21.5");

    EXPECT_EQ(sim_->stats().requests, 3);
    EXPECT_EQ(sim_->stats().lastRequestPreambles, 5) << "the request went out unchanged";
    EXPECT_GE(diag(SENT), 3);
    EXPECT_GE(diag(OWN_REPLIES), 3);
    EXPECT_NE(outputOf(*hartprot_, "Frame transmitted\r\n").find("RXP: "), std::string::npos);

    stopAll();
    EXPECT_EQ(results_["hartprot"], 0);
    EXPECT_EQ(Queue::findObject("httxq0"), nullptr);
    EXPECT_EQ(EventFlags::findObject("htev0"), nullptr);
    EXPECT_EQ(Mutex::findObject("htmutex0"), nullptr);
}

TEST_F(HartprotTest, AReplyNobodyTookIsGoneOnceTheNextRequestIsTaken)
{
    startLoop("hartprot -m");
    // A master that gave up on its request once it left: the device's answer is
    // delivered and left in the receive queue.
    const Transaction left = transact(request(1), 10000, Master::LEAVES);
    ASSERT_TRUE(left.sent);
    ASSERT_TRUE(left.delivered) << "the answer to command 1 was not delivered";

    // The next master's first frame is its own reply, not the one left over.
    const Transaction next = transact(request(0));
    ASSERT_TRUE(next.sent);
    ASSERT_TRUE(next.reply);
    EXPECT_EQ(hex(next.reply->substr(0, 4)), "06 80 00 18");
    EXPECT_EQ(sim_->stats().requests, 2);
}

TEST_F(HartprotTest, SecondaryMasterByTheMasterAddressTag)
{
    make<IntVal>("L0:MADDR", "master address", 0);
    startLoop("hartprot");
    const Transaction t = transact(request(1, false));
    ASSERT_TRUE(t.reply);
    EXPECT_EQ(hex(t.reply->substr(0, 3)), "06 00 01");
}

TEST_F(HartprotTest, FaultyRepliesAreNotDelivered)
{
    startLoop("hartprot -m");
    struct Case {
        const char* fault;
        bool delivered;
        int counter;  // the diagnostic element that must rise, -1 none
    };
    const Case cases[] = {
        {"checksum", false, CHECKSUM_ERRORS},
        {"gap", false, TIMEOUT_ENDS},         // a pause longer than the inter-character time-out
        {"preambles=2", false, REJECTED},     // three wanted
        {"silence", false, SILENT_CYCLES},
        {"preambles=4", true, -1},
        {"busy", true, -1},                   // a frame like any other to the data link
        {"dr", true, -1},
    };
    for (const Case& c : cases) {
        hartsim::Fault fault;
        ASSERT_TRUE(hartsim::parseFault(c.fault, fault)) << c.fault;
        sim_->inject(fault);
        const int before = c.counter >= 0 ? diag(c.counter) : 0;
        const int garbage = diag(GARBAGE);
        // A reply held back is not looked for long: one that came later would be
        // dropped as stale by the next transaction.
        const Transaction t = transact(request(1), c.delivered ? 10000 : 1000);
        EXPECT_TRUE(t.sent) << c.fault;
        EXPECT_EQ(t.reply.has_value(), c.delivered) << c.fault;
        if (c.counter >= 0) {
            EXPECT_TRUE(waitForDiag(c.counter, before + 1)) << c.fault;
        }
        if (fault.kind == hartsim::Fault::GAP) {
            // The rest of the reply comes to an idle link, as garbage, and before the
            // next request; nothing of it is delivered.
            EXPECT_TRUE(waitForDiag(GARBAGE, garbage + 1));
            Msg msg;
            EXPECT_NE(Queue::findObject("htrxq0")->rx(&msg, 0), 0) << "the reply's rest was delivered";
        }
        // The next transaction goes through, retried as a master retries: on a
        // loaded machine one reply can come after the data link's time-out.
        Transaction next;
        for (int attempt = 0; attempt < 3 && !next.reply; ++attempt)
            next = transact(request(1));
        EXPECT_TRUE(next.reply) << "after " << c.fault;
        if (next.reply) {
            EXPECT_EQ(next.reply->at(4), 0) << "after " << c.fault;
        }
    }
}

TEST_F(HartprotTest, TheOtherMastersTrafficIsNeverDelivered)
{
    for (const char* role : {"-m", "-s"}) {
        SCOPED_TRACE(role);
        hartsim::Options o;
        o.otherMaster = role[1] == 'm' ? 0 : 1;  // the other role
        o.otherIntervalMs = 150;
        // The other master claims a quiet line only after its own quiet time (at
        // 1200 baud 305 ms for a primary master, 380 ms for a secondary), as the
        // token passing asks: after its transaction the line is this gateway's to
        // take, and on a slow machine hartprot takes the reply's words at their
        // pace before it sends.
        o.otherQuietMs = role[1] == 'm' ? 380 : 305;
        startLoop(std::string("hartprot ") + role, o);
        ASSERT_TRUE(waitForDiag(REQUESTS, 2));
        ASSERT_TRUE(waitForDiag(OTHER_REPLIES, 2));
        Msg msg;
        EXPECT_NE(Queue::findObject("htrxq0")->rx(&msg, 0), 0) << "a reply to the other master was delivered";
        EXPECT_EQ(diag(OWN_REPLIES), 0);

        // With the other master polling, a request can meet its traffic on a busy
        // machine; a master tries again, as the driver does.
        Transaction own;
        for (int attempt = 0; attempt < 3 && !own.reply; ++attempt)
            own = transact(request(2, role[1] == 'm'));
        ASSERT_TRUE(own.reply);
        EXPECT_EQ(own.reply->at(2), 2);
        stopAll();
        sim_.reset();
        Dbase::deleteObjects();
    }
}

TEST_F(HartprotTest, ATransmitTaskThatNeverReportsDoesNotStopTheLink)
{
    loadMaster(kModemPort);
    diag_ = makeDiag(app::hartprot::diagsTagn);
    EventFlags events("hptxevf1", "test");
    Queue rxq("hprxq1", "test", 4, 4);
    Queue txq("hptxq1", "test", 64, 4);
    start("hartprot -m");

    Queue* tx = Queue::findObject("httxq0");
    const uint8_t frame[] = {0xFF, 0xFF, 0x02, 0x80, 0x01, 0x00, 0x83};
    Msg msg(Msg::MSG_BUFFER);
    msg.putBuf(frame, sizeof frame);
    tx->tx(&msg);

    // Each byte as a word from the master, then the master's end word.
    std::vector<uint32_t> words = takeWords(&txq, sizeof frame + 1);
    ASSERT_EQ(words.size(), sizeof frame + 1);
    for (size_t i = 0; i < sizeof frame; ++i)
        EXPECT_EQ(words[i], portword::fromMaster | frame[i]);
    EXPECT_EQ(words.back(), portword::masterEnd);

    // Nobody reports the frame sent: the link gives it up and cycles on.
    const int cycles = diag(CYCLES);
    EXPECT_TRUE(waitForDiag(CYCLES, cycles + 2));
    uint32_t bits = 0;
    EventFlags::findObject("htev0")->get(16, EventFlags::GET_ALL, &bits, 0);
    EXPECT_EQ(bits & 16, 0u) << "reported sent";
    EXPECT_EQ(diag(SENT), 0);
    stopAll();
    EXPECT_EQ(results_["hartprot"], 0);
}

}  // namespace
