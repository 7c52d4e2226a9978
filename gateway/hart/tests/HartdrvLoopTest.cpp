// hartdrv end to end: portrx, porttx, hartprot and the driver on a socat line with
// the simulated field device behind it. A client's trigger identifies the device
// and reads it; busy, delayed-response and silent answers are retried as the device
// is on line or not; a WRITE-bound tag sends its command; the configuration-upload
// steps walk the upload messages.

#include "HartdrvFixture.h"
#include "TestSupport.h"

namespace {

using namespace hartdrvtest;

class HartdrvLoopTest : public HartdrvFixture {
protected:
    void SetUp() override
    {
        HartdrvFixture::SetUp();
        loadMaster(kStandardMaster);
        makeTags();
    }

    int requests() { return sim_->stats().requests; }

    /// The command of the last request the device read.
    int lastCommand()
    {
        const hartsim::Simulator::Stats s = sim_->stats();
        const size_t at = static_cast<size_t>(s.lastRequestPreambles) + ((s.lastRequest.at(
                              static_cast<size_t>(s.lastRequestPreambles)) & 0x80) ? 6 : 2);
        return at < s.lastRequest.size() ? s.lastRequest[at] : -1;
    }

    void inject(const char* fault)
    {
        hartsim::Fault f;
        ASSERT_TRUE(hartsim::parseFault(fault, f)) << fault;
        sim_->inject(f);
    }
};

TEST_F(HartdrvLoopTest, IdentifyAndRead)
{
    startLoop();
    EXPECT_EQ(runCommand(0, 0), 0);
    EXPECT_EQ(intOf("L0D0:DEVTYPE"), kDeviceType);
    EXPECT_EQ(intOf("L0D0:DEVID"), static_cast<int>(kDeviceId));
    EXPECT_EQ(intOf("L0D0:PREAMBLES"), 5);
    EXPECT_EQ(intOf("L0D0:ONLINE"), 1);

    // Command 3 goes by the long address command 0 found, with the preambles the
    // device asked for, and lands the primary variable and its unit.
    EXPECT_EQ(runCommand(0, 3), 0);
    EXPECT_FLOAT_EQ(static_cast<float>(numOf("L0D0:PV")), 21.5f);
    EXPECT_EQ(intOf("L0D0:PVUC"), 32);
    EXPECT_EQ(sim_->stats().lastRequestPreambles, 5);
    EXPECT_EQ(sim_->stats().lastRequest.at(5), 0x82);
    const std::vector<uint8_t> own = sim_->description().longAddress();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(intOf("L0D0:LADDR", i), own[static_cast<size_t>(i)]);
    EXPECT_EQ(runCommand(0, 3), 0);
    EXPECT_FLOAT_EQ(static_cast<float>(numOf("L0D0:PV")), 21.75f) << "the value is live";
}

// A transmit time-out shorter than a request's time on the line (command 3 with 5
// preambles: 128 ms at 1200 baud) gives up each request once the data link has
// taken it; the device hears it all the same and answers, its value a step further
// each time. No command takes such an answer, or another request's sent report, for
// its own. A command fails, or (its report there before a driver held back on a
// loaded machine looked) has its own request's answer: the device's last, with no
// request of it going out afterwards.
TEST_F(HartdrvLoopTest, ARequestGivenUpOnTheLineHandsNoLaterCommandItsAnswer)
{
    // Identified before: command 3 goes by the long address.
    setInt("L0D0:DEVTYPE", kDeviceType);
    setInt("L0D0:DEVID", static_cast<int>(kDeviceId));
    setInt("L0D0:PREAMBLES", 5);
    tag("L0D0:PV")->writeValue(-1.0, 0, false, false);
    startLoop("-tt=50");
    // At a polling script's pace: each answer has come before the next command.
    for (int i = 0; i < 40 && requests() < 4; ++i) {
        const int result = runCommand(0, 3);
        const int heard = requests();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (result != 0)
            continue;
        EXPECT_FLOAT_EQ(static_cast<float>(numOf("L0D0:PV")), 21.5f + 0.25f * static_cast<float>(heard - 1))
            << "command " << i << " took an earlier answer for its own";
        EXPECT_EQ(requests(), heard) << "command " << i << " succeeded before its request went out";
    }
    EXPECT_GE(requests(), 4) << "the data link took too few requests within 50 ms to show anything";
}

TEST_F(HartdrvLoopTest, BusyDelayedAndSilentAnswers)
{
    startLoop();
    ASSERT_EQ(runCommand(0, 0), 0);
    ASSERT_EQ(runCommand(0, 3), 0);

    // Busy: command 106 to device 0, then the command again.
    int before = requests();
    inject("busy:1");
    EXPECT_EQ(runCommand(0, 3), 0);
    EXPECT_EQ(requests(), before + 3);
    EXPECT_EQ(lastCommand(), 3);
    EXPECT_FLOAT_EQ(static_cast<float>(numOf("L0D0:PV")), 21.75f);

    // Delayed responses 33 and 34, then the answer: three attempts on a device on
    // line.
    before = requests();
    inject("dr:2");
    EXPECT_EQ(runCommand(0, 3), 0);
    EXPECT_EQ(requests(), before + 3);
    EXPECT_FLOAT_EQ(static_cast<float>(numOf("L0D0:PV")), 22.0f);
    EXPECT_EQ(intOf("L0D0:ERRORCOUNT"), 0);

    // Delayed to the last attempt: a failure, though every reply was decoded.
    before = requests();
    inject("code=33:3");
    EXPECT_EQ(runCommand(0, 3), -1);
    EXPECT_EQ(requests(), before + 3);
    EXPECT_EQ(intOf("L0D0:STATUS") >> 8, 33);
    EXPECT_EQ(intOf("L0D0:ONLINE"), 0);
    EXPECT_EQ(intOf("L0D0:ERRORCOUNT"), 1);

    // Silence: one attempt off line; three once the device is back on line. A
    // request that no reply follows is counted once the device has read it, which
    // on a loaded machine may come after the driver has given up on it.
    auto requestsReach = [&](int count) {
        testsupport::waitUntil([&] { return requests() >= count; }, 5000);
        return requests();
    };
    before = requests();
    inject("silence:1");
    EXPECT_EQ(runCommand(0, 3), -1);
    EXPECT_EQ(requestsReach(before + 1), before + 1);
    EXPECT_EQ(intOf("L0D0:ERRORCOUNT"), 2);
    EXPECT_EQ(runCommand(0, 3), 0);
    EXPECT_EQ(intOf("L0D0:ONLINE"), 1);
    before = requests();
    inject("silence:3");
    EXPECT_EQ(runCommand(0, 3), -1);
    EXPECT_EQ(requestsReach(before + 3), before + 3);
    EXPECT_EQ(intOf("L0D0:ONLINE"), 0);
    EXPECT_EQ(intOf("L0D0:ERRORCOUNT"), 3);
}

TEST_F(HartdrvLoopTest, BusyToTheLastAttemptWithoutCommand106)
{
    // No command 106 to flush with: busy on every attempt still fails the command.
    reloadMaster(replaced(kStandardMaster, "106,MSG106\n", ""));
    startLoop();
    ASSERT_EQ(runCommand(0, 0), 0);
    const int before = requests();
    inject("busy:3");
    EXPECT_EQ(runCommand(0, 3), -1);
    EXPECT_EQ(requests(), before + 3);
    EXPECT_EQ(intOf("L0D0:STATUS") >> 8, 32);
    EXPECT_EQ(intOf("L0D0:ONLINE"), 0);
    EXPECT_EQ(intOf("L0D0:ERRORCOUNT"), 1);
}

TEST_F(HartdrvLoopTest, WriteCommandAndConfigurationUpload)
{
    startLoop();
    ASSERT_EQ(runCommand(0, 0), 0);

    // Writing MESSAGE.1 sends command 17 with it; the device's answer comes back
    // in MESSAGE.0. The trigger is not touched.
    const std::string text = "GATEWAY WRITE TEST";
    const std::string padded = text + std::string(32 - text.size(), ' ');
    tag("L0D0:MESSAGE")->writeValue(text, 1, false, false);
    for (int i = 0; i < 2000 && strOf("L0D0:MESSAGE") != padded; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(strOf("L0D0:MESSAGE"), padded);
    EXPECT_EQ(sim_->description().message, padded);
    EXPECT_EQ(intOf("L0:CMDEXE"), 0);

    // Upload messages: 12 and 20. 259 moves the cursor without running anything.
    int before = requests();
    EXPECT_EQ(runCommand(0, 256), 0);
    EXPECT_EQ(runCommand(0, 259), 0);  // onto 12
    EXPECT_EQ(runCommand(0, 259), 0);  // onto 20
    EXPECT_EQ(requests(), before);
    EXPECT_EQ(runCommand(0, 257), 0);
    EXPECT_EQ(lastCommand(), 20);
    EXPECT_EQ(runCommand(0, 257), 0) << "no message left: the cursor goes past the last";
    EXPECT_EQ(runCommand(0, 257), -2);
    EXPECT_EQ(requests(), before + 1);
    // 258 at the end puts the cursor back on the message last run.
    EXPECT_EQ(runCommand(0, 258), -2);
    EXPECT_EQ(runCommand(0, 257), 0);
    EXPECT_EQ(lastCommand(), 20);
    EXPECT_EQ(requests(), before + 2);

    // From the start: 257 runs 12, 258 runs 20 and stays on it for the next 257.
    EXPECT_EQ(runCommand(0, 256), 0);
    tag("L0D0:MESSAGE")->writeValue(std::string("STALE"), 0, false, true);
    EXPECT_EQ(runCommand(0, 257), 0);
    EXPECT_EQ(lastCommand(), 12);
    EXPECT_EQ(strOf("L0D0:MESSAGE"), padded);
    EXPECT_EQ(runCommand(0, 258), 0);
    EXPECT_EQ(lastCommand(), 20);
    EXPECT_EQ(runCommand(0, 257), 0);
    EXPECT_EQ(lastCommand(), 20);
    EXPECT_EQ(requests(), before + 5);
    EXPECT_EQ(diag(UPLOADS_DONE), 5);
}

}  // namespace
