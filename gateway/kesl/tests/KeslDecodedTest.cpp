// The decoded form against the words it comes from: each script runs twice, once on
// its decoded form and once word by word, and both runs must end alike (result,
// error and its text, case value, stack depths) with the same bytes in every
// variable. The scripts go where decoding could go wrong: the order in which
// operands are read and checked, conversions by type, the stack's limits, calls
// and steps between trees.

#include <gtest/gtest.h>

#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "KeslDecoded.h"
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

struct Case {
    const char* name;
    std::function<void(KeslImage&)> build;  // the start function is function 0, begun
    std::string error;                      // the run-time error expected ("" none)
};

// A raw expression word.
uint32_t W(uint32_t word)
{
    return word;
}

std::vector<Case> cases()
{
    std::vector<Case> c;
    // x + (x = 5): the first operand is read when the operator takes it.
    c.push_back({"operand read when taken", [](KeslImage& im) {
                     uint32_t x = im.variable("x", KeslImage::INT);
                     im.stmt({V(x), K(im.intConst(2)), OP(op::ASSIGN)});
                     im.ret({V(x), V(x), K(im.intConst(5)), OP(op::ASSIGN), OP(op::PLUS)});
                 }, ""});
    // Both indexes outside: the operand on top is checked first.
    c.push_back({"top operand checked first", [](KeslImage& im) {
                     uint32_t a = im.variable("a", KeslImage::INT, 1, 4);
                     uint32_t b = im.variable("b", KeslImage::DOUBLE, 1, 4);
                     uint32_t big = im.intConst(100);
                     im.ret({V(a), K(big), OP(op::INDEX), V(b), K(big), OP(op::INDEX), OP(op::PLUS)});
                 }, "Array index out of range b[100]"});
    // The target's index is worked out before the value, checked after it.
    c.push_back({"target checked after the value", [](KeslImage& im) {
                     uint32_t a = im.variable("a", KeslImage::INT, 1, 4);
                     uint32_t i = im.variable("i", KeslImage::INT);
                     im.stmt({V(a), V(i), OP(op::INDEX), V(i), K(im.intConst(-1)), OP(op::ASSIGN), OP(op::ASSIGN)});
                 }, ""});
    c.push_back({"negative element", [](KeslImage& im) {
                     uint32_t a = im.variable("a", KeslImage::BYTE, 1, 4);
                     im.stmt({V(a), K(im.intConst(-2)), OP(op::INDEX), K(im.intConst(7)), OP(op::PLUSEQUALS)});
                 }, "Array index out of range a[-2]"});
    c.push_back({"row beyond every element", [](KeslImage& im) {
                     uint32_t m = im.variable("m", KeslImage::INT, 3, 4);
                     uint32_t r = im.variable("r", KeslImage::INT);
                     im.stmt({V(m), K(im.intConst(2)), OP(op::ROWINDEX), K(im.intConst(3)), OP(op::INDEX),
                              K(im.intConst(9)), OP(op::ASSIGN)});
                     im.stmt({V(r), V(m), K(im.intConst(2)), OP(op::ROWINDEX), K(im.intConst(3)), OP(op::INDEX),
                              OP(op::ASSIGN)});
                     im.ret({V(m), K(im.intConst(1 << 30)), OP(op::ROWINDEX), OP(op::PLUSPLUS)});
                 }, "Array index out of range m[-1]"});
    // Conversions by the variable's type, and the letters of the results.
    c.push_back({"conversions", [](KeslImage& im) {
                     uint32_t i = im.variable("i", KeslImage::INT);
                     uint32_t d = im.variable("d", KeslImage::DOUBLE);
                     uint32_t b = im.variable("b", KeslImage::BYTE, 1, 2);
                     uint32_t w = im.variable("w", KeslImage::WORD);
                     im.stmt({V(i), K(im.doubleConst(-2.9)), OP(op::ASSIGN)});
                     im.stmt({V(b), K(im.doubleConst(300.0)), OP(op::ASSIGN)});
                     im.stmt({V(b), K(im.intConst(1)), OP(op::INDEX), K(im.intConst(-1)), OP(op::ASSIGN)});
                     im.stmt({V(d), V(i), K(im.intConst(3)), OP(op::DIVIDE), OP(op::ASSIGN)});
                     im.stmt({V(w), K(im.doubleConst(1e20)), OP(op::ASSIGN)});
                     im.stmt({V(i), K(im.doubleConst(0.75)), OP(op::PLUSEQUALS)});  // a double result
                     im.stmt({V(d), K(im.intConst(0)), OP(op::DIVIDEEQUALS)});
                     im.stmt({V(d), OP(op::PLUSPLUS)});
                     im.stmt({V(b), OP(op::MINUSMINUS)});
                     im.stmt({V(d), K(im.intConst(3)), OP(op::OREQUALS)});
                     im.ret({V(i), V(d), OP(op::MULTIPLY), V(b), OP(op::MINUS)});
                 }, ""});
    c.push_back({"integer edges", [](KeslImage& im) {
                     uint32_t i = im.variable("i", KeslImage::INT, 1, 6);
                     auto at = [&](int e) { return std::vector<uint32_t>{V(i), K(im.intConst(e)), OP(op::INDEX)}; };
                     uint32_t min = im.intConst(INT32_MIN), m1 = im.intConst(-1), zero = im.intConst(0);
                     auto set = [&](int e, std::vector<uint32_t> words) {
                         std::vector<uint32_t> all = at(e);
                         all.insert(all.end(), words.begin(), words.end());
                         all.push_back(OP(op::ASSIGN));
                         im.stmtExpr(im.expression(all));
                     };
                     set(0, {K(min), K(m1), OP(op::DIVIDE)});
                     set(1, {K(min), K(m1), OP(op::MODULO)});
                     set(2, {K(im.intConst(7)), K(zero), OP(op::DIVIDE)});
                     set(3, {K(im.intConst(7)), K(im.intConst(40)), OP(op::LSHIFT)});
                     set(4, {K(min), OP(op::NEGATE), K(im.intConst(33)), OP(op::RSHIFT)});
                     set(5, {K(im.intConst(INT32_MAX)), K(im.intConst(1)), OP(op::PLUS), OP(op::ABS)});
                     im.ret({K(im.doubleConst(-0.0)), OP(op::NEGATE)});
                 }, ""});
    c.push_back({"comparisons and logic", [](KeslImage& im) {
                     uint32_t r = im.variable("r", KeslImage::INT, 1, 4);
                     uint32_t nan = im.doubleConst(std::numeric_limits<double>::quiet_NaN());
                     im.stmt({V(r), K(nan), K(nan), OP(op::NE), OP(op::ASSIGN)});
                     im.stmt({V(r), K(im.intConst(1)), OP(op::INDEX), K(im.intConst(2)), K(im.doubleConst(2.5)),
                              OP(op::LT), K(im.doubleConst(-0.0)), OP(op::OR), OP(op::ASSIGN)});
                     im.stmt({V(r), K(im.intConst(2)), OP(op::INDEX), K(im.doubleConst(1e-300)), OP(op::NOT),
                              OP(op::ASSIGN)});
                     im.ret({K(im.intConst(3)), K(im.doubleConst(3.0)), OP(op::EQ), K(im.intConst(5)), OP(op::AND)});
                 }, ""});
    // Variables no tree reads: no element, and a type without a value.
    c.push_back({"variables without a value", [](KeslImage& im) {
                     uint32_t none = im.variable("none", KeslImage::INT, 0, 1);
                     uint32_t block = im.variable("block", KeslImage::BLOCK5, 1, 8);
                     uint32_t x = im.variable("x", KeslImage::INT);
                     im.stmt({V(x), V(block), K(im.intConst(4)), OP(op::PLUS), OP(op::ASSIGN)});
                     im.stmt({V(block), K(im.intConst(9)), OP(op::ASSIGN)});
                     im.stmt({V(x), V(none), OP(op::ADDRESSOF), OP(op::ASSIGN)});
                     im.ret({V(none), K(im.intConst(1)), OP(op::PLUS)});
                 }, "Array index out of range none[0]"});
    c.push_back({"strings", [](KeslImage& im) {
                     uint32_t buf = im.variable("buf", KeslImage::BYTE, 1, 12);
                     uint32_t ab = im.text("ab", "ab");
                     uint32_t n = im.variable("n", KeslImage::INT, 1, 3);
                     im.stmt({V(buf), OP(op::ADDRESSOF), V(ab), OP(op::ADDRESSOF), OP(op::STRCPY)});
                     im.stmt({V(buf), K(im.intConst(2)), OP(op::INDEX), OP(op::ADDRESSOF), V(ab), OP(op::ADDRESSOF),
                              OP(op::STRCAT), OP(op::STRLEN)});
                     im.stmt({V(n), V(buf), OP(op::ADDRESSOF), OP(op::STRLEN), OP(op::ASSIGN)});
                     im.stmt({V(n), K(im.intConst(1)), OP(op::INDEX), V(ab), OP(op::ADDRESSOF), V(buf),
                              OP(op::ADDRESSOF), OP(op::STRCMP), OP(op::ASSIGN)});
                     im.stmt({V(buf), OP(op::ADDRESSOF), V(buf), OP(op::ADDRESSOF), OP(op::STRCAT)});
                     im.ret({V(buf), OP(op::ADDRESSOF), V(buf), OP(op::ADDRESSOF), OP(op::STRCAT)});
                 }, "Reference runs past the end of its variable buf"});
    c.push_back({"unterminated text", [](KeslImage& im) {
                     uint32_t full = im.variable("full", KeslImage::BYTE, 1, 2);
                     im.stmt({V(full), K(im.intConst(0x41)), OP(op::ASSIGN)});
                     im.stmt({V(full), K(im.intConst(1)), OP(op::INDEX), K(im.intConst(0x42)), OP(op::ASSIGN)});
                     im.ret({V(full), OP(op::ADDRESSOF), OP(op::STRLEN)});
                 }, "String not terminated in its variable full"});
    // Calls between trees, a call's argument straight into its parameter, the
    // parameter overwritten by the inner call before the outer operand is read.
    c.push_back({"calls between trees", [](KeslImage& im) {
                     uint32_t n = im.variable("n", KeslImage::INT);
                     uint32_t s = im.variable("s", KeslImage::DOUBLE);
                     uint32_t acc = im.variable("acc", KeslImage::INT, 1, 8);
                     uint32_t f = im.function("f", 'D', {n});
                     im.stmt({V(n), K(im.intConst(3)), OP(op::ASSIGN)});
                     im.ret({V(acc), K(im.intConst(3)), OP(op::INDEX), V(n), K(im.intConst(4)), OP(op::MULTIPLY), FN(f),
                             OP(op::ASSIGN), V(n), OP(op::PLUS), V(s), V(n), FN(f), OP(op::PLUSEQUALS),
                             OP(op::MINUS)});
                     im.begin(f);
                     auto leaf = im.label();
                     im.ifZero({V(n), K(im.intConst(10)), OP(op::LT)}, leaf);
                     im.ret({V(n), K(im.doubleConst(0.5)), OP(op::MULTIPLY)});
                     im.place(leaf);
                     im.stmt({V(n), K(im.intConst(5)), OP(op::PLUSEQUALS)});
                     im.ret();
                 }, ""});
    // fib(12) with its argument saved across the inner call: results of calls added.
    c.push_back({"recursion", [](KeslImage& im) {
                     uint32_t n = im.variable("n", KeslImage::INT);
                     uint32_t sp = im.variable("sp", KeslImage::INT);
                     uint32_t saved = im.variable("saved", KeslImage::INT, 1, 16);
                     uint32_t fib = im.function("fib", 'I', {n});
                     uint32_t one = im.intConst(1), two = im.intConst(2);
                     im.ret({K(im.intConst(12)), FN(fib)});
                     im.begin(fib);
                     auto recurse = im.label();
                     im.ifZero({V(n), K(two), OP(op::LT)}, recurse);
                     im.ret({V(n)});
                     im.place(recurse);
                     im.stmt({V(saved), V(sp), OP(op::PLUSPLUS), OP(op::INDEX), V(n), OP(op::ASSIGN)});
                     im.ret({V(n), K(one), OP(op::MINUS), FN(fib), V(saved), V(sp), K(one), OP(op::MINUSEQUALS),
                             OP(op::INDEX), K(two), OP(op::MINUS), FN(fib), OP(op::PLUS)});
                 }, ""});
    // A function that leaves nothing: the operator after it takes what lies below.
    c.push_back({"call that leaves nothing", [](KeslImage& im) {
                     uint32_t x = im.variable("x", KeslImage::INT);
                     uint32_t g = im.function("g", 'X');
                     im.stmt({K(im.intConst(40)), K(im.intConst(2)), FN(g), OP(op::PLUS)});
                     im.stmt({V(x), K(im.intConst(7)), FN(g), OP(op::ASSIGN)});
                     im.ret({FN(g), K(im.intConst(1)), OP(op::PLUS), OP(op::PLUS)});
                     im.begin(g);
                     im.ret();
                 }, "Stack underflow "});
    // Statements leaving more than one object, a double statement, case tests.
    c.push_back({"case values", [](KeslImage& im) {
                     uint32_t x = im.variable("x", KeslImage::INT);
                     auto next = im.label(), done = im.label();
                     im.stmt({K(im.intConst(1)), K(im.intConst(2)), V(x), K(im.intConst(3)), OP(op::ASSIGN)});
                     im.stmt({K(im.doubleConst(9.5))});
                     im.caseOf(2, next);
                     im.stmt({V(x), K(im.intConst(100)), OP(op::PLUSEQUALS)});
                     im.place(next);
                     im.caseOf(3, done);
                     im.stmt({V(x), K(im.intConst(1000)), OP(op::PLUSEQUALS)});
                     im.place(done);
                     im.ret({V(x)});
                 }, ""});
    c.push_back({"illegal group after effects", [](KeslImage& im) {
                     uint32_t x = im.variable("x", KeslImage::INT);
                     im.stmt({V(x), K(im.intConst(6)), OP(op::ASSIGN), W(0x07000000), OP(op::PLUS)});
                 }, "Illegal expression component group Exp 0 Word 3"});
    // A loop whose jump goes straight into its test.
    c.push_back({"loop", [](KeslImage& im) {
                     uint32_t i = im.variable("i", KeslImage::INT);
                     uint32_t s = im.variable("s", KeslImage::DOUBLE);
                     auto top = im.label(), done = im.label();
                     im.place(top);
                     im.ifZero({V(i), K(im.intConst(50)), OP(op::LT)}, done);
                     im.stmt({V(s), V(i), K(im.doubleConst(0.25)), OP(op::MULTIPLY), OP(op::PLUSEQUALS)});
                     im.stmt({V(i), OP(op::PLUSPLUS)});
                     im.jump(top);
                     im.place(done);
                     im.ret({V(s)});
                 }, ""});
    c.push_back({"loop counting down", [](KeslImage& im) {
                     uint32_t j = im.variable("j", KeslImage::INT);
                     uint32_t d = im.variable("d", KeslImage::DOUBLE);
                     auto top = im.label(), done = im.label();
                     im.stmt({V(j), K(im.intConst(20)), OP(op::ASSIGN)});
                     im.place(top);
                     im.ifZero({K(im.intConst(3)), V(j), OP(op::LT)}, done);
                     im.stmt({V(d), V(d), K(im.doubleConst(0.5)), OP(op::MULTIPLY), V(j), OP(op::PLUS), OP(op::ASSIGN)});
                     im.stmt({V(j), OP(op::MINUSMINUS)});
                     im.jump(top);
                     im.place(done);
                     im.ret({V(d), V(j), OP(op::NE)});
                 }, ""});
    // Calls inside a test, a statement with an object waiting below, a return, and
    // through a function handle, each picked up where it stopped once the callee
    // returns; a test of an integer variable alone.
    c.push_back({"calls resumed in every instruction", [](KeslImage& im) {
                     uint32_t n = im.variable("n", KeslImage::INT);
                     uint32_t hits = im.variable("hits", KeslImage::INT);
                     uint32_t handle = im.variable("handle", KeslImage::INT);
                     uint32_t name = im.text("name", "h");
                     uint32_t f = im.function("f", 'I', {n});
                     uint32_t h = im.function("h", 'I');
                     uint32_t one = im.intConst(1);
                     im.stmt({V(handle), V(name), OP(op::ADDRESSOF), OP(op::GETFUNC), OP(op::ASSIGN)});
                     im.ret({K(im.intConst(6)), FN(f), K(im.intConst(2)), OP(op::MINUS)});
                     im.begin(f);
                     auto bottom = im.label(), skip = im.label();
                     im.ifZero({V(n)}, bottom);
                     im.stmt({K(im.intConst(9)), V(hits), V(n), K(one), OP(op::MINUS), FN(f), OP(op::PLUSEQUALS)});
                     im.ifZero({FN(h)}, skip);
                     im.stmt({V(hits), K(im.intConst(100)), OP(op::PLUSEQUALS)});
                     im.place(skip);
                     im.ret({V(hits), V(handle), OP(op::CALLFUNC), OP(op::PLUS), K(one), OP(op::PLUS)});
                     im.place(bottom);
                     im.ret({K(one)});
                     im.begin(h);
                     im.ret({V(hits), K(im.intConst(3)), OP(op::MODULO)});
                 }, ""});
    // A function that calls itself through its handle until the return stack is full.
    for (int levels : {200, 300})
    c.push_back({levels == 200 ? "recursion through a handle" : "recursion through a handle overflows",
                 [levels](KeslImage& im) {
                     uint32_t left = im.variable("left", KeslImage::INT);
                     uint32_t handle = im.variable("handle", KeslImage::INT);
                     uint32_t name = im.text("name", "r");
                     uint32_t r = im.function("r", 'I');
                     im.stmt({V(handle), V(name), OP(op::ADDRESSOF), OP(op::GETFUNC), OP(op::ASSIGN)});
                     im.stmt({V(left), K(im.intConst(levels)), OP(op::ASSIGN)});
                     im.ret({V(handle), OP(op::CALLFUNC), K(im.intConst(-1)), OP(op::CALLFUNC), OP(op::MINUS)});
                     im.begin(r);
                     auto bottom = im.label();
                     im.ifZero({V(left)}, bottom);
                     im.stmt({V(left), OP(op::MINUSMINUS)});
                     im.ret({V(handle), OP(op::CALLFUNC), V(left), OP(op::PLUS)});
                     im.place(bottom);
                     im.ret({K(im.intConst(0))});
                 }, levels == 200 ? "" : "Stack overflow "});
    // An integer leaf and the + or - that takes it at once, after calls that leave
    // an integer, a double, nothing over a variable object, and nothing at all.
    c.push_back({"leaf added to a call's result", [](KeslImage& im) {
                     uint32_t x = im.variable("x", KeslImage::INT);
                     uint32_t r = im.variable("r", KeslImage::INT, 1, 3);
                     uint32_t d = im.variable("d", KeslImage::DOUBLE);
                     uint32_t i = im.function("i", 'I', {x});
                     uint32_t dbl = im.function("dbl", 'D', {x});
                     uint32_t none = im.function("none", 'X');
                     im.stmt({V(x), K(im.intConst(INT32_MAX)), OP(op::ASSIGN)});
                     im.stmt({V(r), K(im.intConst(5)), FN(i), V(x), OP(op::MINUS), OP(op::ASSIGN)});
                     im.stmt({V(r), K(im.intConst(1)), OP(op::INDEX), K(im.intConst(INT32_MIN)), FN(i),
                              K(im.intConst(1)), OP(op::MINUS), OP(op::ASSIGN)});
                     im.stmt({V(d), K(im.intConst(2)), FN(dbl), K(im.intConst(1)), OP(op::PLUS), OP(op::ASSIGN)});
                     im.stmt({V(r), K(im.intConst(2)), OP(op::INDEX), FN(none), K(im.intConst(4)), OP(op::PLUS),
                              OP(op::ASSIGN)});
                     im.ret({FN(none), K(im.intConst(1)), OP(op::PLUS)});
                     im.begin(i);
                     im.ret({V(x)});
                     im.begin(dbl);
                     im.ret({V(x), K(im.doubleConst(0.5)), OP(op::MULTIPLY)});
                     im.begin(none);
                     im.ret();
                 }, "Stack underflow "});
    // With the expression stack full under a call's result, the leaf after it
    // overflows as its push would.
    c.push_back({"leaf after a call on a full stack", [](KeslImage& im) {
                     uint32_t x = im.variable("x", KeslImage::INT);
                     uint32_t i = im.function("i", 'I', {x});
                     std::vector<uint32_t> words(1637, K(im.intConst(0)));
                     for (uint32_t w : {K(im.intConst(0)), FN(i), K(im.intConst(1)), OP(op::PLUS)})
                         words.push_back(w);
                     im.stmtExpr(im.expression(words));
                     im.begin(i);
                     im.ret({V(x)});
                 }, "Stack overflow "});
    c.push_back({"test of a variable alone", [](KeslImage& im) {
                     uint32_t x = im.variable("x", KeslImage::INT);
                     uint32_t w = im.variable("w", KeslImage::WORD);
                     uint32_t count = im.variable("count", KeslImage::INT);
                     auto top = im.label(), done = im.label(), never = im.label();
                     im.stmt({V(x), K(im.intConst(5)), OP(op::ASSIGN)});
                     im.place(top);
                     im.ifZero({V(x)}, done);
                     im.stmt({V(count), OP(op::PLUSPLUS)});
                     im.stmt({V(x), OP(op::MINUSMINUS)});
                     im.jump(top);
                     im.place(done);
                     im.stmt({V(w), K(im.intConst(INT32_MIN)), OP(op::ASSIGN)});
                     im.ifZero({V(w)}, never);
                     im.stmt({V(count), K(im.intConst(10)), OP(op::PLUSEQUALS)});
                     im.place(never);
                     im.ret({V(count)});
                 }, ""});
    // 9 objects wait at each level of a call without parameters: the 183rd level's
    // first statement (depth++) finds no room for its one object.
    c.push_back({"overflow at a statement", [](KeslImage& im) {
                     uint32_t depth = im.variable("depth", KeslImage::INT);
                     uint32_t h = im.function("h", 'I');
                     im.ret({FN(h)});
                     im.begin(h);
                     im.stmt({V(depth), OP(op::PLUSPLUS)});
                     std::vector<uint32_t> words(9, V(depth));
                     words.push_back(FN(h));
                     for (int k = 0; k < 9; ++k)
                         words.push_back(OP(op::PLUS));
                     im.word(0x4003);
                     im.word(im.expression(words));
                 }, "Stack overflow "});
    // Deep recursion with objects waiting on the expression stack: it overflows
    // inside a tree's words, at the object the words would have pushed.
    for (int pending : {7, 8})
    c.push_back({pending == 7 ? "overflow at an argument" : "overflow at a waiting object", [pending](KeslImage& im) {
                     uint32_t n = im.variable("n", KeslImage::INT);
                     uint32_t depth = im.variable("depth", KeslImage::INT);
                     uint32_t f = im.function("f", 'I', {n});
                     im.ret({K(im.intConst(0)), FN(f)});
                     im.begin(f);
                     im.stmt({V(depth), OP(op::PLUSPLUS)});
                     // pending objects wait at each level, then the argument's tree of 2.
                     std::vector<uint32_t> words;
                     for (int k = 0; k < pending; ++k)
                         words.push_back(k % 2 ? V(n) : V(depth));
                     for (uint32_t w : {V(n), K(im.intConst(1)), OP(op::PLUS), FN(f)})
                         words.push_back(w);
                     for (int k = 0; k < pending; ++k)
                         words.push_back(OP(op::PLUS));
                     im.word(0x4003);
                     im.word(im.expression(words));
                 }, "Stack overflow "});
    return c;
}

std::string bytesOf(const kesl::KESL_VARIABLE& v)
{
    return v.size ? std::string(reinterpret_cast<const char*>(v.storage.get()), v.size) : std::string();
}

TEST(KeslDecoded, RunsAsTheWordsRun)
{
    testsupport::LogCapture log;  // keeps the error reports out of the system log
    for (const Case& c : cases()) {
        KeslImage im;
        im.function("main", 'I');
        im.begin(0);
        c.build(im);
        im.ret();  // for the scripts that end without one
        const std::string file = im.bytes();
        auto decoded = runScript(file);
        auto words = runScript(file, false);
        ASSERT_EQ(decoded->loadError, nullptr) << c.name;
        ASSERT_EQ(words->loadError, nullptr) << c.name;
        EXPECT_NE(decoded->g.script.decoded, nullptr) << c.name;
        EXPECT_EQ(words->g.script.decoded, nullptr) << c.name;
        EXPECT_EQ(words->error, c.error) << c.name;
        EXPECT_EQ(decoded->error, words->error) << c.name;
        EXPECT_EQ(decoded->ended, words->ended) << c.name;
        EXPECT_EQ(decoded->g.caseValue, words->g.caseValue) << c.name;
        EXPECT_EQ(decoded->g.returnStack->entries, words->g.returnStack->entries) << c.name;
        for (size_t v = 0; v < words->g.script.variables.size(); ++v)
            EXPECT_EQ(bytesOf(decoded->g.script.variables[v]), bytesOf(words->g.script.variables[v]))
                << c.name << ": " << words->g.script.variables[v].name;
        if (!words->ended) {
            // (After an error the stack holds what each had pushed: nobody reads it.)
            EXPECT_EQ(decoded->g.expressionStack->entries, words->g.expressionStack->entries) << c.name;
            const kesl::KeslValue a = decoded->top(), b = words->top();
            EXPECT_EQ(a.letter, b.letter) << c.name;
            if (b.letter == 'D')
                EXPECT_EQ(std::memcmp(&a.d, &b.d, sizeof a.d), 0) << c.name << ": " << a.d << " " << b.d;
            else
                EXPECT_EQ(a.i, b.i) << c.name;
        }
    }
}

}  // namespace
