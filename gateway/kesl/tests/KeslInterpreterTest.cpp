#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ClassThread.h"
#include "KeslImage.h"
#include "ScriptRun.h"
#include "TestSupport.h"

namespace {

using kesltest::runScript;
using testsupport::FN;
using testsupport::K;
using testsupport::KeslImage;
using testsupport::OP;
using testsupport::V;
namespace op = testsupport::op;

class KeslInterpreter : public ::testing::Test {
protected:
    testsupport::LogCapture log;  // keeps the error reports out of the system log
};

TEST_F(KeslInterpreter, ReturnWithoutValueByReturnLetter)
{
    struct Case {
        char letter;
        char pushed;  // 0: nothing
    };
    for (const Case c : {Case{'I', 'I'}, Case{'V', 'I'}, Case{'d', 'I'}, Case{'i', 'I'}, Case{'D', 'D'},
                         Case{'X', 0}, Case{'S', 0}}) {
        KeslImage im;
        im.function("main", c.letter);
        im.ret();
        auto run = runScript(im.bytes());
        ASSERT_FALSE(run->ended) << run->error;
        EXPECT_EQ(run->g.expressionStack->entries, c.pushed ? 1u : 0u) << c.letter;
        kesl::KeslValue v = run->top();
        EXPECT_EQ(v.letter, c.pushed) << c.letter;
        EXPECT_EQ(v.i, 0);
        EXPECT_EQ(v.d, 0.0);
    }
}

TEST_F(KeslInterpreter, ArgumentsGoTopFirstToTheListedParameters)
{
    KeslImage im;
    uint32_t p0 = im.variable("p0", KeslImage::INT);
    uint32_t p1 = im.variable("p1", KeslImage::DOUBLE);
    uint32_t main = im.function("main", 'I');
    uint32_t f = im.function("f", 'I', {p0, p1});
    im.begin(main);
    im.ret({K(im.intConst(11)), K(im.intConst(22)), FN(f)});  // A = 11 pushed first, then B = 22
    im.begin(f);
    im.ret({V(p0), K(im.intConst(100)), OP(op::MULTIPLY), V(p1), OP(op::PLUS)});
    auto run = runScript(im.bytes());
    ASSERT_FALSE(run->ended) << run->error;
    EXPECT_EQ(run->variable(p0).i, 22);
    EXPECT_EQ(run->variable(p1).d, 11.0);
    kesl::KeslValue v = run->top();
    EXPECT_EQ(v.letter, 'D');
    EXPECT_EQ(v.d, 2211.0);
}

TEST_F(KeslInterpreter, RecursionSharesTheParameterVariables)
{
    // down(n) { if (n) down(n - 1); return n; } has no frame of its own: after the
    // inner calls n holds 0, so down(3) returns 0, and three calls ran.
    KeslImage im;
    uint32_t n = im.variable("n", KeslImage::INT);
    uint32_t calls = im.variable("calls", KeslImage::INT);
    uint32_t main = im.function("main", 'I');
    uint32_t down = im.function("down", 'I', {n});
    im.begin(main);
    im.ret({K(im.intConst(3)), FN(down)});
    im.begin(down);
    auto done = im.label();
    im.stmt({V(calls), OP(op::PLUSPLUS)});
    im.ifZero({V(n)}, done);
    im.stmt({V(n), K(im.intConst(1)), OP(op::MINUS), FN(down)});
    im.place(done);
    im.ret({V(n)});
    auto run = runScript(im.bytes());
    ASSERT_FALSE(run->ended) << run->error;
    EXPECT_EQ(run->top().i, 0);
    EXPECT_EQ(run->variable(calls).i, 4);
}

TEST_F(KeslInterpreter, BranchOnZero)
{
    struct Case {
        bool isDouble;
        double value;
        bool jumps;
    };
    const std::vector<Case> cases = {
        {false, 0, true}, {false, 1, false}, {false, -1, false}, {true, 0.0, true},
        {true, -0.0, true}, {true, 1e-300, false}, {true, std::nan(""), false},
    };
    for (const Case& c : cases) {
        KeslImage im;
        im.function("main", 'I');
        uint32_t k = c.isDouble ? im.doubleConst(c.value) : im.intConst(static_cast<int32_t>(c.value));
        auto zero = im.label();
        im.ifZero({K(k)}, zero);
        im.ret({K(im.intConst(1))});
        im.place(zero);
        im.ret({K(im.intConst(2))});
        auto run = runScript(im.bytes());
        EXPECT_EQ(run->top().i, c.jumps ? 2 : 1) << c.value;
    }
}

TEST_F(KeslInterpreter, CaseTestsCompareTheLastIntegerStatement)
{
    // switch (x) { case 1: r = 10; case 2: r = 20; } with the statement "x" as the
    // case value; a double statement after it leaves the case value as it was.
    auto program = [](bool doubleStatementBetween, int32_t x) {
        KeslImage im;
        uint32_t r = im.variable("r", KeslImage::INT);
        im.function("main", 'I');
        auto second = im.label(), end = im.label();
        im.stmt({K(im.intConst(x))});
        if (doubleStatementBetween)
            im.stmt({K(im.doubleConst(2.0))});
        im.caseOf(1, second);
        im.stmt({V(r), K(im.intConst(10)), OP(op::ASSIGN)});
        im.jump(end);
        im.place(second);
        im.caseOf(2, end);
        im.stmt({V(r), K(im.intConst(20)), OP(op::ASSIGN)});
        im.place(end);
        im.ret({V(r)});
        return im.bytes();
    };
    EXPECT_EQ(runScript(program(false, 1))->top().i, 10);
    EXPECT_EQ(runScript(program(false, 2))->top().i, 20);
    EXPECT_EQ(runScript(program(false, 3))->top().i, 0);
    EXPECT_EQ(runScript(program(true, 1))->top().i, 10);  // not 20: the double is no case value
}

TEST_F(KeslInterpreter, StoringConvertsByTheVariableType)
{
    struct Case {
        uint8_t type;
        bool isDouble;
        double value;
        char letter;
        double stored;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {KeslImage::INT, true, 2.9, 'I', 2},
        {KeslImage::INT, true, -2.9, 'I', -2},
        {KeslImage::INT, true, 1e10, 'I', 2147483647},
        {KeslImage::INT, true, -inf, 'I', -2147483648.0},
        {KeslImage::INT, true, std::nan(""), 'I', 0},
        {KeslImage::INT, false, -5, 'I', -5},
        {KeslImage::DOUBLE, false, 3, 'D', 3.0},
        {KeslImage::WORD, false, -9, 'I', -9},
        {KeslImage::WORD2, true, 7.8, 'I', 7},
        {KeslImage::BYTE, true, 300.0, 'I', 44},
        {KeslImage::BYTE, false, 300, 'I', 44},
        {KeslImage::BYTE, false, -1, 'I', 255},
        {KeslImage::BYTE, true, -1.0, 'I', 0},
        {KeslImage::BYTE, true, 1e12, 'I', 255},
        {KeslImage::BLOCK5, false, 5, 0, 0},
        {KeslImage::BLOCK6, false, 5, 0, 0},
        {99, false, 5, 0, 0},
    };
    for (const Case& c : cases) {
        KeslImage im;
        uint32_t v = im.variable("v", c.type, 1, 4);
        im.function("main", 'I');
        uint32_t k = c.isDouble ? im.doubleConst(c.value) : im.intConst(static_cast<int32_t>(c.value));
        im.stmt({V(v), K(k), OP(op::ASSIGN)});
        im.ret();
        auto run = runScript(im.bytes());
        ASSERT_FALSE(run->ended) << run->error;
        kesl::KeslValue got = run->variable(v);
        const std::string what = "type " + std::to_string(c.type) + " value " + std::to_string(c.value);
        EXPECT_EQ(got.letter, c.letter) << what;
        EXPECT_EQ(c.letter == 'D' ? got.d : got.i, c.stored) << what;
        // Storage only: nothing was written.
        if (c.letter == 0) {
            EXPECT_EQ(run->g.script.variables[v].storage[0], 0) << what;
        }
    }
}

TEST_F(KeslInterpreter, InstructionWords)
{
    // Bits 31-16 are not examined; the breakpoint bit does nothing outside the
    // debugger; the statement bit is only a mark.
    KeslImage im;
    uint32_t r = im.variable("r", KeslImage::INT);
    im.function("main", 'I');
    uint32_t add = im.expression({V(r), K(im.intConst(5)), OP(op::PLUSEQUALS)});
    im.word(0x0001);  // 0
    im.word(add);
    im.word(0x4001);  // 2
    im.word(add);
    im.word(0xC001);  // 4
    im.word(add);
    im.word(0xABCD0005);  // 6: jump to 9
    im.word(9);
    im.word(0x000B);  // 8: exit, jumped over
    im.word(0x00030003);  // 9: return r
    im.word(im.expression({V(r)}));
    auto run = runScript(im.bytes());
    ASSERT_FALSE(run->ended) << run->error;
    EXPECT_EQ(run->top().i, 15);
}

TEST_F(KeslInterpreter, RunTimeErrors)
{
    struct Case {
        const char* what;
        std::function<void(KeslImage&)> body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"code 7 at address 42",
         [](KeslImage& im) {
             for (int k = 0; k < 21; ++k)
                 im.stmt({OP(op::ZERO)});
             im.word(7);
         },
         "Illegal instruction code at address 002a"},
        {"code 0", [](KeslImage& im) { im.word(0x4000); }, "Illegal instruction code at address 0000"},
        {"running past the last instruction", [](KeslImage& im) { im.stmt({OP(op::ZERO)}); },
         "Illegal instruction code at address 0002"},
        {"expression word of group 5",
         [](KeslImage& im) {
             im.stmt({OP(op::ZERO)});
             im.stmt({OP(op::ZERO), OP(op::ZERO), 0x05000001});
         },
         "Illegal expression component group Exp 1 Word 2"},
        {"operator without operands", [](KeslImage& im) { im.stmt({OP(op::PLUS)}); }, "Stack underflow "},
        {"index beyond the array",
         [](KeslImage& im) {
             uint32_t a = im.variable("a", KeslImage::INT, 1, 5);
             im.stmt({V(a), K(im.intConst(5)), OP(op::INDEX), K(im.intConst(1)), OP(op::ASSIGN)});
         },
         "Array index out of range a[5]"},
        {"index before the array",
         [](KeslImage& im) {
             uint32_t a = im.variable("b", KeslImage::DOUBLE, 2, 2);
             im.stmt({V(a), K(im.intConst(-1)), OP(op::INDEX)});
         },
         "Array index out of range b[-1]"},
        {"value of a variable without storage",
         [](KeslImage& im) { im.stmt({V(im.variable("none", KeslImage::INT, 0, 0))}); },
         "Array index out of range none[0]"},
    };
    for (const Case& c : cases) {
        KeslImage im;
        im.function("main", 'I');
        c.body(im);
        auto run = runScript(im.bytes());
        ASSERT_EQ(run->loadError, nullptr) << c.what;
        EXPECT_TRUE(run->ended) << c.what;
        EXPECT_EQ(run->error, c.error) << c.what;
    }
}

TEST_F(KeslInterpreter, ExitEndsTheRunAtOnce)
{
    KeslImage im;
    uint32_t r = im.variable("r", KeslImage::INT);
    im.function("main", 'I');
    im.stmt({V(r), K(im.intConst(1)), OP(op::ASSIGN)});
    im.exit();
    im.stmt({V(r), K(im.intConst(2)), OP(op::ASSIGN)});
    im.ret();
    auto run = runScript(im.bytes());
    EXPECT_TRUE(run->ended);
    EXPECT_EQ(run->error, "");
    EXPECT_EQ(run->variable(r).i, 1);
}

// depth(n) { if (n) depth(n - 1); } started from main with n = levels - 1: main and
// the calls of depth make levels nested calls.
std::string nestedCalls(int levels)
{
    KeslImage im;
    uint32_t n = im.variable("n", KeslImage::INT);
    uint32_t main = im.function("main", 'I');
    uint32_t depth = im.function("depth", 'V', {n});
    im.begin(main);
    im.stmt({K(im.intConst(levels - 2)), FN(depth)});
    im.ret();
    im.begin(depth);
    auto done = im.label();
    im.ifZero({V(n)}, done);
    im.stmt({V(n), K(im.intConst(1)), OP(op::MINUS), FN(depth)});
    im.place(done);
    im.ret();
    return im.bytes();
}

TEST_F(KeslInterpreter, CallDepthLimit)
{
    // The deepest script runs on the stack every app thread gets.
    std::unique_ptr<kesltest::ScriptRun> ok;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, Thread::stackSize);
    pthread_t deepest;
    auto body = [](void* out) -> void* {
        *static_cast<std::unique_ptr<kesltest::ScriptRun>*>(out) = runScript(nestedCalls(256));
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&deepest, &attr, body, &ok), 0);
    pthread_join(deepest, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->ended) << ok->error;
    EXPECT_EQ(ok->g.returnStack->entries, 0u);
    auto over = runScript(nestedCalls(257));
    EXPECT_TRUE(over->ended);
    EXPECT_EQ(over->error, "Stack overflow ");
}

// The bytes of its stack a run of a script takes: it runs on a thread whose stack
// is painted first, and the paint left below the deepest point is counted after.
constexpr uint8_t paint = 0xA5;

__attribute__((no_sanitize_address, no_sanitize_thread)) size_t painted(const uint8_t* p, size_t n)
{
    size_t k = 0;
    while (k < n && p[k] == paint)
        ++k;
    return k;
}

size_t stackUse(const std::string& file)
{
    const size_t size = Thread::stackSize;
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return SIZE_MAX;
    std::memset(stack, paint, size);
    struct Run {
        const std::string& file;
        bool ok = false;
    } run{file};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, size);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        auto* r = static_cast<Run*>(arg);
        r->ok = !runScript(r->file)->ended;
        return nullptr;
    };
    size_t used = SIZE_MAX;
    if (pthread_create(&thread, &attr, body, &run) == 0) {
        pthread_join(thread, nullptr);
        if (run.ok)
            used = size - painted(static_cast<const uint8_t*>(stack), size);
    }
    pthread_attr_destroy(&attr);
    munmap(stack, size);
    return used;
}

TEST_F(KeslInterpreter, DeepCallsTakeNoMoreStackThanShallowOnes)
{
    // (The margin is for what differs between the runs besides their depth, such
    // as the allocator's paths; a nested call that took stack of its own would
    // take hundreds of bytes.)
    const size_t shallow = stackUse(nestedCalls(16));
    const size_t deepest = stackUse(nestedCalls(256));
    ASSERT_NE(shallow, SIZE_MAX);
    ASSERT_NE(deepest, SIZE_MAX);
    EXPECT_LE(deepest, shallow + 4096) << "16 nested calls: " << shallow << " bytes, 256: " << deepest;
}

TEST_F(KeslInterpreter, ExpressionStackLimit)
{
    auto pushes = [](size_t count) {
        KeslImage im;
        im.function("main", 'I');
        im.stmtExpr(im.expression(std::vector<uint32_t>(count, K(im.intConst(1)))));
        im.ret();
        return im.bytes();
    };
    auto ok = runScript(pushes(1638));
    EXPECT_FALSE(ok->ended) << ok->error;
    EXPECT_EQ(ok->g.expressionStack->entries, 1u);  // the return value; the statement popped all
    auto over = runScript(pushes(1639));
    EXPECT_EQ(over->error, "Stack overflow ");
}

TEST_F(KeslInterpreter, FiveWordExpression)
{
    KeslImage im;
    for (int k = 0; k < 6; ++k)
        im.variable("v" + std::to_string(k), KeslImage::INT);
    uint32_t c = im.intConst(4);
    im.function("main", 'I');
    im.stmt({V(5), K(c), OP(op::ASSIGN)});
    im.ret({V(3), V(5), K(0), OP(op::PLUS), OP(op::ASSIGN)});
    auto run = runScript(im.bytes());
    ASSERT_FALSE(run->ended) << run->error;
    EXPECT_EQ(run->top().i, 8);
    EXPECT_EQ(run->variable(3).i, 8);
    EXPECT_EQ(run->g.expressionStack->entries, 0u);
}

}  // namespace
