// Built-ins run in the test's own thread: data table, memory blocks, time, function
// handles, handles of every kind, tags, queues, files and devices.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ClassDbase.h"
#include "ClassIntVal.h"
#include "ClassMsg.h"
#include "ClassNumVal.h"
#include "ClassQueue.h"
#include "ClassStrVal.h"
#include "KeslBuiltins.h"
#include "KeslImage.h"
#include "ScriptBuild.h"
#include "ScriptRun.h"
#include "TagFixture.h"
#include "TestSupport.h"

namespace {

using kesltest::op;
using kesltest::operator+;
using kesltest::ref;
using kesltest::runScript;
using kesltest::Script;
using kesltest::Words;
namespace code = testsupport::op;

class KeslBuiltins : public testsupport::TagFixture {
protected:
    testsupport::LogCapture log;  // keeps the error reports out of the system log
};

// ---- data table ----

TEST_F(KeslBuiltins, DataTableIsReadInOrder)
{
    Script s;
    s.im.dataInt(5);
    s.im.dataString("x");
    s.im.dataDouble(2.5);
    const uint32_t a = s.integer("a"), b = s.number("b"), end1 = s.integer("end1"), r = s.integer("r"),
                   end2 = s.integer("end2");
    const uint32_t t1 = s.text("t1", "", 4), t2 = s.text("t2", "", 4);
    s.let(a, op(code::VARREAD));
    s.stmt(ref(t1) + op(code::STRREAD));
    s.let(b, op(code::VARREAD));
    s.let(end1, op(code::DATAEND));
    s.let(r, s.I(1) + op(code::RESTORE));
    s.stmt(ref(t2) + op(code::STRREAD));
    s.let(end2, op(code::DATAEND));
    auto run = runScript(s.bytes());
    ASSERT_FALSE(run->ended) << run->error;
    EXPECT_EQ(run->variable(a).i, 5);
    EXPECT_EQ(run->text(t1), "x");
    EXPECT_EQ(run->variable(b).d, 2.5);
    EXPECT_EQ(run->variable(end1).i, 1);
    EXPECT_EQ(run->variable(r).i, 1);
    EXPECT_EQ(run->text(t2), "x");
    EXPECT_EQ(run->variable(end2).i, 0);
}

TEST_F(KeslBuiltins, DataTableEdges)
{
    struct Case {
        const char* name;
        bool empty;  // no data records; else 'I' 5, 'S' x, 'D' 2.5
        std::function<void(Script&, uint32_t r, uint32_t t)> body;
        std::string error;
        int32_t r;
    };
    const std::vector<Case> cases = {
        {"varread of a string", false,
         [](Script& s, uint32_t, uint32_t) {
             s.stmt(op(code::VARREAD));
             s.stmt(op(code::VARREAD));
         },
         "Attempt to use varread () to read non numeric data. ", 0},
        {"strread of a number", false, [](Script& s, uint32_t, uint32_t t) { s.stmt(ref(t) + op(code::STRREAD)); },
         "Attempt to use strread () to read non string data. ", 0},
        {"past the end", false,
         [](Script& s, uint32_t, uint32_t t) {
             s.stmt(op(code::VARREAD));
             s.stmt(ref(t) + op(code::STRREAD));
             s.stmt(op(code::VARREAD));
             s.stmt(op(code::VARREAD));
         },
         "Attempt to read past end of data table. ", 0},
        {"empty table", true, [](Script& s, uint32_t, uint32_t) { s.stmt(op(code::VARREAD)); },
         "Attempt to read past end of data table. ", 0},
        {"restore below 0", false, [](Script& s, uint32_t r, uint32_t) { s.let(r, s.I(-4) + op(code::RESTORE)); },
         "", 0},
        {"restore beyond", false, [](Script& s, uint32_t r, uint32_t) { s.let(r, s.I(99) + op(code::RESTORE)); },
         "", 2},
        {"restore of a double", false,
         [](Script& s, uint32_t r, uint32_t) { s.let(r, s.D(1.9) + op(code::RESTORE)); }, "", 1},
        {"restore on an empty table", true,
         [](Script& s, uint32_t r, uint32_t) {
             s.let(r, s.I(0) + op(code::RESTORE));
             s.stmt(op(code::VARREAD));
         },
         "Attempt to read past end of data table. ", -1},
        {"string longer than its destination", false,
         [](Script& s, uint32_t, uint32_t) {
             const uint32_t one = s.text("one", "", 1);
             s.stmt(op(code::VARREAD));
             s.stmt(ref(one) + op(code::STRREAD));
         },
         "Reference runs past the end of its variable one", 0},
    };
    for (const Case& c : cases) {
        Script s;
        if (!c.empty) {
            s.im.dataInt(5);
            s.im.dataString("x");
            s.im.dataDouble(2.5);
        }
        const uint32_t r = s.integer("r"), t = s.text("t", "", 4);
        c.body(s, r, t);
        auto run = runScript(s.bytes());
        EXPECT_EQ(run->error, c.error) << c.name;
        EXPECT_EQ(run->variable(r).i, c.r) << c.name;
    }
}

// ---- memory blocks ----

TEST_F(KeslBuiltins, MemoryBlocks)
{
    Script s;
    const uint32_t p = s.integer("p"), q = s.integer("q"), v = s.integer("v", 8);
    auto at = [&](int32_t offset) { return s.V(p) + s.I(offset) + op(code::PLUS); };
    auto into = [&](int k, const Words& w) { s.stmt(s.V(v) + s.I(k) + op(code::INDEX) + w + op(code::ASSIGN)); };
    s.let(p, s.I(16) + op(code::ALLOCATE));
    s.let(q, s.I(8) + op(code::ALLOCATE));
    into(0, at(8) + op(code::PEEKLONG));  // zero-filled
    s.stmt(at(0) + s.I(0x11223344) + op(code::POKELONG));
    into(1, at(0) + op(code::PEEKBYTE));
    into(2, at(1) + op(code::PEEKWORD));
    into(3, at(0) + op(code::PEEKLONG));
    s.stmt(at(15) + s.I(300) + op(code::POKEBYTE));
    into(4, at(15) + op(code::PEEKBYTE));
    s.stmt(at(4) + s.I(-1) + op(code::POKEWORD));
    into(5, at(4) + op(code::PEEKLONG));
    into(6, s.I(0) + op(code::ALLOCATE) + s.I(-5) + op(code::ALLOCATE) + op(code::PLUS));
    into(7, s.V(p) + op(code::FREE) + s.I(0) + op(code::FREE) + op(code::PLUS));
    auto run = runScript(s.bytes());
    ASSERT_FALSE(run->ended) << run->error;
    const std::vector<int32_t> want = {0, 0x44, 0x2233, 0x11223344, 44, 0xFFFF, 0, 0};
    for (uint32_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(run->variable(v, k).i, want[k]) << k;
    const uint32_t pa = static_cast<uint32_t>(run->variable(p).i), qa = static_cast<uint32_t>(run->variable(q).i);
    EXPECT_NE(pa, 0u);
    EXPECT_GE(qa, pa + 16 + kesl::BlockSpace::gap);  // one past a block is in no block
    EXPECT_EQ(run->g.res.blocks.count(), 1u);        // q
}

TEST_F(KeslBuiltins, MemoryOutsideTheScriptsBlocksEndsTheScript)
{
    struct Case {
        const char* name;
        std::function<void(Script&, uint32_t p)> body;
    };
    auto at = [](Script& s, uint32_t p, int32_t offset) { return s.V(p) + s.I(offset) + op(code::PLUS); };
    const std::vector<Case> cases = {
        {"a long across the end", [&](Script& s, uint32_t p) { s.stmt(at(s, p, 13) + op(code::PEEKLONG)); }},
        {"one past the end", [&](Script& s, uint32_t p) { s.stmt(at(s, p, 16) + op(code::PEEKBYTE)); }},
        {"one before", [&](Script& s, uint32_t p) { s.stmt(at(s, p, -1) + s.I(1) + op(code::POKEBYTE)); }},
        {"an address of the process", [&](Script& s, uint32_t) { s.stmt(s.I(0x08048000) + op(code::PEEKBYTE)); }},
        {"a released block",
         [&](Script& s, uint32_t p) {
             s.stmt(s.V(p) + op(code::FREE));
             s.stmt(s.V(p) + s.I(7) + op(code::POKEWORD));
         }},
        {"free inside a block", [&](Script& s, uint32_t p) { s.stmt(at(s, p, 1) + op(code::FREE)); }},
        {"free twice",
         [&](Script& s, uint32_t p) {
             s.stmt(s.V(p) + op(code::FREE));
             s.stmt(s.V(p) + op(code::FREE));
         }},
    };
    for (const Case& c : cases) {
        Script s;
        const uint32_t p = s.integer("p");
        s.let(p, s.I(16) + op(code::ALLOCATE));
        c.body(s, p);
        auto run = runScript(s.bytes());
        EXPECT_EQ(run->error.rfind("Invalid address ", 0), 0u) << c.name << ": " << run->error;
    }
}

// ---- time ----

TEST_F(KeslBuiltins, SleepAndTimeoutArithmeticHoldsInsteadOfWrapping)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto I = [](int32_t i) { return kesl::KeslValue{i, 0.0, 'I'}; };
    auto D = [](double d) { return kesl::KeslValue{0, d, 'D'}; };
    struct Case {
        kesl::KeslValue seconds;
        uint32_t sleepUs;
        uint32_t timeoutMs;
    };
    const uint32_t forever = 0xFFFFFFFF;
    const std::vector<Case> cases = {
        {I(0), 0, forever},
        {I(2), 2000000, 2000},
        {I(-3), 3000000, forever},
        {I(4294), 4294000000u, 4294000},
        {I(4295), forever, 4295000},  // 4295 x 10^6 wraps to 32704 in 32 bits
        {I(std::numeric_limits<int32_t>::min()), forever, forever},
        {I(5000000), forever, forever - 1},
        {D(0.25), 250000, 250},
        {D(0.0015), 1000, 1},
        {D(1.9999), 1999000, 1999},
        {D(-0.25), 250000, forever},
        {D(1e10), forever, forever - 1},
        {D(inf), forever, forever - 1},
        {D(nan), 0, forever},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(1, c.seconds.letter) + std::to_string(c.seconds.letter == 'D' ? c.seconds.d : c.seconds.i);
        EXPECT_EQ(kesl::sleepMicroseconds(c.seconds), c.sleepUs) << what;
        EXPECT_EQ(kesl::timeoutMilliseconds(c.seconds), c.timeoutMs) << what;
    }
}

TEST_F(KeslBuiltins, LocalTimeAndBack)
{
    const char* oldTz = getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();

    Script s;
    const uint32_t f = s.integer("f", 9), hour = s.number("hour"), back = s.integer("back"), one = s.integer("one"),
                   late = s.integer("late"), now = s.integer("now");
    Words refs;
    for (int k = 0; k < 9; ++k)
        refs = refs + (k == 2 ? ref(hour) : s.V(f) + s.I(k) + op(code::INDEX) + op(code::ADDRESSOF));
    s.let(one, s.I(1700000000) + refs + op(code::LOCALTIME));
    Words fields;
    for (int k = 0; k < 9; ++k)
        fields = fields + (k == 2 ? s.V(hour) : s.V(f) + s.I(k) + op(code::INDEX));
    s.let(back, fields + op(code::MKTIME));
    // The year 2100 is beyond a signed 32-bit count of seconds.
    s.let(late, s.I(0) + s.I(0) + s.I(0) + s.I(1) + s.I(0) + s.I(200) + s.I(0) + s.I(0) + s.I(0) + op(code::MKTIME));
    s.let(now, op(code::TIME));
    const time_t before = time(nullptr);
    auto run = runScript(s.bytes());
    const time_t after = time(nullptr);

    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    ASSERT_FALSE(run->ended) << run->error;
    // 2023-11-14 22:13:20, a Tuesday, day 317 of the year.
    const std::vector<int32_t> want = {20, 13, 0, 14, 10, 123, 2, 317, 0};
    for (uint32_t k = 0; k < 9; ++k) {
        if (k != 2) {
            EXPECT_EQ(run->variable(f, k).i, want[k]) << k;
        }
    }
    EXPECT_EQ(run->variable(hour).d, 22.0);  // stored as a variable stores it
    EXPECT_EQ(run->variable(one).i, 1);
    EXPECT_EQ(run->variable(back).i, 1700000000);
    EXPECT_EQ(run->variable(late).i, -1);
    EXPECT_GE(run->variable(now).i, static_cast<int32_t>(before));
    EXPECT_LE(run->variable(now).i, static_cast<int32_t>(after));
}

TEST_F(KeslBuiltins, GetcharReadsTheProcesssStandardInput)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int saved = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    close(fds[1]);
    Script s;
    const uint32_t c = s.integer("c", 2);
    for (int k = 0; k < 2; ++k)
        s.stmt(s.V(c) + s.I(k) + op(code::INDEX) + op(code::GETCHAR) + op(code::ASSIGN));
    auto run = runScript(s.bytes());
    dup2(saved, STDIN_FILENO);
    close(saved);
    ASSERT_FALSE(run->ended) << run->error;
    EXPECT_EQ(run->variable(c, 0).i, 'x');
    EXPECT_EQ(run->variable(c, 1).i, -1);  // end of input
}

// ---- function handles ----

TEST_F(KeslBuiltins, FunctionHandles)
{
    struct Case {
        const char* name;  // the name GETFUNC looks up, "" for none
        int32_t handle;    // for CALLFUNC when name is ""
        std::string error;
        int32_t result;
    };
    const std::vector<Case> cases = {
        {"seven", 0, "", 7},
        {"nothing", 0, "", -1},  // GETFUNC gives -1, CALLFUNC (-1) gives -1
        {"withParameter", 0, "getfunc () can only be used with functions taking no parameters - withParameter", 0},
        {"giveDouble", 0, "getfunc () can only be used with functions returning int - giveDouble", 0},
        {"", 99, "Invalid function handle 99", 0},
        {"", -2, "Invalid function handle -2", 0},
    };
    for (const Case& c : cases) {
        Script s;
        const uint32_t name = s.text("name", c.name), r = s.integer("r"), p = s.integer("p");
        const uint32_t seven = s.im.function("seven", 'I');
        const uint32_t withParameter = s.im.function("withParameter", 'I', {p});
        const uint32_t giveDouble = s.im.function("giveDouble", 'D');
        s.let(r, (*c.name ? ref(name) + op(code::GETFUNC) : s.I(c.handle)) + op(code::CALLFUNC));
        s.im.ret();
        for (uint32_t f : {seven, withParameter, giveDouble}) {
            s.im.begin(f);
            s.im.ret({testsupport::K(s.im.intConst(7))});
        }
        auto run = runScript(s.im.bytes());
        EXPECT_EQ(run->error, c.error) << c.name;
        EXPECT_EQ(run->variable(r).i, c.result) << c.name;
    }
}

// ---- handles ----

TEST_F(KeslBuiltins, GarbageHandlesEndTheScript)
{
    make<IntVal>("KB:I", "", std::vector<int>{1});
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::function<void(Script&)> body;
        std::string error;
    };
    const std::string path = dir.file("f");
    const std::vector<Case> cases = {
        {"a number", [](Script& s) { s.stmt(s.I(12345) + op(code::DBGETTYPE)); }, "Invalid handle 00003039"},
        {"a tag row never given", [](Script& s) { s.stmt(s.I(0x54000063) + op(code::DBGETSIZE)); },
         "Invalid handle 54000063"},
        {"a tag handle given to a mutex built-in",
         [](Script& s) {
             const uint32_t name = s.text("name", "KB:I");
             s.stmt(ref(name) + op(code::DBFIND) + op(code::MUTEX_PUT));
         },
         "Invalid handle 54000001"},
        {"a queue handle never given",
         [](Script& s) {
             const uint32_t b = s.text("b", "x");
             s.stmt(s.I(0x51000001) + ref(b) + s.I(1) + s.I(0) + op(code::MSGQ_WRITE));
         },
         "Invalid handle 51000001"},
        {"a file never opened",
         [](Script& s) {
             const uint32_t t = s.text("t", "x");
             s.stmt(s.I(0x46000001) + ref(t) + op(code::FPRINTF));
         },
         "Invalid handle 46000001"},
        {"a file closed before",
         [&path](Script& s) {
             const uint32_t p = s.text("p", path), w = s.text("w", "w"), h = s.integer("h");
             s.let(h, ref(p) + ref(w) + op(code::FOPEN));
             s.stmt(s.V(h) + op(code::FCLOSE));
             s.stmt(s.V(h) + op(code::FCLOSE));
         },
         "Invalid handle 46000001"},
        {"a mutex handle given to a tag built-in",
         [](Script& s) {
             const uint32_t name = s.text("name", "KB:M");
             s.stmt(ref(name) + s.I(0) + op(code::MUTEX_CREATE) + op(code::DBGETTYPE));
         },
         "Invalid handle 4d000001"},
    };
    for (const Case& c : cases) {
        Script s;
        c.body(s);
        auto run = runScript(s.bytes());
        EXPECT_EQ(run->error, c.error) << c.name;
    }
}

TEST_F(KeslBuiltins, HandleZeroIsNone)
{
    Script s;
    const uint32_t x = s.integer("x"), len = s.integer("len"), t = s.text("t", "x", 4), r = s.integer("r", 11);
    s.let(x, s.I(5));
    s.let(len, s.I(5));
    std::vector<Words> calls = {
        s.I(0) + op(code::DBGETTYPE),
        s.I(0) + op(code::DBGETSIZE),
        s.I(0) + s.I(0) + ref(x) + op(code::DBGETVALUE),
        s.I(0) + s.I(0) + ref(x) + op(code::DBPUTVALUE),
        s.I(0) + s.I(0) + s.I(8) + s.I(1) + s.I(2) + s.I(3) + op(code::DBWATCH),
        s.I(0) + s.I(1) + op(code::MUTEX_GET),
        s.I(0) + op(code::MUTEX_PUT),
        s.I(0) + ref(t) + ref(len) + s.I(0) + op(code::MSGQ_READ),
        s.I(0) + ref(t) + s.I(1) + s.I(0) + op(code::MSGQ_WRITE),
        s.I(0) + op(code::FCLOSE),
        s.I(0) + ref(t) + op(code::FPRINTF),
    };
    for (uint32_t k = 0; k < calls.size(); ++k)
        s.stmt(s.V(r) + s.I(static_cast<int32_t>(k)) + op(code::INDEX) + calls[k] + op(code::ASSIGN));
    auto run = runScript(s.bytes());
    ASSERT_FALSE(run->ended) << run->error;
    const std::vector<int32_t> want = {0, 0, 0, 0, 1, 0, 0, 33, 33, -1, static_cast<int32_t>(t << 16)};
    for (uint32_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(run->variable(r, k).i, want[k]) << k;
    EXPECT_EQ(run->variable(x).i, 5);
    EXPECT_EQ(run->variable(len).i, 5);  // no queue: the length is not touched
}

TEST_F(KeslBuiltins, HandleRowsComeRoundWithoutLosingWhatTheyHold)
{
    // A script that keeps one file open and opens and closes another one brings the
    // row counter round to the row still in use: the new file must land whole in
    // the next free row. A table of three rows comes round at once.
    kesl::HandleTable<std::unique_ptr<int>> files(kesl::H_FILE, 3);
    const uint32_t kept = files.add(std::make_unique<int>(1));
    for (int k = 2; k <= 3; ++k)
        files.remove(files.add(std::make_unique<int>(k)));
    const uint32_t later = files.add(std::make_unique<int>(4));  // row 1 is taken: row 2
    ASSERT_NE(later, 0u);
    EXPECT_NE(later, kept);
    ASSERT_NE(files.find(later), nullptr);
    ASSERT_NE(*files.find(later), nullptr) << "the value was dropped on the taken row";
    EXPECT_EQ(**files.find(later), 4);
    EXPECT_EQ(**files.find(kept), 1);

    files.add(std::make_unique<int>(5));  // row 3; now every row is taken
    EXPECT_EQ(files.add(std::make_unique<int>(6)), 0u);
}

// ---- tags ----

TEST_F(KeslBuiltins, TagValuesInTheirNativeForms)
{
    auto* ti = make<IntVal>("KB:I", "", std::vector<int>{7, 8});
    auto* tn = make<NumVal>("KB:N", "", std::vector<double>{1.5});
    auto* ts = make<StrVal>("KB:S", "", std::string("abcdef"));

    Script s;
    const uint32_t hi = s.integer("hi"), hi2 = s.integer("hi2"), hn = s.integer("hn"), hs = s.integer("hs"),
                   none = s.integer("none");
    const uint32_t info = s.integer("info", 6), i = s.integer("i"), i2 = s.integer("i2"), d = s.number("d");
    const uint32_t s10 = s.text("s10", "", 10), s4 = s.text("s4", "", 4);
    const uint32_t c42 = s.integer("c42"), c9 = s.integer("c9"), dv = s.number("dv");
    const uint32_t longText = s.text("long", "0123456789");
    auto find = [&](uint32_t handle, const char* name) {
        const uint32_t n = s.text(std::string("n_") + name, name);
        s.let(handle, ref(n) + op(code::DBFIND));
    };
    find(hi, "KB:I.1");  // the element suffix is no part of the name
    find(hi2, "KB:I");
    find(hn, "KB:N");
    find(hs, "KB:S");
    find(none, "KB:X");
    uint32_t k = 0;
    for (uint32_t h : {hi, hn, hs})
        for (uint32_t c : {code::DBGETTYPE, code::DBGETSIZE})
            s.stmt(s.V(info) + s.I(static_cast<int32_t>(k++)) + op(code::INDEX) + s.V(h) + op(c) + op(code::ASSIGN));
    s.stmt(s.V(hi) + s.I(1) + ref(i) + op(code::DBGETVALUE));
    s.stmt(s.V(hi) + s.I(0) + ref(i2) + op(code::DBSGETVALUE));
    s.stmt(s.V(hn) + s.I(0) + ref(d) + op(code::DBGETVALUE));
    s.stmt(s.V(hs) + s.I(0) + ref(s10) + op(code::DBGETVALUE));
    s.stmt(s.V(hs) + s.I(0) + ref(s4) + op(code::DBGETVALUE));  // cut to the room there is
    s.let(c42, s.I(42));
    s.let(c9, s.I(9));
    s.let(dv, s.D(-2.25));
    s.stmt(s.V(hi) + s.I(0) + ref(c42) + op(code::DBPUTVALUE));
    s.stmt(s.V(hi) + s.I(0) + ref(c42) + op(code::DBPUTVALUE));   // unchanged: not counted
    s.stmt(s.V(hi) + s.I(1) + ref(c9) + op(code::DBSPUTVALUE));   // quiet: not counted
    s.stmt(s.V(hn) + s.I(0) + ref(dv) + op(code::DBPUTVALUE));
    s.stmt(s.V(hs) + s.I(0) + ref(longText) + op(code::DBPUTVALUE));  // cut to the tag's size
    auto run = runScript(s.bytes());
    ASSERT_FALSE(run->ended) << run->error;

    EXPECT_NE(run->variable(hi).i, 0);
    EXPECT_EQ(run->variable(hi).i, run->variable(hi2).i);
    EXPECT_EQ(run->variable(none).i, 0);
    const std::vector<int32_t> want = {1, 4, 2, 8, 3, 6};
    for (uint32_t e = 0; e < want.size(); ++e)
        EXPECT_EQ(run->variable(info, e).i, want[e]) << e;
    EXPECT_EQ(run->variable(i).i, 8);
    EXPECT_EQ(run->variable(i2).i, 7);
    EXPECT_EQ(run->variable(d).d, 1.5);
    EXPECT_EQ(run->text(s10), "abcdef");
    EXPECT_EQ(run->text(s4), "abc");

    int value;
    ti->readValue(value, 0, true);
    EXPECT_EQ(value, 42);
    ti->readValue(value, 1, true);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(ti->getReadCounter(), 2u);
    EXPECT_EQ(ti->getWriteCounter(), 1u);
    double number;
    tn->readValue(number, 0, true);
    EXPECT_EQ(number, -2.25);
    std::string text;
    ts->readValue(text, 0, true);
    EXPECT_EQ(text, "012345");
    EXPECT_EQ(ts->getReadCounter(), 2u);
}

TEST_F(KeslBuiltins, BinaryTagValuesNeedTheirRoom)
{
    auto* ti = make<IntVal>("KB:I", "", std::vector<int>{7});
    make<NumVal>("KB:N", "", std::vector<double>{1.5});
    struct Case {
        const char* tag;
        uint32_t code;
        uint32_t room;
    };
    for (const Case c : {Case{"KB:I", code::DBGETVALUE, 3}, Case{"KB:N", code::DBGETVALUE, 7},
                         Case{"KB:I", code::DBPUTVALUE, 2}, Case{"KB:N", code::DBSPUTVALUE, 4}}) {
        Script s;
        const uint32_t name = s.text("name", c.tag), small = s.im.variable("small", testsupport::KeslImage::BYTE, 1, 8);
        // The reference points room bytes before the end of small.
        s.stmt(ref(name) + op(code::DBFIND) + s.I(0) + s.V(small) + s.I(static_cast<int32_t>(8 - c.room)) +
               op(code::INDEX) + op(code::ADDRESSOF) + op(c.code));
        auto run = runScript(s.bytes());
        EXPECT_EQ(run->error, "Reference runs past the end of its variable small") << c.tag << " " << c.code;
    }
    EXPECT_EQ(ti->getReadCounter(), 0u);  // refused before the tag is read
}

// ---- queues ----

TEST_F(KeslBuiltins, QueueMessagesAndAFullQueue)
{
    Queue queue("KB:Q", "kesl test queue", 2, sizeof(Msg));
    Script s;
    const uint32_t qname = s.text("qname", "KB:Q"), other = s.text("other", "KB:none"), q = s.integer("q");
    const uint32_t missing = s.integer("missing"), r = s.integer("r", 3), m = s.text("m", "hello world");
    s.let(q, ref(qname) + op(code::MSGQ_FIND));
    s.let(missing, ref(other) + op(code::MSGQ_FIND));
    // Bytes from the message's offset 6 on: "world", then "w".
    auto send = [&](int k, int32_t length) {
        s.stmt(s.V(r) + s.I(k) + op(code::INDEX) + s.V(q) + s.V(m) + s.I(6) + op(code::INDEX) + op(code::ADDRESSOF) +
               s.I(length) + s.I(0) + op(code::MSGQ_WRITE) + op(code::ASSIGN));
    };
    send(0, 5);
    send(1, 1);
    send(2, 3);  // the queue holds two: dropped, and the script is told
    auto run = runScript(s.bytes());
    ASSERT_FALSE(run->ended) << run->error;
    EXPECT_NE(run->variable(q).i, 0);
    EXPECT_EQ(run->variable(missing).i, 0);
    EXPECT_EQ(run->variable(r, 0).i, 0);
    EXPECT_EQ(run->variable(r, 1).i, 0);
    EXPECT_EQ(run->variable(r, 2).i, 10);
    Msg msg;
    for (const std::string want : {"world", "w"}) {
        ASSERT_EQ(queue.rx(&msg, 0), 0);
        EXPECT_EQ(msg.getType(), Msg::MSG_BUFFER);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(msg.getBufPtr()), msg.getBufLen()), want);
    }
    EXPECT_EQ(queue.rx(&msg, 0), 10);

    // A length that runs past the buffer's variable sends nothing.
    Script past;
    const uint32_t pq = past.text("qname", "KB:Q"), pm = past.text("m", "abc");
    past.stmt(ref(pq) + op(code::MSGQ_FIND) + ref(pm) + past.I(5) + past.I(0) + op(code::MSGQ_WRITE));
    auto pastRun = runScript(past.bytes());
    EXPECT_EQ(pastRun->error, "Reference runs past the end of its variable m");
    EXPECT_EQ(queue.rx(&msg, 0), 10);
}

TEST_F(KeslBuiltins, QueueReadIsBoundedByTheBuffer)
{
    Queue queue("KB:Q", "kesl test queue", 4, sizeof(Msg));
    Msg big(Msg::MSG_BUFFER);
    const std::string text(1020, 'z');
    big.putBuf(text.data(), 1020);
    queue.tx(&big);
    Msg none;  // not a buffer message: taken and dropped
    queue.tx(&none);

    Script s;
    const uint32_t qname = s.text("qname", "KB:Q"), q = s.integer("q"), len = s.integer("len", 3);
    const uint32_t buf = s.im.variable("buf", testsupport::KeslImage::BYTE, 1, 16), r = s.integer("r", 3);
    s.let(q, ref(qname) + op(code::MSGQ_FIND));
    for (int k = 0; k < 3; ++k) {
        s.stmt(s.V(len) + s.I(k) + op(code::INDEX) + s.I(99) + op(code::ASSIGN));
        // Into buf from byte 10 on: 6 bytes of room.
        s.stmt(s.V(r) + s.I(k) + op(code::INDEX) + s.V(q) + s.V(buf) + s.I(10) + op(code::INDEX) + op(code::ADDRESSOF) +
               s.V(len) + s.I(k) + op(code::INDEX) + op(code::ADDRESSOF) + s.I(0) + op(code::MSGQ_READ) +
               op(code::ASSIGN));
    }
    auto run = runScript(s.bytes());
    ASSERT_FALSE(run->ended) << run->error;
    EXPECT_EQ(run->variable(r, 0).i, 0);
    EXPECT_EQ(run->variable(len, 0).i, 6);
    EXPECT_EQ(run->variable(r, 1).i, 0);
    EXPECT_EQ(run->variable(len, 1).i, 0);
    EXPECT_EQ(run->variable(r, 2).i, 10);  // empty
    EXPECT_EQ(run->variable(len, 2).i, 0);
    const auto& storage = run->g.script.variables[buf].storage;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(storage.get()) + 10, 6), "zzzzzz");
}

// ---- files and devices ----

TEST_F(KeslBuiltins, Files)
{
    testsupport::TempDir dir;
    Script s;
    const uint32_t path = s.text("path", dir.file("out.txt")), missing = s.text("missing", dir.file("no/such"));
    const uint32_t w = s.text("w", "w"), a = s.text("a", "ab+"), rd = s.text("rd", "r"), bad = s.text("bad", "rw"),
                   ccs = s.text("ccs", "r,ccs=UTF-8");
    const uint32_t t1 = s.text("t1", "50%% of %d%s\n"), t2 = s.text("t2", "end");
    const uint32_t h = s.integer("h"), r = s.integer("r", 8);
    auto result = [&](int k, const Words& w2) { s.stmt(s.V(r) + s.I(k) + op(code::INDEX) + w2 + op(code::ASSIGN)); };
    s.let(h, ref(path) + ref(w) + op(code::FOPEN));
    result(0, s.V(h) + ref(t1) + op(code::FPRINTF));
    result(1, s.V(h) + op(code::FCLOSE));
    result(2, ref(missing) + ref(rd) + op(code::FOPEN));
    result(3, ref(path) + ref(bad) + op(code::FOPEN));
    result(4, ref(path) + ref(ccs) + op(code::FOPEN));
    s.let(h, ref(path) + ref(a) + op(code::FOPEN));
    s.stmt(s.V(h) + ref(t2) + op(code::FPRINTF));  // left open: the end of the script closes it
    auto run = runScript(s.bytes());
    ASSERT_FALSE(run->ended) << run->error;
    EXPECT_EQ(run->variable(r, 0).i, static_cast<int32_t>(t1 << 16));
    EXPECT_EQ(run->variable(r, 1).i, 0);
    EXPECT_EQ(run->variable(r, 2).i, 0);
    EXPECT_EQ(run->variable(r, 3).i, 0);
    EXPECT_EQ(run->variable(r, 4).i, 0);
    EXPECT_NE(run->variable(h).i, 0);
    EXPECT_EQ(dir.read("out.txt"), "50% of %d%s\n");  // the open file is not flushed yet
    run.reset();
    EXPECT_EQ(dir.read("out.txt"), "50% of %d%s\nend");
}

TEST_F(KeslBuiltins, DevicesOnlyThoseTheScriptOpened)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    testsupport::TempDir dir;

    Script s;
    const uint32_t tty = s.text("tty", slave), missing = s.text("missing", dir.file("nodev"));
    const uint32_t fd = s.integer("fd"), fd2 = s.integer("fd2"), r = s.integer("r", 8);
    auto result = [&](int k, const Words& w) { s.stmt(s.V(r) + s.I(k) + op(code::INDEX) + w + op(code::ASSIGN)); };
    s.let(fd, ref(tty) + op(code::PATH_OPEN));
    result(0, s.V(fd) + op(code::PATH_FLUSHIN));
    result(1, s.V(fd) + op(code::PATH_FLUSHOUT));
    result(2, s.V(fd) + op(code::PATH_CLOSE));
    result(3, s.V(fd) + op(code::PATH_CLOSE));
    result(4, s.I(0) + op(code::PATH_CLOSE));  // the process's standard input is not the script's
    result(5, s.I(1) + op(code::PATH_FLUSHOUT));
    result(6, ref(missing) + op(code::PATH_OPEN));
    s.let(fd2, ref(tty) + op(code::PATH_OPEN));  // left open: the end of the script closes it
    testing::internal::CaptureStdout();
    auto run = runScript(s.bytes());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(run->ended) << run->error;
    const int32_t opened = run->variable(fd).i;
    EXPECT_GT(opened, 2);
    const std::vector<int32_t> want = {0, 0, 0, -1, -1, -1, -1};
    for (uint32_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(run->variable(r, k).i, want[k]) << k;
    EXPECT_EQ(out, "Cannot close " + std::to_string(opened) + " : Error 9\nCannot close 0 : Error 9\nCannot open " +
                       dir.file("nodev") + " : Error 2\n");
    EXPECT_NE(fcntl(0, F_GETFD), -1);
    const int left = run->variable(fd2).i;
    EXPECT_NE(fcntl(left, F_GETFD), -1);
    run.reset();
    EXPECT_EQ(fcntl(left, F_GETFD), -1);
    close(master);
}

TEST_F(KeslBuiltins, DeviceCodesWithoutWorkTakeTheirOperands)
{
    struct Case {
        uint32_t code;
        int operands;
    };
    for (const Case c : {Case{219, 2}, Case{code::PATH_WRITE, 4}, Case{code::PATH_READ, 4}, Case{222, 2},
                         Case{223, 2}, Case{224, 2}, Case{225, 2}, Case{226, 1}, Case{227, 1}}) {
        testsupport::KeslImage im;
        im.function("main", 'I');
        std::vector<uint32_t> words{testsupport::K(im.intConst(55))};  // below the operands
        for (int k = 0; k < c.operands; ++k)
            words.push_back(testsupport::K(im.intConst(k)));
        words.push_back(testsupport::OP(c.code));
        words.push_back(testsupport::OP(code::PLUS));
        im.word(0x4003);
        im.word(im.expression(words));
        auto run = runScript(im.bytes());
        ASSERT_FALSE(run->ended) << c.code << ": " << run->error;
        EXPECT_EQ(run->top().i, 56) << c.code;
    }
}

}  // namespace
