// The script interpreter against Lua 5.4 (Debian's lua5.4) on the same three small
// programs: a counting loop, a recursive function and string building. Each kesl
// program is a compiled script written with the test support's image writer and run
// by the kesl app in a process of its own (this program started again with --run);
// each Lua program is the same statements as a Lua script run by lua5.4 in its own
// process. Both print the program's result, which must agree.
//
// Both processes get the same CPUs: first every CPU this program may use, then one
// pinned CPU, as on the gateway. Every run is repeated and the fastest kept. Printed
// per program: wall time and CPU time (user + system) per operation for each, and
// the ratio kesl / Lua of the time per operation (above 1: kesl is slower).
//
// The kesl language has no local variables, so the Lua scripts use globals too, and
// the recursive function keeps what it needs across its inner calls in arrays, as a
// kesl program must.
//
//   kesl_bench [scale, default 1]

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
    std::string lua;
};

// A byte array holding text, and the words that push a reference to it.
uint32_t textVariable(KeslImage& im, const std::string& text)
{
    uint32_t v = im.variable("_KESL_STR" + std::to_string(text.size()), KeslImage::BYTE, 1,
                             static_cast<uint32_t>(text.size() + 1));
    im.stringInit(text, v);
    return v;
}

Program countingLoop(long n)
{
    Program p{"counting loop", "iteration", n, {}, {}};
    KeslImage& im = p.image;
    uint32_t i = im.variable("i", KeslImage::INT);
    uint32_t sum = im.variable("sum", KeslImage::DOUBLE);
    uint32_t fmt = textVariable(im, "%.0f\n");
    im.function("main", 'I');
    auto top = im.label(), done = im.label();
    im.stmt({V(i), K(im.intConst(0)), OP(op::ASSIGN)});
    im.place(top);
    im.ifZero({V(i), K(im.intConst(static_cast<int32_t>(n))), OP(op::LT)}, done);
    im.stmt({V(sum), V(i), OP(op::PLUSEQUALS)});
    im.stmt({V(i), OP(op::PLUSPLUS)});
    im.jump(top);
    im.place(done);
    im.stmt({V(fmt), OP(op::ADDRESSOF), V(sum), OP(op::PRINTF)});
    im.ret();
    p.lua = "i = 0\nsum = 0.0\n"
            "while i < " + std::to_string(n) + " do\n  sum = sum + i\n  i = i + 1\nend\n"
            "io.write(string.format(\"%.0f\\n\", sum))\n";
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
    Program p{"recursive function", "call", 2 * a - 1, {}, {}};
    KeslImage& im = p.image;
    uint32_t arg = im.variable("n", KeslImage::INT);
    uint32_t sp = im.variable("sp", KeslImage::INT);
    uint32_t r = im.variable("r", KeslImage::INT);
    uint32_t frame = im.variable("frame", KeslImage::INT, 1, 64);
    uint32_t partial = im.variable("partial", KeslImage::INT, 1, 64);
    uint32_t fmt = textVariable(im, "%d\n");
    uint32_t main = im.function("main", 'I');
    uint32_t fib = im.function("fib", 'I', {arg});
    uint32_t one = im.intConst(1), two = im.intConst(2);
    im.begin(main);
    im.stmt({V(fmt), OP(op::ADDRESSOF), K(im.intConst(n)), FN(fib), OP(op::PRINTF)});
    im.ret();
    im.begin(fib);
    auto recurse = im.label();
    im.ifZero({V(arg), K(two), OP(op::LT)}, recurse);
    im.ret({V(arg)});
    im.place(recurse);
    im.stmt({V(sp), OP(op::PLUSPLUS)});
    im.stmt({V(frame), V(sp), OP(op::INDEX), V(arg), OP(op::ASSIGN)});
    im.stmt({V(partial), V(sp), OP(op::INDEX), V(arg), K(one), OP(op::MINUS), FN(fib), OP(op::ASSIGN)});
    im.stmt({V(r), V(frame), V(sp), OP(op::INDEX), K(two), OP(op::MINUS), FN(fib), V(partial), V(sp),
             OP(op::INDEX), OP(op::PLUS), OP(op::ASSIGN)});
    im.stmt({V(sp), OP(op::MINUSMINUS)});
    im.ret({V(r)});
    p.lua = "frame = {}\npartial = {}\nsp = 0\nr = 0\n"
            "function fib(n)\n"
            "  if n < 2 then return n end\n"
            "  sp = sp + 1\n"
            "  frame[sp] = n\n"
            "  partial[sp] = fib(n - 1)\n"
            "  r = fib(frame[sp] - 2) + partial[sp]\n"
            "  sp = sp - 1\n"
            "  return r\n"
            "end\n"
            "io.write(string.format(\"%d\\n\", fib(" + std::to_string(n) + ")))\n";
    return p;
}

// rounds times: empty a buffer, append "ab" 100 times, add its length to a total.
Program stringBuilding(long rounds)
{
    Program p{"string building", "append", rounds * 100, {}, {}};
    KeslImage& im = p.image;
    uint32_t buf = im.variable("buf", KeslImage::BYTE, 1, 256);
    uint32_t total = im.variable("total", KeslImage::INT);
    uint32_t k = im.variable("k", KeslImage::INT);
    uint32_t j = im.variable("j", KeslImage::INT);
    uint32_t ab = textVariable(im, "ab");
    uint32_t fmt = textVariable(im, "%d\n");
    uint32_t zero = im.intConst(0);
    im.function("main", 'I');
    auto outer = im.label(), inner = im.label(), innerDone = im.label(), done = im.label();
    im.place(outer);
    im.ifZero({V(k), K(im.intConst(static_cast<int32_t>(rounds))), OP(op::LT)}, done);
    im.stmt({V(buf), K(zero), OP(op::ASSIGN)});
    im.stmt({V(j), K(zero), OP(op::ASSIGN)});
    im.place(inner);
    im.ifZero({V(j), K(im.intConst(100)), OP(op::LT)}, innerDone);
    im.stmt({V(buf), OP(op::ADDRESSOF), V(ab), OP(op::ADDRESSOF), OP(op::STRCAT)});
    im.stmt({V(j), OP(op::PLUSPLUS)});
    im.jump(inner);
    im.place(innerDone);
    im.stmt({V(total), V(buf), OP(op::ADDRESSOF), OP(op::STRLEN), OP(op::PLUSEQUALS)});
    im.stmt({V(k), OP(op::PLUSPLUS)});
    im.jump(outer);
    im.place(done);
    im.stmt({V(fmt), OP(op::ADDRESSOF), V(total), OP(op::PRINTF)});
    im.ret();
    p.lua = "total = 0\nk = 0\n"
            "while k < " + std::to_string(rounds) + " do\n"
            "  buf = \"\"\n"
            "  j = 0\n"
            "  while j < 100 do\n    buf = buf .. \"ab\"\n    j = j + 1\n  end\n"
            "  total = total + #buf\n"
            "  k = k + 1\n"
            "end\n"
            "io.write(string.format(\"%d\\n\", total))\n";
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

Measure best(const std::vector<std::string>& argv, const cpu_set_t& cpus, int repeats)
{
    Measure fastest;
    for (int k = 0; k < repeats; ++k) {
        Measure m = runChild(argv, cpus);
        if (!m.ok) {
            std::fprintf(stderr, "%s failed\n", argv[0].c_str());
            std::exit(1);
        }
        if (k == 0 || m.wall < fastest.wall)
            fastest = m;
    }
    return fastest;
}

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

    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const std::string self = std::filesystem::canonical("/proc/self/exe");
    const std::string dir = std::filesystem::temp_directory_path() / ("kv3keslbench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    std::vector<Program> programs;
    programs.push_back(countingLoop(static_cast<long>(5000000 * scale)));
    // fib(n) takes about 1.6 times the calls of fib(n - 1).
    programs.push_back(recursiveFunction(27 + static_cast<int>(std::lround(std::log(scale) / std::log(1.618)))));
    programs.push_back(stringBuilding(static_cast<long>(20000 * scale)));
    for (const Program& p : programs) {
        std::string file = p.name;
        std::replace(file.begin(), file.end(), ' ', '_');
        std::ofstream(dir + "/" + file, std::ios::binary) << p.image.bytes();
        std::ofstream(dir + "/" + file + ".lua") << p.lua;
    }

    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }

    std::printf("kesl app (compiled script) against lua5.4 (same statements), each in its own process;\n"
                "time per operation, fastest of 3 runs; ratio = kesl time / Lua time (above 1: kesl slower)\n\n");
    std::printf("%-19s %-7s %-9s %14s %14s %14s %14s %8s %8s\n", "program", "cpus", "unit", "kesl wall/op",
                "kesl cpu/op", "lua wall/op", "lua cpu/op", "wall", "cpu");
    bool agree = true;
    for (const cpu_set_t* cpus : {&all, &one}) {
        for (const Program& p : programs) {
            std::string file = p.name;
            std::replace(file.begin(), file.end(), ' ', '_');
            Measure kesl = best({self, "--run", dir + "/", file}, *cpus, 3);
            Measure lua = best({"lua5.4", dir + "/" + file + ".lua"}, *cpus, 3);
            if (kesl.output != lua.output) {
                std::fprintf(stderr, "%s: kesl printed \"%s\", lua5.4 \"%s\"\n", p.name.c_str(),
                             kesl.output.c_str(), lua.output.c_str());
                agree = false;
            }
            const double ops = static_cast<double>(p.operations);
            std::printf("%-19s %-7s %-9s %11.1f ns %11.1f ns %11.1f ns %11.1f ns %8.2f %8.2f\n", p.name.c_str(),
                        describe(*cpus).c_str(), p.unit, kesl.wall / ops * 1e9, kesl.cpu / ops * 1e9,
                        lua.wall / ops * 1e9, lua.cpu / ops * 1e9, kesl.wall / lua.wall, kesl.cpu / lua.cpu);
        }
    }
    std::filesystem::remove_all(dir);
    return agree ? 0 : 1;
}
