// hartdrv's transactions against a stand-in for the data link: the test holds the
// loop objects, takes each request the driver queues and hands it the reply bytes
// it chooses, so every frame is checked to the byte and every reply case can be
// made: burst bit, another command, device errors, a multiplexer's status, silence,
// a request that never leaves, the command trigger's edges and write commands.

#include <climits>
#include <functional>

#include "HartDriverPreambles.h"
#include "HartdrvFixture.h"
#include "TestSupport.h"

namespace {

using namespace hartdrvtest;
using testsupport::hex;

/// A request as hex: preambles, then the bytes and their checksum.
std::string request(int preambles, const std::string& body)
{
    const std::string bytes = testsupport::unhex(body);
    uint8_t sum = 0;
    for (char c : bytes)
        sum ^= static_cast<uint8_t>(c);
    return hex(std::string(static_cast<size_t>(preambles), '\xff') + bytes + static_cast<char>(sum));
}

/// The command of a request as serve gives it (-1 for none).
int commandOf(const std::string& hexRequest)
{
    const std::string bytes = testsupport::unhex(hexRequest);
    const size_t delimiter = bytes.find_first_not_of('\xff');
    if (delimiter == std::string::npos)
        return -1;
    const size_t at = delimiter + ((static_cast<uint8_t>(bytes[delimiter]) & 0x80) ? 6 : 2);
    return at < bytes.size() ? static_cast<uint8_t>(bytes[at]) : -1;
}

std::vector<uint8_t> data(std::vector<uint8_t> head, std::initializer_list<float> floats = {})
{
    for (float f : floats)
        hartsim::putFloat(head, f);
    return head;
}

const std::vector<uint8_t> kDevice0Long = {0xA0, 0xA5, 0x12, 0x34, 0x56};  // primary master
const std::vector<uint8_t> kDevice2Long = {0x8E, 0x0F, 0x10, 0x11, 0x12};

class HartdrvTransactionTest : public HartdrvFixture {
protected:
    void SetUp() override
    {
        HartdrvFixture::SetUp();
        makeLoopObjects();
        loadMaster(kStandardMaster);
        makeTags();
    }

    bool waitUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 2000; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    /// Device 0 identified by command 0.
    void identify()
    {
        trigger(0, 0);
        serve(identifyReply());
        ASSERT_EQ(waitResult(), 0);
    }
};

TEST_F(HartdrvTransactionTest, RequestsAndReplies)
{
    setInt("L0D0:PREAMBLES", 5);
    setInt("L0D1:PREAMBLES", 25);
    startDriver("-d -ap=2");

    // Command 0 to polling address 3 as primary master: the device's 5 preambles
    // and the 2 of -ap=.
    trigger(0, 0);
    EXPECT_EQ(serve(identifyReply()), "ff ff ff ff ff ff ff 02 83 00 00 81");
    EXPECT_EQ(waitResult(), 0);
    EXPECT_EQ(app::hartdrv::preamblesSent(0, 0), 7) << "told the loop's other masters";
    EXPECT_EQ(intOf("L0D0:DEVTYPE"), kDeviceType);
    EXPECT_EQ(intOf("L0D0:DEVID"), static_cast<int>(kDeviceId));
    EXPECT_EQ(intOf("L0D0:HARTREV"), 7);
    EXPECT_EQ(intOf("L0D0:ONLINE"), 1);

    // Command 3 by the long address the reply gave; the reply's burst bit is no
    // matter. The later of the two definitions of command 3 decodes it.
    trigger(0, 3);
    std::vector<uint8_t> d = data({0x00, 0x50}, {12.0f});
    d.push_back(32);
    hartsim::putFloat(d, 50.25f);
    EXPECT_EQ(serve(reply({0xE0, 0xA5, 0x12, 0x34, 0x56}, 3, d)), request(7, "82 a0 a5 12 34 56 03 00"));
    EXPECT_EQ(waitResult(), 0);
    EXPECT_DOUBLE_EQ(numOf("L0D0:CURRENT"), 12.0);
    EXPECT_DOUBLE_EQ(numOf("L0D0:PV"), 50.25);
    EXPECT_EQ(intOf("L0D0:PVUC"), 32);
    EXPECT_EQ(intOf("L0D0:STATUS"), 0x0050);
    EXPECT_EQ(intOf("L0D0:CMDSTAT", 3), 0x0050);
    EXPECT_DOUBLE_EQ(numOf("L0D0:OLDPV"), 0.0) << "the replaced definition decodes nothing";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(intOf("L0D0:LADDR", i), (std::vector<int>{0x20, 0xA5, 0x12, 0x34, 0x56})[static_cast<size_t>(i)]);

    // A device by its unique identifier as secondary master: 25 preambles, and no
    // -ap= on top of 20 or more.
    setInt("L0:MADDR", 0);
    trigger(1, 3);
    EXPECT_EQ(serve(reply({0x0A, 0x1B, 0x2C, 0x3D, 0x4E}, 3, {0x00, 0x00})),
              request(25, "82 0a 1b 2c 3d 4e 03 00"));
    EXPECT_EQ(waitResult(), 0);
    EXPECT_EQ(app::hartdrv::preamblesSent(0, 1), 25);
    setInt("L0:MADDR", 1);

    // A reply to another command is refused and the reception fails; the device is
    // on line, so the command is tried three times.
    const int accepted = diag(REPLIES_ACCEPTED);
    trigger(0, 3);
    for (int attempt = 0; attempt < 3; ++attempt)
        serve(reply(kDevice0Long, 48, {0x00, 0x00}));
    EXPECT_EQ(waitResult(), -1);
    EXPECT_EQ(diag(REJECTED_COMMAND), 3);
    EXPECT_EQ(diag(RECEPTIONS_FAILED), 3);
    EXPECT_EQ(diag(REPLIES_ACCEPTED), accepted);
    EXPECT_EQ(intOf("L0D0:ONLINE"), 0);
    EXPECT_EQ(intOf("L0D0:ERRORCOUNT"), 1);

    // Off line: one attempt; a silent loop fails it.
    trigger(0, 3);
    serve(std::nullopt);
    EXPECT_EQ(waitResult(), -1);
    EXPECT_EQ(diag(RX_TIMEOUTS), 1);
    EXPECT_EQ(intOf("L0D0:ERRORCOUNT"), 2);
    EXPECT_EQ(link_->tx.count(), 0);
}

TEST_F(HartdrvTransactionTest, ResponseCodesAndTheMultiplexersStatus)
{
    startDriver();
    identify();
    // A device's own error is a reply like any other.
    trigger(0, 3);
    serve(reply(kDevice0Long, 3, {0x05, 0x12}));
    EXPECT_EQ(waitResult(), 0);
    EXPECT_EQ(intOf("L0D0:STATUS"), 0x0512);
    EXPECT_EQ(intOf("L0D0:CMDSTAT", 3), 0x0512);
    EXPECT_EQ(intOf("L0D0:ONLINE"), 1);
    stopAll();

    // A multiplexer answers code 16 with a device status of 0 for a device it could
    // not reach: the last known status byte stays.
    reloadMaster(replaced(kStandardMaster, "OPERMODE=0", "OPERMODE=3"));
    startDriver();
    identify();
    trigger(0, 3);
    serve(reply(kDevice0Long, 3, {0x00, 0x12}));
    EXPECT_EQ(waitResult(), 0);
    trigger(0, 3);
    serve(reply(kDevice0Long, 3, {0x10, 0x00}));
    EXPECT_EQ(waitResult(), 0);
    EXPECT_EQ(intOf("L0D0:STATUS"), 0x1012);
    EXPECT_EQ(intOf("L0D0:CMDSTAT", 3), 0x1012);
    // A communication error (top bit) is left as it came.
    trigger(0, 3);
    serve(reply(kDevice0Long, 3, {0x90, 0x00}));
    EXPECT_EQ(waitResult(), 0);
    EXPECT_EQ(intOf("L0D0:STATUS"), 0x9000);
}

TEST_F(HartdrvTransactionTest, Command6AsksForANewIdentification)
{
    startDriver();
    identify();
    setInt("L0D0:NEWADDR", 4, 1);
    trigger(0, 6);
    EXPECT_EQ(serve(reply(kDevice0Long, 6, {0x00, 0x00, 0x04})), request(5, "82 a0 a5 12 34 56 06 01 04"));
    EXPECT_EQ(waitResult(), 0);
    EXPECT_EQ(intOf("L0D0:NEWADDR"), 4);
    EXPECT_EQ(intOf("L0D0:DEVTYPE"), 0);
    EXPECT_EQ(intOf("L0D0:PREAMBLES"), 0);
    EXPECT_EQ(intOf("L0D0:RESPPRE"), 0);
    EXPECT_EQ(intOf("L0D0:DEVID"), static_cast<int>(kDeviceId)) << "item 9 stays";

    // Without the device type the long address is built from the identifier alone.
    trigger(0, 3);
    EXPECT_EQ(serve(reply({0x80, 0x00, 0x12, 0x34, 0x56}, 3, {0x00, 0x00})),
              request(5, "82 80 00 12 34 56 03 00"));
    EXPECT_EQ(waitResult(), 0);
}

TEST_F(HartdrvTransactionTest, NothingSent)
{
    startDriver();
    setInt("L0D0:ONLINE", 1);
    // No such device is a failure; a command the device cannot be sent is nothing to
    // do: 0, and the device's on-line state stands.
    struct Case {
        const char* what;
        int device;
        int command;
        int result;
        int noDevice;  // counted as a request for no device
    };
    const Case cases[] = {
        {"no device", -1, 3, -1, 1},
        {"a device number below -1", -5, 3, -1, 1},
        {"the lowest device number", INT_MIN, 0, -1, 1},
        {"the device count", 3, 3, -1, 1},
        {"device 64", 64, 3, -1, 1},
        {"an upload step for a device below -1", -5, 257, -1, 0},
        {"a command the device has not", 0, 99, 0, 0},
        {"a long frame before the device was identified", 0, 3, 0, 0},
    };
    for (const Case& c : cases) {
        const int noDevice = diag(NO_DEVICE);
        EXPECT_EQ(runCommand(c.device, c.command), c.result) << c.what;
        EXPECT_EQ(diag(NO_DEVICE), noDevice + c.noDevice) << c.what;
        EXPECT_EQ(link_->tx.count(), 0) << c.what;
    }
    EXPECT_EQ(diag(NOT_DEFINED), 1);
    EXPECT_EQ(diag(REQUESTS_BUILT), 0);
    EXPECT_EQ(intOf("L0D0:ONLINE"), 1) << "nothing was said to the device";
    EXPECT_EQ(intOf("L0D0:ERRORCOUNT"), 0);

    // An upload message that cannot be addressed does not stall the upload: each
    // step moves on, to the end.
    EXPECT_EQ(runCommand(0, 256), 0);
    EXPECT_EQ(runCommand(0, 257), 0);
    EXPECT_EQ(runCommand(0, 257), 0);
    EXPECT_EQ(runCommand(0, 257), 0);
    EXPECT_EQ(runCommand(0, 257), -2);
    EXPECT_EQ(diag(UPLOADS_DONE), 2);
    EXPECT_EQ(link_->tx.count(), 0);

    // CMDNO above the upload steps runs nothing and shows the last result again.
    EXPECT_EQ(runCommand(-5, 3), -1);
    setInt("L0:CMDEXE", 0);
    EXPECT_EQ(runCommand(0, 300), -1);
    // A 2 is not a trigger: the watch stays armed for the next 1.
    const int events = diag(DB_EVENTS);
    setInt("L0:CMDEXE", 2);
    identify();
    EXPECT_EQ(diag(DB_EVENTS), events + 1);
}

TEST_F(HartdrvTransactionTest, ARequestThatNeverLeftIsWithdrawn)
{
    startDriver("-d -tt=100");
    // Nobody takes the request: the driver gives up on it (device 1 is off line: one
    // attempt).
    EXPECT_EQ(runCommand(1, 3), -1);
    EXPECT_EQ(diag(TX_TIMEOUTS), 1);
    EXPECT_EQ(link_->tx.count(), 0) << "the request must not go out later";
    // The next request is the one that goes.
    trigger(0, 0);
    EXPECT_EQ(serve(identifyReply()), request(5, "02 83 00 00"));
    EXPECT_EQ(waitResult(), 0);
}

TEST_F(HartdrvTransactionTest, WhatIsDeliveredOnceTheRequestIsTakenIsKept)
{
    startDriver("-d -rt=5000");
    // The data link as it goes: it clears the sent report and the frame-start event
    // (the receive queue is empty here), takes the request, puts it on the line, then
    // reports it sent.
    auto take = [&] {
        link_->events.set(~(4u | 16u), EventFlags::SET_AND);
        std::optional<std::string> r = takeRequest();
        EXPECT_TRUE(r) << "no request";
    };
    auto deliver = [&](const std::string& frame) {
        Msg msg(Msg::MSG_BUFFER);
        msg.putBuf(frame.data(), static_cast<uint32_t>(frame.size()));
        link_->rx.tx(&msg);
    };

    // The device's reply delivered before the driver has seen the request leave (a
    // driver held back on a busy machine), its frame-start event set once the driver
    // may have looked: it is this request's reply, whenever the driver looks.
    trigger(0, 0);
    take();
    deliver(identifyReply());
    link_->events.set(16, EventFlags::SET_OR);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    link_->events.set(4, EventFlags::SET_OR);
    EXPECT_EQ(waitResult(), 0);
    EXPECT_EQ(intOf("L0D0:ONLINE"), 1);
    EXPECT_EQ(intOf("L0D0:DEVID"), static_cast<int>(kDeviceId));

    // The same with the event set first.
    trigger(0, 0);
    take();
    link_->events.set(4, EventFlags::SET_OR);
    deliver(identifyReply());
    link_->events.set(16, EventFlags::SET_OR);
    EXPECT_EQ(waitResult(), 0);
    EXPECT_EQ(diag(RECEPTIONS_FAILED), 0);
    EXPECT_EQ(diag(RX_TIMEOUTS), 0);
}

// A request given up once the data link has taken it (the transmit time-out ran out
// while it was on the line) is reported sent and answered after all, while the
// driver's next attempt waits in the queue. That report, frame start and answer are
// not the next attempt's: it gets its own, given once the data link has taken it.
TEST_F(HartdrvTransactionTest, WhatARequestGivenUpLeavesIsNotTheNextAttempts)
{
    startDriver("-d -tt=2000");
    identify();
    auto answer3 = [](float pv) {
        std::vector<uint8_t> d = data({0x00, 0x00}, {4.0f});
        d.push_back(32);
        hartsim::putFloat(d, pv);
        return reply(kDevice0Long, 3, d);
    };
    auto deliver = [&](const std::string& frame) {
        Msg msg(Msg::MSG_BUFFER);
        msg.putBuf(frame.data(), static_cast<uint32_t>(frame.size()));
        link_->rx.tx(&msg);
        link_->events.set(4, EventFlags::SET_OR);
    };

    trigger(0, 3);
    ASSERT_TRUE(takeRequest()) << "no first attempt";
    ASSERT_TRUE(waitUntil([&] { return link_->tx.count() == 1; })) << "no second attempt";
    link_->events.set(16, EventFlags::SET_OR);
    deliver(answer3(1.0f));
    // The driver may look meanwhile; then the data link takes the waiting request as
    // it does, clearing first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    link_->events.set(~(4u | 16u), EventFlags::SET_AND);
    Msg stale;
    while (link_->rx.rx(&stale, 0) == 0) {
    }
    ASSERT_TRUE(takeRequest()) << "the second attempt's request was not there to take";
    link_->events.set(16, EventFlags::SET_OR);
    deliver(answer3(2.0f));
    EXPECT_EQ(waitResult(), 0);
    EXPECT_DOUBLE_EQ(numOf("L0D0:PV"), 2.0);
    EXPECT_GE(diag(TX_TIMEOUTS), 1);  // more where a loaded machine held the stand-in back
}

TEST_F(HartdrvTransactionTest, WriteCommands)
{
    setInt("L0D2:RANGEUNIT", 32);
    tag("L0D2:LRV")->writeValue(0.5, 0, false, false);
    tag("L0D2:URV")->writeValue(100.0, 0, false, false);
    tag("L0D2:URV")->writeValue(9.0, 1, false, false);  // a value of an earlier write
    startDriver();
    setInt("L0:CMDEXE", 7);

    // Writing URV.1 runs command 38 first, then command 35 with the other fields as
    // the device last reported them.
    tag("L0D2:URV")->writeValue(4.0, 1, false, false);
    EXPECT_EQ(serve(reply(kDevice2Long, 38, {0x00, 0x00})), request(20, "82 8e 0f 10 11 12 26 00"));
    EXPECT_EQ(serve(reply(kDevice2Long, 35, data({0x00, 0x00, 32}, {4.0f, 0.5f}))),
              request(20, "82 8e 0f 10 11 12 23 09 20 40 80 00 00 3f 00 00 00"));
    EXPECT_TRUE(waitUntil([&] { return numOf("L0D2:URV") == 4.0; }));
    EXPECT_EQ(intOf("L0D2:RANGEUNIT", 1), 32);
    EXPECT_DOUBLE_EQ(numOf("L0D2:LRV", 1), 0.5);
    EXPECT_EQ(diag(WRITE_EVENTS), 1);
    EXPECT_EQ(diag(PRE_COMMANDS), 1);
    EXPECT_EQ(diag(WRITE_COMMANDS), 1);
    EXPECT_EQ(intOf("L0:CMDEXE"), 7) << "a write command leaves the trigger alone";

    // A pre-command answered with an error drops the write command.
    tag("L0D2:URV")->writeValue(5.0, 1, false, false);
    serve(reply(kDevice2Long, 38, {0x40, 0x00}));
    EXPECT_TRUE(waitUntil([&] { return diag(PRE_COMMANDS) == 2; }));
    // The next request is the command 130 triggered next: its request item and its
    // second reply item are the device-specific tags.
    setInt("L0D2D:SEL", 7);
    trigger(2, 130);
    EXPECT_EQ(serve(reply(kDevice2Long, 130, data({0x00, 0x00}, {36.5f}))),
              request(20, "82 8e 0f 10 11 12 82 01 07"));
    EXPECT_EQ(waitResult(), 0);
    EXPECT_DOUBLE_EQ(numOf("L0D2D:TEMP"), 36.5);
    EXPECT_EQ(diag(WRITE_COMMANDS), 1);
    EXPECT_DOUBLE_EQ(numOf("L0D2:URV", 1), 5.0) << "the written value stays";
}

// A write command the device never got, or whose answer was lost, goes again: here
// once the device answers another command (the queue never waits long enough to
// find the driver idle).
TEST_F(HartdrvTransactionTest, AWriteTheDeviceMissedGoesOnceItAnswers)
{
    startDriver("-d -qt=600000");
    const std::string sent = "ff ff ff ff ff 82 a0 a5 12 34 56 11 18 ";  // command 17 with 24 bytes
    std::vector<uint8_t> answered = {0x00, 0x00};
    for (uint8_t b : hartsim::packAscii("HELLO", 32))
        answered.push_back(b);

    // Device 0 is not identified: its long address is not known, nothing goes out.
    tag("L0D0:MESSAGE")->writeValue(std::string("HELLO"), 1, false, false);
    trigger(0, 0);
    EXPECT_EQ(serve(identifyReply()), request(5, "02 83 00 00"));
    EXPECT_EQ(waitResult(), 0);
    // Identified, the device gets the message; it does not answer (on line: three
    // attempts).
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(serve(std::nullopt).rfind(sent, 0), 0u);
    trigger(0, 3);
    EXPECT_EQ(serve(reply(kDevice0Long, 3, {0x00, 0x00})), request(5, "82 a0 a5 12 34 56 03 00"));
    EXPECT_EQ(waitResult(), 0);
    // The device answers again: the message goes once more and is answered.
    EXPECT_EQ(serve(reply(kDevice0Long, 17, answered)).rfind(sent, 0), 0u);
    EXPECT_TRUE(waitUntil([&] { return strOf("L0D0:MESSAGE") == "HELLO" + std::string(27, ' '); }));
    EXPECT_EQ(diag(WRITE_EVENTS), 1);
    EXPECT_EQ(intOf("L0D0:ERRORCOUNT"), 1);
    // Answered, it is settled: the next request is the next command.
    trigger(0, 3);
    EXPECT_EQ(serve(reply(kDevice0Long, 3, {0x00, 0x00})), request(5, "82 a0 a5 12 34 56 03 00"));
    EXPECT_EQ(waitResult(), 0);
}

// With nobody else on the loop, a missed write goes again when the driver is idle,
// its pre-command first.
TEST_F(HartdrvTransactionTest, AWriteTheDeviceMissedGoesWhenTheDriverIsIdle)
{
    startDriver("-d -qt=100");
    tag("L0D2:URV")->writeValue(4.0, 1, false, false);
    // Off line, one attempt each; an unanswered pre-command still lets the write go.
    EXPECT_EQ(commandOf(serve(std::nullopt)), 38);
    EXPECT_EQ(commandOf(serve(std::nullopt)), 35);
    EXPECT_EQ(commandOf(serve(reply(kDevice2Long, 38, {0x00, 0x00}))), 38);
    EXPECT_EQ(commandOf(serve(reply(kDevice2Long, 35, data({0x00, 0x00, 0}, {4.0f, 0.0f})))), 35);
    EXPECT_TRUE(waitUntil([&] { return numOf("L0D2:URV") == 4.0; }));
    EXPECT_EQ(diag(WRITE_EVENTS), 1);
    EXPECT_EQ(diag(PRE_COMMANDS), 2);
    EXPECT_EQ(diag(WRITE_COMMANDS), 2);
}

TEST_F(HartdrvTransactionTest, ATriggerLostInAFullQueueIsServed)
{
    startDriver("-d -qt=100");
    // The driver is busy with a write command...
    tag("L0D2:URV")->writeValue(4.0, 1, false, false);
    ASSERT_TRUE(takeRequest());
    // ...while its queue fills up, and the trigger's event finds no room.
    Msg junk(static_cast<Msg::Type>(5));
    for (int i = 0; i < 16; ++i)
        driver_->thread->getQueue()->tx(&junk);
    trigger(0, 0);
    EXPECT_EQ(tag("L0:CMDEXE")->getWatchCount(), 0) << "the one-shot watch went with the lost event";
    answer(reply(kDevice2Long, 38, {0x00, 0x00}));
    serve(reply(kDevice2Long, 35, {0x00, 0x00}));

    // Once idle the driver finds its trigger gone with a 1 waiting, and runs it.
    EXPECT_EQ(serve(identifyReply()), request(5, "02 83 00 00"));
    EXPECT_EQ(waitResult(), 0);
    EXPECT_EQ(tag("L0:CMDEXE")->getWatchCount(), 1);
    EXPECT_EQ(runCommand(0, 300), 0) << "and the trigger works on";
}

}  // namespace
