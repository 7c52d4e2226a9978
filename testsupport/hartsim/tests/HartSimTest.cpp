// The simulated field device itself: its frames and answers decoded by tshark's
// HART-IP dissector, its faults and second master on a socat line, its description
// and its program's command line.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "FieldPriority.h"
#include "HartCapture.h"
#include "HartSim.h"
#include "SerialPeer.h"
#include "TestSupport.h"

extern char** environ;

using namespace hartsim;

namespace {

std::string bytesOf(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

Frame request(uint8_t command, std::vector<uint8_t> data = {}, bool primary = true)
{
    Frame f;
    f.kind = FrameKind::request;
    f.address = {static_cast<uint8_t>(primary ? 0x80 : 0x00)};
    f.command = command;
    f.data = std::move(data);
    return f;
}

// A reply as it goes into a capture: the frame without its preambles.
std::string captured(const Frame& reply)
{
    const std::vector<uint8_t> bytes = encode(reply, 0);
    return bytesOf(bytes);
}

TEST(HartSimFrames, EncodeAndParse)
{
    Frame f = request(3);
    f.longAddress = true;
    f.address = {0xA0, 0xA5, 0x12, 0x34, 0x56};
    f.expansion = {0x01};
    EXPECT_EQ(testsupport::hex(bytesOf(encode(f, 3))), "ff ff ff a2 a0 a5 12 34 56 01 03 00 d5");

    struct Case {
        const char* bytes;
        const char* found;  // "" none; else the command and data in hex
    };
    const Case cases[] = {
        {"ff ff 02 80 01 00 83", "01"},
        {"ff ff ff 02 80 01 02 aa bb 90", "01 aa bb"},
        {"ff 02 80 01 00 83", ""},         // one preamble
        {"ff ff 02 80 01 00 84", ""},      // checksum
        {"ff ff 05 ff ff 02 80 01 00 83", "01"},  // a byte that is no delimiter, then a frame
    };
    for (const Case& c : cases) {
        Parser p;
        std::string found;
        for (unsigned char b : testsupport::unhex(c.bytes))
            if (auto frame = p.feed(b)) {
                std::vector<uint8_t> v{frame->command};
                v.insert(v.end(), frame->data.begin(), frame->data.end());
                found = testsupport::hex(bytesOf(v));
            }
        EXPECT_EQ(found, c.found) << c.bytes;
    }
}

TEST(HartSimDevice, AnswersDecodedByTshark)
{
    DeviceDescription d;
    d.pv = 40.0f;
    d.pvStep = 0.5f;
    d.tag = "TT-101";
    d.message = "SIMULATOR OK";
    Device device(d);
    std::vector<std::string> frames;
    for (uint8_t command : {0, 1, 1, 2, 3, 12, 13})
        frames.push_back(captured(device.answer(request(command))));
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeHartIpCapture(dir.file("sim.pcap"), frames, true));
    const auto rows = testsupport::tsharkFields(
        dir.file("sim.pcap"),
        {"hart_ip.pt.command", "hart_ip.pt.response_code", "hart_ip.pt.rsp.expanded_device_type",
         "hart_ip.pt.rsp.device_id", "hart_ip.pt.rsp.hart_univ_rev", "hart_ip.pt.rsp.pv_units", "hart_ip.pt.rsp.pv",
         "hart_ip.pt.rsp.pv_loop_current", "hart_ip.pt.rsp.pv_percent_range", "hart_ip.pt.rsp.message",
         "hart_ip.pt.rsp.tag", "hart_ip.pt.checksum"});
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0][0], "0");
    EXPECT_EQ(rows[0][2], "0xe0a5");
    EXPECT_EQ(rows[0][3], "123456");
    EXPECT_EQ(rows[0][4], "7");
    EXPECT_EQ(rows[1][5], "32");
    EXPECT_EQ(rows[1][6], "40");
    EXPECT_EQ(rows[2][6], "40.5");  // the primary variable moves with every read
    EXPECT_NEAR(std::stod(rows[3][7]), 10.56, 1e-4);  // 41 % of range: 4 mA + 16 mA x 0.41
    EXPECT_EQ(rows[3][8], "41");
    EXPECT_EQ(rows[4][6], "41.5");
    EXPECT_EQ(rows[5][9], "SIMULATOR OK                    ");
    EXPECT_EQ(rows[6][10], "TT-101  ");
    for (const auto& row : rows)
        EXPECT_EQ(row[1], "0") << "response code of command " << row[0];
}

TEST(HartSimDevice, DescriptionKeysAndErrors)
{
    DeviceDescription d;
    std::string error;
    ASSERT_TRUE(parseDescription("# a transmitter\npolling_address = 5\ndevice_id=0x0A0B0C\nhart_revision = 5\n"
                                 "tag = FT-7\ndate = 24/12/2023\nadditional_status = 01 00 80\npv = -3.5\n",
                                 d, error))
        << error;
    EXPECT_EQ(d.pollingAddress, 5);
    EXPECT_EQ(d.deviceId, 0x0A0B0Cu);
    EXPECT_EQ(d.universalRevision, 5);
    EXPECT_EQ(d.year, 2023);
    EXPECT_EQ(d.additionalStatus, (std::vector<uint8_t>{1, 0, 0x80}));
    EXPECT_EQ(d.pv, -3.5f);
    Device device(d);
    EXPECT_EQ(device.answer(request(0)).data.size(), 2u + 12u) << "HART 5: the 12 bytes of command 0";

    for (const char* bad : {"polling_address = 64", "colour = red", "hart_revision = 8", "date = 31/13/2020",
                            "pv = warm", "additional_status = 1g", "pv_lower = 10\npv_upper = 5"}) {
        DeviceDescription other;
        EXPECT_FALSE(parseDescription(bad, other, error)) << bad;
    }
}

class HartSimLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        line_ = std::make_unique<testsupport::SocatPair>(dir_.file("master"), dir_.file("device"));
        ASSERT_TRUE(line_->ok()) << "socat is needed";
        master_ = testsupport::openLineEnd(dir_.file("master"));
        ASSERT_GE(master_, 0);
    }
    void TearDown() override
    {
        if (sim_)
            sim_->stop();
        close(master_);
    }
    void startSim(Options options = {}, DeviceDescription d = {})
    {
        sim_ = std::make_unique<Simulator>(d, options);
        ASSERT_TRUE(sim_->open(dir_.file("device")));
        testsupport::runAtFieldPriority([this] { sim_->start(); });
    }
    // Sends a request with five preambles and reads the reply frame that comes back
    // (its preambles dropped); empty when one with a bad checksum came, or none
    // within ms.
    std::optional<Frame> ask(const Frame& f, int* badChecksums = nullptr, int ms = 10000)
    {
        EXPECT_TRUE(testsupport::writeAll(master_, bytesOf(encode(f, 5))));
        Parser p;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (p.badChecksums() == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            const std::string in = testsupport::readBytes(master_, 1, static_cast<int>(left.count()));
            if (in.empty())
                break;
            if (auto reply = p.feed(static_cast<uint8_t>(in[0])))
                return reply;
        }
        if (badChecksums)
            *badChecksums = p.badChecksums();
        return std::nullopt;
    }
    // A request the simulator must not answer: the simulator answers at once, and
    // an answer that came later still would be read by the next ask, which then
    // fails.
    std::optional<Frame> askUnanswered(const Frame& f) { return ask(f, nullptr, 300); }

    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::SocatPair> line_;
    int master_ = -1;
    std::unique_ptr<Simulator> sim_;
};

TEST_F(HartSimLine, FaultsInTurn)
{
    startSim();
    sim_->inject({Fault::CHECKSUM, 1, 0});
    sim_->inject({Fault::SILENCE, 1, 0});
    sim_->inject({Fault::CODE, 1, BUSY});
    sim_->inject({Fault::DELAYED, 2, 0});
    int bad = 0;
    EXPECT_FALSE(ask(request(1), &bad));
    EXPECT_EQ(bad, 1);
    EXPECT_FALSE(askUnanswered(request(1)));  // silence
    struct Step {
        int code;
        size_t dataBytes;
    };
    for (Step s : {Step{BUSY, 2}, Step{DR_INITIATED, 2}, Step{DR_RUNNING, 2}, Step{OK, 7}}) {
        auto reply = ask(request(1));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->data[0], s.code);
        EXPECT_EQ(reply->data.size(), s.dataBytes);
        EXPECT_EQ(reply->kind, FrameKind::reply);
        EXPECT_EQ(reply->address[0], 0x80) << "the reply names the master that asked";
    }
    EXPECT_EQ(sim_->stats().requests, 6);
}

TEST_F(HartSimLine, WritesChangeWhatIsRead)
{
    startSim();
    const std::vector<uint8_t> message = packAscii("NEW MESSAGE", 32);
    auto written = ask(request(17, message));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->data[0], OK);
    EXPECT_EQ(written->data[1] & 0x40, 0x40) << "configuration changed";
    auto read = ask(request(12));
    ASSERT_TRUE(read);
    EXPECT_EQ(unpackAscii(read->data.data() + 2, 24), "NEW MESSAGE                     ");
    EXPECT_EQ(ask(request(17, {1, 2}))->data[0], TOO_FEW_DATA_BYTES);
    EXPECT_EQ(ask(request(99))->data[0], NOT_IMPLEMENTED);

    // A new polling address: the old one is no longer answered.
    EXPECT_EQ(ask(request(6, {7}))->data[0], OK);
    EXPECT_FALSE(askUnanswered(request(0)));
    Frame at7 = request(0);
    at7.address = {0x87};
    const std::optional<Frame> reply = ask(at7);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->address[0], 0x87);
}

TEST_F(HartSimLine, SecondMasterPollsBetweenFrames)
{
    Options o;
    o.otherMaster = 0;
    o.otherIntervalMs = 50;
    o.otherQuietMs = 20;
    o.otherCommand = 3;
    startSim(o);
    Parser p;
    std::vector<Frame> frames;
    testsupport::waitUntil([&] {
        for (unsigned char b : testsupport::readBytes(master_, 1, 1000))
            if (auto f = p.feed(b))
                frames.push_back(*f);
        return frames.size() >= 2;
    });
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, FrameKind::request);
    EXPECT_EQ(frames[0].command, 3);
    EXPECT_FALSE(frames[0].primaryMaster());
    EXPECT_EQ(frames[1].kind, FrameKind::reply);
    EXPECT_FALSE(frames[1].primaryMaster());
}

// The program as other tests and the demo run it.
TEST_F(HartSimLine, ProgramCommandLine)
{
    std::string program = std::string(HARTSIM_EMULATOR).empty() ? HARTSIM_PROGRAM
                                                                  : std::string(HARTSIM_EMULATOR) + " " + HARTSIM_PROGRAM;
    EXPECT_EQ(WEXITSTATUS(std::system((program + " --fault=nonsense x 2>/dev/null").c_str())), 2);
    EXPECT_EQ(WEXITSTATUS(std::system((program + " 2>/dev/null").c_str())), 2);
    EXPECT_EQ(WEXITSTATUS(std::system((program + " /nonexistent/line 2>/dev/null").c_str())), 1);

    dir_.write("dev.txt", "polling_address = 3\n");
    const std::string out = dir_.file("out");
    const std::string line = "exec " + program + " --device=" + dir_.file("dev.txt") + " --fault=busy " +
                             dir_.file("device") + " > " + out;
    pid_t pid = 0;
    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    std::string serving;
    testsupport::waitUntil([&] {
        serving = testsupport::readFile(out);
        return serving.find('\n') != std::string::npos;
    });
    EXPECT_EQ(serving.rfind("hartsim: serving " + dir_.file("device") + " as polling address 3", 0), 0u) << serving;
    Frame f = request(1);
    f.address = {0x83};
    auto reply = ask(f);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data[0], BUSY);
    reply = ask(f);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data[0], OK);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
