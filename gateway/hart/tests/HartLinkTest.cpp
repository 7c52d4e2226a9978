// The data link's rules without a line: frame assembly from port byte words, the
// timing rows and the bus arbitration after every kind of bus cycle.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "HartLink.h"
#include "PortWord.h"

using namespace hartlink;

namespace {

// Feeds "ff ff 86 ..." (a "*" after a byte: received with a parity error) and
// gives the steps as letters: p preamble, S frame started, g garbage, R rejected,
// f frame byte, L last byte, E ended by a parity error.
std::string steps(FrameAssembler& fa, const std::string& words)
{
    std::istringstream in(words);
    std::string out;
    for (std::string w; in >> w;) {
        uint32_t word = std::stoul(w.substr(0, 2), nullptr, 16);
        if (w.size() > 2 && w[2] == '*')
            word |= portword::parityError;
        switch (fa.feed(word)) {
        case FrameAssembler::PREAMBLE_BYTE: out += 'p'; break;
        case FrameAssembler::FRAME_STARTED: out += 'S'; break;
        case FrameAssembler::GARBAGE: out += 'g'; break;
        case FrameAssembler::REJECTED: out += 'R'; break;
        case FrameAssembler::FRAME_BYTE: out += 'f'; break;
        case FrameAssembler::LAST_BYTE: out += 'L'; break;
        case FrameAssembler::PARITY_END: out += 'E'; break;
        }
    }
    return out;
}

TEST(FrameAssembly, Table)
{
    struct Case {
        const char* words;
        const char* steps;
        const char* frame;  // the frame when complete, else ""
        bool checksumOk;
    };
    const Case cases[] = {
        // short reply: delimiter, address, command, byte count 2, status, checksum
        {"ff ff ff 06 80 01 02 00 00 85", "pSpffffffL", "06 80 01 02 00 00 85", true},
        {"ff ff ff 06 80 01 02 00 00 84", "pSpffffffL", "06 80 01 02 00 00 84", false},
        // long address: the byte count follows at index 7
        {"ff ff ff 86 a0 a5 12 34 56 01 00 f2", "pSpffffffffL", "86 a0 a5 12 34 56 01 00 f2", true},
        {"ff ff ff a6 a0", "pSpRg", "", false},              // expansion bytes: not a delimiter taken
        // a data byte FF is stored like any other
        {"ff ff ff 06 80 01 01 ff 79", "pSpfffffL", "06 80 01 01 ff 79", true},
        {"ff ff 06 80", "pSRg", "", false},                 // two preambles, three wanted
        {"ff ff ff 83 ff", "pSpRp", "", false},              // no delimiter
        {"12 ff ff ff 02", "gpSpf", "", false},              // garbage while idle
        {"ff ff ff 06* 80", "pSpEL", "", false},             // parity error at the delimiter
        {"ff ff ff 06 80 01 02* 00", "pSpfffEL", "", false}, // parity error at the byte count
    };
    for (const Case& c : cases) {
        FrameAssembler fa(3);
        EXPECT_EQ(steps(fa, c.words), c.steps) << c.words;
        if (*c.frame) {
            ASSERT_EQ(fa.state(), FrameAssembler::COMPLETE) << c.words;
            std::ostringstream frame;
            for (int i = 0; i < fa.length(); ++i)
                frame << (i ? " " : "") << std::hex << (fa.frame()[i] < 16 ? "0" : "") << int(fa.frame()[i]);
            EXPECT_EQ(frame.str(), c.frame);
            EXPECT_EQ(fa.checksumOk(), c.checksumOk) << c.words;
        }
    }
}

TEST(FrameAssembly, ParityFlagIsTheLastWordsAndANewCycleClearsIt)
{
    FrameAssembler fa(3);
    steps(fa, "ff ff ff 06 80 01 02 00* 00 85");
    EXPECT_EQ(fa.state(), FrameAssembler::COMPLETE);
    EXPECT_FALSE(fa.parityFlag()) << "a later word replaces the flag";
    steps(fa, "ff*");
    fa.reset();
    EXPECT_TRUE(fa.parityFlag());
    fa.newCycle();
    EXPECT_FALSE(fa.parityFlag());
}

TEST(FrameAssembly, LongestFrameFitsTheBuffer)
{
    FrameAssembler fa(3);
    std::string words = "ff ff ff 86 80 00 00 00 00 07 ff";  // long address, 255 data bytes
    for (int i = 0; i < 255; ++i)
        words += " 00";
    words += " 00";
    steps(fa, words);
    EXPECT_EQ(fa.state(), FrameAssembler::COMPLETE);
    EXPECT_EQ(fa.length(), 1 + 5 + 1 + 1 + 255 + 1);
}

TEST(HartTimings, RowsAndInterCharacterTimeouts)
{
    struct Case {
        int baud;
        int row;
        int interCharMs;
    };
    for (Case c : {Case{1200, 0, 18}, Case{4800, 0, 18}, Case{9600, 1, 2}, Case{19200, 2, 1}, Case{38400, 3, 1},
                   Case{57600, 3, 1}, Case{0, 0, 18}}) {
        EXPECT_EQ(timingRow(c.baud), c.row) << c.baud;
        EXPECT_EQ(defaultInterCharTimeout(timings[timingRow(c.baud)]), c.interCharMs) << c.baud;
    }
}

TEST(BusArbitration, Table)
{
    constexpr auto P = Role::PRIMARY;
    constexpr auto S = Role::SECONDARY;
    struct Case {
        const char* what;
        Role role;
        Outcome outcome;
        uint8_t delimiter, address;
        bool awaiting;
        int pmfcBefore;
        bool transmit, deliver;
        int busTimeout, pmfcAfter;
    };
    // 1200 baud: quiet 305 ms (primary) and 380 ms (secondary), grant 75 ms.
    const Case cases[] = {
        {"silence, answered", P, Outcome::SILENCE, 0, 0, false, 1, true, false, 305, 0},
        {"silence, unanswered", P, Outcome::SILENCE, 0, 0, true, 0, true, false, 305, 1},
        {"third silence unanswered", P, Outcome::SILENCE, 0, 0, true, 2, true, false, 455, 0},
        {"secondary silence", S, Outcome::SILENCE, 0, 0, true, 0, true, false, 380, 0},
        {"error", P, Outcome::ERROR, 0, 0, true, 0, false, false, 305, 1},
        {"third error", P, Outcome::ERROR, 0, 0, false, 2, false, false, 455, 0},
        {"secondary error", S, Outcome::ERROR, 0, 0, true, 0, false, false, 380, 0},
        {"own reply awaited", P, Outcome::FRAME, 0x06, 0x80, true, 1, false, true, 75, 1},
        {"own reply not awaited", P, Outcome::FRAME, 0x86, 0x80, false, 1, false, false, 75, 1},
        {"own burst reply", P, Outcome::FRAME, 0x06, 0xC0, true, 1, false, true, 305, 0},
        {"reply to the other master", P, Outcome::FRAME, 0x06, 0x00, true, 1, true, false, 305, 0},
        {"secondary's own reply", S, Outcome::FRAME, 0x06, 0x05, true, 0, false, true, 75, 0},
        {"secondary sees the primary's reply", S, Outcome::FRAME, 0x86, 0x85, true, 0, true, false, 380, 0},
        {"other master's request", P, Outcome::FRAME, 0x02, 0x00, false, 2, false, false, 305, 0},
        {"own master bit in a request", S, Outcome::FRAME, 0x82, 0x00, false, 0, false, false, 380, 0},
        {"burst frame, other master's bit", P, Outcome::FRAME, 0x01, 0x40, false, 1, true, false, 305, 0},
        {"burst frame, own master's bit", S, Outcome::FRAME, 0x81, 0x40, false, 0, false, false, 380, 0},
    };
    for (const Case& c : cases) {
        Arbiter a;
        a.role = c.role;
        a.pmfc = c.pmfcBefore;
        a.busTimeoutMs = -1;
        const uint8_t frame[2] = {c.delimiter, c.address};
        const Decision d = arbitrate(a, c.outcome, frame, c.awaiting);
        EXPECT_EQ(d.transmit, c.transmit) << c.what;
        EXPECT_EQ(d.deliver, c.deliver) << c.what;
        EXPECT_EQ(a.busTimeoutMs, c.busTimeout) << c.what;
        EXPECT_EQ(a.pmfc, c.pmfcAfter) << c.what;
    }
}

TEST(BusArbitration, ThreeUnansweredCyclesWaitLongerOnce)
{
    Arbiter a;
    a.role = Role::PRIMARY;
    std::string waits;
    for (int i = 0; i < 5; ++i) {
        arbitrate(a, Outcome::SILENCE, nullptr, true);
        waits += std::to_string(a.busTimeoutMs) + " ";
    }
    EXPECT_EQ(waits, "305 305 455 305 305 ");
}

}  // namespace
