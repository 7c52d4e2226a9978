// The command-line debugger of "kesl -d", driven over a socket pair like a telnet
// session, byte for byte: the line editor echoes what is typed, the debugger writes
// its prompts, answers and dumps.

#include <gtest/gtest.h>

#include <string>

#include "AppKesl.h"
#include "AppRunner.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "KeslImage.h"
#include "TestSupport.h"

namespace {

using testsupport::FN;
using testsupport::K;
using testsupport::KeslImage;
using testsupport::OP;
using testsupport::V;
namespace op = testsupport::op;

// main calls f twice around a case test whose constant, an operand word, has the
// statement and breakpoint bits; the function table lists f before main although f's code comes
// after main's.
struct DebugScript {
    KeslImage im;
    uint32_t a0, a1, a2, caseWord, caseConstant, a4, a5, b0, b1;

    DebugScript()
    {
        const uint32_t x = im.variable("x", KeslImage::INT);
        const uint32_t str = im.variable("_KESL_STR0", KeslImage::BYTE, 1, 3);
        im.stringInit("ab", str);
        im.variable("empty", KeslImage::INT, 1, 0);
        const uint32_t t = im.variable("t", KeslImage::BYTE, 1, 2);
        im.stringInit("A", t);
        const uint32_t y = im.variable("y", KeslImage::INT);
        const uint32_t f = im.function("f", 'I');
        const uint32_t main = im.function("main", 'I');
        im.setStart(main);

        im.begin(main);
        a0 = im.here();
        im.stmt({V(x), K(im.intConst(0xC001)), OP(op::ASSIGN)});
        a1 = im.here();
        im.stmt({FN(f)});
        a2 = im.here();
        im.stmt({V(x)});
        caseWord = im.here();
        auto next = im.label();
        im.caseOf(0xC001, next);
        caseConstant = caseWord + 1;
        im.stmt({V(y), K(im.intConst(100)), OP(op::PLUSEQUALS)});  // only when the constant is intact
        im.place(next);
        im.stmt({FN(f)});
        a4 = im.here();
        im.stmt({V(x), K(im.intConst(2)), OP(op::ASSIGN)});
        a5 = im.here();
        im.ret();

        im.begin(f);
        b0 = im.here();
        im.stmt({V(y), OP(op::PLUSPLUS)});
        b1 = im.here();
        im.ret();
    }
};

class KeslDebugger : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Thread::addFunctionTableEntry(app::kesl::name, keslApp, app::kesl::desc, 0, SCHED_RR);
        if (!InitLib::initMutex)
            InitLib::init();
    }

    static std::string prompt(uint32_t pc) { return "B " + std::to_string(pc) + " >"; }

    testsupport::DeviceDir dev;
    testsupport::LogCapture log;
};

TEST_F(KeslDebugger, SessionByteForByte)
{
    DebugScript d;
    dev.dir().write("dbg", d.im.bytes());
    testsupport::AppConsole console("kesl dbg -d");
    ASSERT_EQ(console.readUntil(prompt(d.a0)), prompt(d.a0));

    const std::string b0 = std::to_string(d.b0);
    struct Step {
        std::string typed;
        std::string answer;  // what follows the echo
        uint32_t stop;       // the next prompt's address
    };
    const std::vector<Step> steps = {
        // Variables with storage, without the _KESL_STR ones, as hexadecimal bytes.
        {"va", "0 00 00 00 00 \r\n3 41 00 \r\n4 00 00 00 00 \r\n", d.a0},
        {"sb " + b0, "ok\r\n", d.a0},
        {"cb " + b0, "", d.a0},
        {"zz", "", d.a0},
        {"i", "", d.a1},
        {"o", "", d.a2},  // f runs through: its breakpoint was cleared
        // An operand word keeps its bits whatever they are, and the case instruction
        // is no statement start.
        {"sb " + std::to_string(d.caseConstant), "failed\r\n", d.a2},
        {"cb " + std::to_string(d.caseConstant), "", d.a2},
        {"ca", "", d.a2},
        {"sb " + std::to_string(d.caseWord), "failed\r\n", d.a2},
        {"sb 9999", "", d.a2},
        {"sb" + b0, "ok\r\n", d.a2},
        {"vs 4 0x0 99 2 x 3", "4 01 00 00 00 \r\n0 01 C0 00 00 \r\n", d.a2},
        {"g", "", d.b0},  // the breakpoint, in the second call
        {"vs 4", "4 65 00 00 00 \r\n", d.b0},  // 1 + 100: the case constant matched
        {"i", "", d.b1},
        {"o", "", d.a4},  // on a return: as "i"
        {"sb " + std::to_string(d.a5), "ok\r\n", d.a4},
        {"ca", "", d.a4},
    };
    for (const Step& s : steps) {
        console.type(s.typed + "\r");
        const std::string want = s.typed + s.answer + prompt(s.stop);
        EXPECT_EQ(console.readUntil(prompt(s.stop)), want) << s.typed;
    }
    console.type("g\r");
    EXPECT_EQ(console.finish(), 0);
    EXPECT_EQ(console.readToEnd(), "gEND\r\n");  // the cleared breakpoint at a5 did not stop it
}

TEST_F(KeslDebugger, QuitAndAConsoleThatIsGoneEndTheScript)
{
    DebugScript d;
    dev.dir().write("dbg", d.im.bytes());
    {
        testsupport::AppConsole console("kesl -d dbg");
        console.type("i\rq\r");
        EXPECT_EQ(console.finish(), 0);
        EXPECT_EQ(console.readToEnd(), prompt(d.a0) + "i" + prompt(d.a1) + "qEND\r\n");
    }
    {
        testsupport::AppConsole console("kesl -d dbg");
        console.type("i\r");
        console.hangUp();
        EXPECT_EQ(console.finish(), 0);
        EXPECT_EQ(console.readToEnd(), prompt(d.a0) + "i" + prompt(d.a1) + "END\r\n");
    }
    EXPECT_FALSE(log.contains("kesl: Terminated [0]"));  // ended as the exit instruction ends it
}

}  // namespace
