// The script interpreter against Lua 5.4 (Debian's lua5.4) on six programs:
// integer arithmetic in a loop, floating-point arithmetic in a loop, a recursive
// function (Fibonacci), a function that recurses 200 deep, array indexing in
// nested loops, and string building and comparing.
//
// Each kesl program is a compiled script written with the test support's image
// writer and run by the kesl app in a process of its own (this program started
// again with --run). Each program is also written twice for lua5.4, as a Lua user
// writes it: once with its variables global, as every kesl variable is, and once
// with them local, the harder peer. Lua's loop counters are the numeric for's own
// (always local), and its recursive function keeps its argument as a parameter,
// while the kesl function, whose variables are all global, keeps what it needs
// across its inner calls in an array. All three print the program's result, which
// must agree.
//
// Each side runs in its own process on the same CPUs: first every CPU this program
// may use, then one pinned CPU (as taskset -c does), as on the gateway. The three
// sides take turns, every run is repeated and the median kept. Printed per
// program: CPU time (user + system, from the kernel's account of the process) per
// operation of each side, and the ratios kesl / Lua of CPU time and of wall time
// (below 1: kesl is faster).
//
//   kesl_bench [scale, default 1] [--repeat n] [--qemu armhf-kesl_bench] [--write dir]
//
// --write only writes the programs into dir (each kesl script, and NAME.global.lua
// and NAME.local.lua), for a profiler: kesl_bench --run dir/ NAME runs one.
//
// With --qemu, the kesl side of each program also runs as the armhf build of this
// program under qemu-arm (-L /) and its times are printed beside the native ones:
// for a look at the 32-bit build, not as the board's figures. There is no armhf
// lua5.4 here to run beside it.

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppKesl.h"
#include "ClassDbase.h"
#include "ClassMutex.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "KeslImage.h"

namespace {

using testsupport::FN;
using testsupport::K;
using testsupport::KeslImage;
using testsupport::OP;
using testsupport::V;
namespace op = testsupport::op;

struct Program {
    std::string name;
    const char* unit;  // what one operation is
    long operations;
    KeslImage image;
    std::string luaGlobal;
    std::string luaLocal;
};

std::string file(const Program& p)
{
    std::string f = p.name;
    std::replace(f.begin(), f.end(), ' ', '_');
    return f;
}

// The words that push a reference to a variable.
std::vector<uint32_t> ref(uint32_t variable)
{
    return {V(variable), OP(op::ADDRESSOF)};
}

std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// s = (s + i * 7) % 1000003 for i from 0 to n - 1.
Program integerLoop(long n)
{
    Program p{"integer loop", "iteration", n, {}, {}, {}};
    KeslImage& im = p.image;
    uint32_t i = im.variable("i", KeslImage::INT);
    uint32_t s = im.variable("s", KeslImage::INT);
    uint32_t fmt = im.text("fmt", "%d\n");
    im.function("main", 'I');
    auto top = im.label(), done = im.label();
    im.place(top);
    im.ifZero({V(i), K(im.intConst(static_cast<int32_t>(n))), OP(op::LT)}, done);
    im.stmt({V(s), V(s), V(i), K(im.intConst(7)), OP(op::MULTIPLY), OP(op::PLUS), K(im.intConst(1000003)),
             OP(op::MODULO), OP(op::ASSIGN)});
    im.stmt({V(i), OP(op::PLUSPLUS)});
    im.jump(top);
    im.place(done);
    im.stmt({V(fmt), OP(op::ADDRESSOF), V(s), OP(op::PRINTF)});
    im.ret();
    const std::string body = "for i = 0, " + std::to_string(n - 1) +
                             " do\n  s = (s + i * 7) % 1000003\nend\n"
                             "io.write(string.format(\"%d\\n\", s))\n";
    p.luaGlobal = "s = 0\n" + body;
    p.luaLocal = "local s = 0\n" + body;
    return p;
}

// x = x * 0.999 + 0.5; y = y + x / 1000.0, n times.
Program floatLoop(long n)
{
    Program p{"float loop", "iteration", n, {}, {}, {}};
    KeslImage& im = p.image;
    uint32_t i = im.variable("i", KeslImage::INT);
    uint32_t x = im.variable("x", KeslImage::DOUBLE);
    uint32_t y = im.variable("y", KeslImage::DOUBLE);
    uint32_t fmt = im.text("fmt", "%.3f\n");
    im.function("main", 'I');
    auto top = im.label(), done = im.label();
    im.place(top);
    im.ifZero({V(i), K(im.intConst(static_cast<int32_t>(n))), OP(op::LT)}, done);
    im.stmt({V(x), V(x), K(im.doubleConst(0.999)), OP(op::MULTIPLY), K(im.doubleConst(0.5)), OP(op::PLUS),
             OP(op::ASSIGN)});
    im.stmt({V(y), V(x), K(im.doubleConst(1000.0)), OP(op::DIVIDE), OP(op::PLUSEQUALS)});
    im.stmt({V(i), OP(op::PLUSPLUS)});
    im.jump(top);
    im.place(done);
    im.stmt({V(fmt), OP(op::ADDRESSOF), V(y), OP(op::PRINTF)});
    im.ret();
    const std::string body = "for i = 1, " + std::to_string(n) +
                             " do\n  x = x * 0.999 + 0.5\n  y = y + x / 1000.0\nend\n"
                             "io.write(string.format(\"%.3f\\n\", y))\n";
    p.luaGlobal = "x = 0.0\ny = 0.0\n" + body;
    p.luaLocal = "local x = 0.0\nlocal y = 0.0\n" + body;
    return p;
}

// fib(n) with the calls counted: 2 fib(n + 1) - 1 of them.
Program recursiveFunction(int n)
{
    long a = 0, b = 1;
    for (int k = 0; k <= n; ++k) {
        long c = a + b;
        a = b;
        b = c;
    }
    Program p{"recursive calls", "call", 2 * a - 1, {}, {}, {}};
    KeslImage& im = p.image;
    uint32_t arg = im.variable("n", KeslImage::INT);
    uint32_t sp = im.variable("sp", KeslImage::INT);
    uint32_t saved = im.variable("saved", KeslImage::INT, 1, 64);
    uint32_t fmt = im.text("fmt", "%d\n");
    uint32_t main = im.function("main", 'I');
    uint32_t fib = im.function("fib", 'I', {arg});
    uint32_t one = im.intConst(1), two = im.intConst(2);
    im.begin(main);
    im.stmt({V(fmt), OP(op::ADDRESSOF), K(im.intConst(n)), FN(fib), OP(op::PRINTF)});
    im.ret();
    // if (n < 2) return n; saved[sp++] = n; return fib(n - 1) + fib(saved[sp -= 1] - 2);
    // (the inner call overwrites n, so n is saved before it and read back after it)
    im.begin(fib);
    auto recurse = im.label();
    im.ifZero({V(arg), K(two), OP(op::LT)}, recurse);
    im.ret({V(arg)});
    im.place(recurse);
    im.stmt({V(saved), V(sp), OP(op::PLUSPLUS), OP(op::INDEX), V(arg), OP(op::ASSIGN)});
    im.ret({V(arg), K(one), OP(op::MINUS), FN(fib), V(saved), V(sp), K(one), OP(op::MINUSEQUALS), OP(op::INDEX), K(two),
            OP(op::MINUS), FN(fib), OP(op::PLUS)});
    const std::string body = "function fib(n)\n"
                             "  if n < 2 then return n end\n"
                             "  return fib(n - 1) + fib(n - 2)\n"
                             "end\n"
                             "io.write(string.format(\"%d\\n\", fib(" + std::to_string(n) + ")))\n";
    p.luaGlobal = body;
    p.luaLocal = "local " + body;
    return p;
}

// rounds times down(depth), each call one level deeper until the last returns 0:
// down(n) { if (n == 0) return 0; return down(n - 1) + 1; }, summed. Every call runs
// under depth others, as in a script with deep call chains.
Program deepRecursion(int depth, long rounds)
{
    Program p{"deep recursion", "call", rounds * (depth + 1), {}, {}, {}};
    KeslImage& im = p.image;
    uint32_t arg = im.variable("n", KeslImage::INT);
    uint32_t k = im.variable("k", KeslImage::INT);
    uint32_t total = im.variable("total", KeslImage::INT);
    uint32_t fmt = im.text("fmt", "%d\n");
    uint32_t main = im.function("main", 'I');
    uint32_t down = im.function("down", 'I', {arg});
    uint32_t one = im.intConst(1);
    im.begin(main);
    auto top = im.label(), done = im.label();
    im.place(top);
    im.ifZero({V(k), K(im.intConst(static_cast<int32_t>(rounds))), OP(op::LT)}, done);
    im.stmt({V(total), K(im.intConst(depth)), FN(down), OP(op::PLUSEQUALS)});
    im.stmt({V(k), OP(op::PLUSPLUS)});
    im.jump(top);
    im.place(done);
    im.stmt({V(fmt), OP(op::ADDRESSOF), V(total), OP(op::PRINTF)});
    im.ret();
    im.begin(down);
    auto bottom = im.label();
    im.ifZero({V(arg)}, bottom);
    im.ret({V(arg), K(one), OP(op::MINUS), FN(down), K(one), OP(op::PLUS)});
    im.place(bottom);
    im.ret({K(im.intConst(0))});
    const std::string body = "function down(n)\n"
                             "  if n == 0 then return 0 end\n"
                             "  return down(n - 1) + 1\n"
                             "end\n";
    const std::string loop = "for k = 1, " + std::to_string(rounds) + " do\n  total = total + down(" +
                             std::to_string(depth) + ")\nend\nio.write(string.format(\"%d\\n\", total))\n";
    p.luaGlobal = body + "total = 0\n" + loop;
    p.luaLocal = "local " + body + "local total = 0\n" + loop;
    return p;
}

// passes times over a 64 x 64 integer matrix: m[r][c] = (m[r][c] + r * c + pass) % 1000.
Program arrayIndexing(long passes)
{
    Program p{"array indexing", "element", passes * 64 * 64, {}, {}, {}};
    KeslImage& im = p.image;
    uint32_t m = im.variable("m", KeslImage::INT, 64, 64);
    uint32_t pass = im.variable("pass", KeslImage::INT);
    uint32_t r = im.variable("r", KeslImage::INT);
    uint32_t c = im.variable("c", KeslImage::INT);
    uint32_t fmt = im.text("fmt", "%d ");
    uint32_t fmtEnd = im.text("fmtEnd", "%d\n");
    uint32_t zero = im.intConst(0), size = im.intConst(64);
    im.function("main", 'I');
    auto passTop = im.label(), rowTop = im.label(), columnTop = im.label();
    auto rowsDone = im.label(), columnsDone = im.label(), done = im.label();
    // m[row][column]: the row's first element, then the column within it.
    auto element = [&](uint32_t row, uint32_t column) {
        return std::vector<uint32_t>{V(m), row, OP(op::ROWINDEX), column, OP(op::INDEX)};
    };
    im.place(passTop);
    im.ifZero({V(pass), K(im.intConst(static_cast<int32_t>(passes))), OP(op::LT)}, done);
    im.stmt({V(r), K(zero), OP(op::ASSIGN)});
    im.place(rowTop);
    im.ifZero({V(r), K(size), OP(op::LT)}, rowsDone);
    im.stmt({V(c), K(zero), OP(op::ASSIGN)});
    im.place(columnTop);
    im.ifZero({V(c), K(size), OP(op::LT)}, columnsDone);
    im.stmtExpr(im.expression(element(V(r), V(c)) + element(V(r), V(c)) +
                              std::vector<uint32_t>{V(r), V(c), OP(op::MULTIPLY), OP(op::PLUS), V(pass), OP(op::PLUS),
                                                    K(im.intConst(1000)), OP(op::MODULO), OP(op::ASSIGN)}));
    im.stmt({V(c), OP(op::PLUSPLUS)});
    im.jump(columnTop);
    im.place(columnsDone);
    im.stmt({V(r), OP(op::PLUSPLUS)});
    im.jump(rowTop);
    im.place(rowsDone);
    im.stmt({V(pass), OP(op::PLUSPLUS)});
    im.jump(passTop);
    im.place(done);
    im.stmtExpr(im.expression(ref(fmt) + element(K(im.intConst(63)), K(im.intConst(63))) +
                              std::vector<uint32_t>{OP(op::PRINTF)}));
    im.stmtExpr(im.expression(ref(fmtEnd) + element(K(im.intConst(10)), K(im.intConst(20))) +
                              std::vector<uint32_t>{OP(op::PRINTF)}));
    im.ret();
    const std::string loops = "for pass = 0, " + std::to_string(passes - 1) + " do\n  for r = 0, 63 do\n";
    const std::string end = "  end\nend\nio.write(string.format(\"%d %d\\n\", m[63][63], m[10][20]))\n";
    const std::string fill = "for r = 0, 63 do\n  m[r] = {}\n  for c = 0, 63 do m[r][c] = 0 end\nend\n";
    p.luaGlobal = "m = {}\n" + fill + loops +
                  "    for c = 0, 63 do\n      m[r][c] = (m[r][c] + r * c + pass) % 1000\n    end\n" + end;
    p.luaLocal = "local m = {}\n" + fill + loops +
                 "    local row = m[r]\n"
                 "    for c = 0, 63 do\n      row[c] = (row[c] + r * c + pass) % 1000\n    end\n" + end;
    return p;
}

// rounds times: empty a buffer, append "abc" 20 times, compare it with the text
// expected and count the rounds where they agree.
Program stringBuilding(long rounds)
{
    Program p{"string building", "append", rounds * 20, {}, {}, {}};
    KeslImage& im = p.image;
    uint32_t buf = im.variable("buf", KeslImage::BYTE, 1, 256);
    uint32_t count = im.variable("count", KeslImage::INT);
    uint32_t k = im.variable("k", KeslImage::INT);
    uint32_t j = im.variable("j", KeslImage::INT);
    uint32_t empty = im.text("empty", "");
    uint32_t abc = im.text("abc", "abc");
    std::string expected;
    for (int n = 0; n < 20; ++n)
        expected += "abc";
    uint32_t want = im.text("want", expected);
    uint32_t fmt = im.text("fmt", "%d ");
    uint32_t fmtEnd = im.text("fmtEnd", "%d\n");
    uint32_t zero = im.intConst(0);
    im.function("main", 'I');
    auto outer = im.label(), inner = im.label(), innerDone = im.label(), differ = im.label(), done = im.label();
    im.place(outer);
    im.ifZero({V(k), K(im.intConst(static_cast<int32_t>(rounds))), OP(op::LT)}, done);
    im.stmtExpr(im.expression(ref(buf) + ref(empty) + std::vector<uint32_t>{OP(op::STRCPY)}));
    im.stmt({V(j), K(zero), OP(op::ASSIGN)});
    im.place(inner);
    im.ifZero({V(j), K(im.intConst(20)), OP(op::LT)}, innerDone);
    im.stmtExpr(im.expression(ref(buf) + ref(abc) + std::vector<uint32_t>{OP(op::STRCAT)}));
    im.stmt({V(j), OP(op::PLUSPLUS)});
    im.jump(inner);
    im.place(innerDone);
    im.ifZero(ref(buf) + ref(want) + std::vector<uint32_t>{OP(op::STRCMP), K(zero), OP(op::EQ)}, differ);
    im.stmt({V(count), OP(op::PLUSPLUS)});
    im.place(differ);
    im.stmt({V(k), OP(op::PLUSPLUS)});
    im.jump(outer);
    im.place(done);
    im.stmtExpr(im.expression(ref(fmt) + std::vector<uint32_t>{V(count), OP(op::PRINTF)}));
    im.stmtExpr(im.expression(ref(fmtEnd) + ref(buf) + std::vector<uint32_t>{OP(op::STRLEN), OP(op::PRINTF)}));
    im.ret();
    const std::string body = "for k = 1, " + std::to_string(rounds) +
                             " do\n"
                             "  buf = \"\"\n"
                             "  for j = 1, 20 do buf = buf .. \"abc\" end\n"
                             "  if buf == want then count = count + 1 end\n"
                             "end\n"
                             "io.write(string.format(\"%d %d\\n\", count, #buf))\n";
    p.luaGlobal = "count = 0\nwant = string.rep(\"abc\", 20)\nbuf = \"\"\n" + body;
    p.luaLocal = "local count = 0\nlocal want = string.rep(\"abc\", 20)\nlocal buf = \"\"\n" + body;
    return p;
}

// The child side: runs one script of the device directory through the kesl app
// with this process's standard output as its console.
int runScript(const std::string& dir, const std::string& name)
{
    setenv("KV3_DIR", dir.c_str(), 1);
    LogLib::setSink([](const char*, int, int, int, const std::string&) {});
    Mutex::initilaise();
    Dbase::initilaise();
    InitLib::init();
    Thread::addFunctionTableEntry(app::kesl::name, keslApp, app::kesl::desc, 0, SCHED_RR);
    Thread::Start start = Thread::start("kesl " + name, false, dup(STDOUT_FILENO), 0);
    if (!start.created)
        return 1;
    void* value = nullptr;
    start.thread->wait(&value);
    delete start.thread;
    return value ? *static_cast<int*>(value) : 1;
}

struct Measure {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds, user + system
    std::string output;
    bool ok = false;
};

Measure runChild(const std::vector<std::string>& argv, const cpu_set_t& cpus)
{
    Measure m;
    int fds[2];
    if (pipe(fds) != 0)
        return m;
    auto begin = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        sched_setaffinity(0, sizeof cpus, &cpus);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        m.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    m.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median wall and CPU time of one side over its runs.
struct Side {
    std::vector<std::string> argv;
    std::vector<double> wall, cpu;
    std::string output;
    bool run(const cpu_set_t& cpus)
    {
        Measure m = runChild(argv, cpus);
        if (!m.ok) {
            std::fprintf(stderr, "%s failed\n", argv[0].c_str());
            return false;
        }
        wall.push_back(m.wall);
        cpu.push_back(m.cpu);
        output = m.output;
        return true;
    }
};

std::string describe(const cpu_set_t& cpus)
{
    if (CPU_COUNT(&cpus) > 1)
        return "all " + std::to_string(CPU_COUNT(&cpus));
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &cpus))
            return "cpu " + std::to_string(c);
    return "none";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--run")
        return runScript(argv[2], argv[3]);

    double scale = 1.0;
    int repeats = 5;
    std::string qemuBench;
    std::string keep;  // --write: only writes the programs there (for a profiler)
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--repeat" && a + 1 < argc)
            repeats = std::max(1, std::atoi(argv[++a]));
        else if (arg == "--qemu" && a + 1 < argc)
            qemuBench = argv[++a];
        else if (arg == "--write" && a + 1 < argc)
            keep = argv[++a];
        else
            scale = std::atof(arg.c_str());
    }
    if (!(scale > 0)) {
        std::fprintf(stderr, "usage: kesl_bench [scale] [--repeat n] [--qemu armhf-kesl_bench]\n");
        return 2;
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe");
    const std::string dir = !keep.empty() ? keep
                                          : (std::filesystem::temp_directory_path() /
                                             ("kv3keslbench." + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);

    // Each about a second of kesl on a desktop x86 core at scale 1.
    std::vector<Program> programs;
    programs.push_back(integerLoop(std::lround(30000000 * scale)));
    programs.push_back(floatLoop(std::lround(30000000 * scale)));
    // fib(n) takes about 1.618 times the calls of fib(n - 1).
    programs.push_back(recursiveFunction(33 + static_cast<int>(std::lround(std::log(scale) / std::log(1.618)))));
    programs.push_back(deepRecursion(200, std::lround(50000 * scale)));
    programs.push_back(arrayIndexing(std::lround(5000 * scale)));
    programs.push_back(stringBuilding(std::lround(1000000 * scale)));
    for (const Program& p : programs) {
        std::ofstream(dir + "/" + file(p), std::ios::binary) << p.image.bytes();
        std::ofstream(dir + "/" + file(p) + ".global.lua") << p.luaGlobal;
        std::ofstream(dir + "/" + file(p) + ".local.lua") << p.luaLocal;
    }
    if (!keep.empty())
        return 0;

    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = CPU_SETSIZE - 1; c >= 0; --c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }

    std::printf("kesl app (compiled script) against lua5.4 with global and with local variables, each in its own\n"
                "process on the same CPUs; median of %d runs taking turns; CPU time (user + system) per operation;\n"
                "ratio = kesl time / Lua time, of CPU time and of wall time (below 1: kesl faster)\n\n",
                repeats);
    std::printf("%-16s %-6s %-9s %10s %10s %10s | %-15s | %-15s\n", "program", "cpus", "unit", "kesl cpu",
                "lua glob", "lua local", "kesl/glob cpu wall", "kesl/local cpu wall");
    bool sound = true;
    for (const cpu_set_t* cpus : {&all, &one}) {
        for (const Program& p : programs) {
            Side kesl{{self, "--run", dir + "/", file(p)}, {}, {}, {}};
            Side global{{"lua5.4", dir + "/" + file(p) + ".global.lua"}, {}, {}, {}};
            Side local{{"lua5.4", dir + "/" + file(p) + ".local.lua"}, {}, {}, {}};
            for (int r = 0; r < repeats && sound; ++r)
                sound = kesl.run(*cpus) && global.run(*cpus) && local.run(*cpus);
            if (!sound)
                break;
            if (kesl.output != global.output || kesl.output != local.output) {
                std::fprintf(stderr, "%s: kesl printed \"%s\", lua5.4 \"%s\" and \"%s\"\n", p.name.c_str(),
                             kesl.output.c_str(), global.output.c_str(), local.output.c_str());
                sound = false;
            }
            const double ops = static_cast<double>(p.operations);
            const double kc = median(kesl.cpu), kw = median(kesl.wall);
            const double gc = median(global.cpu), gw = median(global.wall);
            const double lc = median(local.cpu), lw = median(local.wall);
            std::printf("%-16s %-6s %-9s %7.1f ns %7.1f ns %7.1f ns | %6.2f  %6.2f   | %6.2f  %6.2f\n", p.name.c_str(),
                        describe(*cpus).c_str(), p.unit, kc / ops * 1e9, gc / ops * 1e9, lc / ops * 1e9, kc / gc,
                        kw / gw, kc / lc, kw / lw);
            std::fflush(stdout);
        }
    }

    if (sound && !qemuBench.empty()) {
        std::printf("\nkesl built for armhf under qemu-arm (-L /), its median CPU time per operation beside the native\n"
                    "build's (no armhf lua5.4 here: no Lua ratio)\n\n");
        std::printf("%-16s %-6s %-9s %12s %12s %8s\n", "program", "cpus", "unit", "armhf cpu", "native cpu",
                    "ratio");
        for (const cpu_set_t* cpus : {&all, &one}) {
            for (const Program& p : programs) {
                Side arm{{"qemu-arm", "-L", "/", qemuBench, "--run", dir + "/", file(p)}, {}, {}, {}};
                Side native{{self, "--run", dir + "/", file(p)}, {}, {}, {}};
                for (int r = 0; r < repeats && sound; ++r)
                    sound = arm.run(*cpus) && native.run(*cpus);
                if (!sound)
                    break;
                if (arm.output != native.output) {
                    std::fprintf(stderr, "%s: armhf kesl printed \"%s\", native \"%s\"\n", p.name.c_str(),
                                 arm.output.c_str(), native.output.c_str());
                    sound = false;
                }
                const double ops = static_cast<double>(p.operations);
                const double ac = median(arm.cpu), nc = median(native.cpu);
                std::printf("%-16s %-6s %-9s %9.1f ns %9.1f ns %8.2f\n", p.name.c_str(), describe(*cpus).c_str(),
                            p.unit, ac / ops * 1e9, nc / ops * 1e9, ac / nc);
                std::fflush(stdout);
            }
        }
    }
    std::filesystem::remove_all(dir);
    return sound ? 0 : 1;
}
