#include "KeslBuiltins.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "AppKesl.h"
#include "ClassShell.h"
#include "ClassThread.h"
#include "KeslInterpreter.h"
#include "KeslOperators.h"

namespace kesl {

int32_t popInt(Glob& g)
{
    return asInt(popValue(g));
}

bool functionHandle(Glob& g, uint32_t& f)
{
    const int32_t handle = popInt(g);
    if (handle == -1) {
        pushInteger(g, -1);
        return false;
    }
    // Call trusts its function index: only the loader's checked table gives one.
    if (handle < 0 || static_cast<size_t>(handle) >= g.script.functions.size())
        keslError(g, errFunctionHandle, std::to_string(handle));
    f = static_cast<uint32_t>(handle);
    return true;
}

void refWriteText(Glob& g, int32_t reference, const char* text, size_t length)
{
    RefArea a = refArea(g, reference);  // at least one byte of room
    const size_t n = length < a.room - 1 ? length : a.room - 1;
    std::memmove(a.p, text, n);
    a.p[n] = 0;
}

void handleError(Glob& g, uint32_t handle)
{
    char detail[16];
    std::snprintf(detail, sizeof detail, "%08x", handle);
    keslError(g, errHandle, detail);
}

uint32_t sleepMicroseconds(const KeslValue& seconds)
{
    if (seconds.letter == 'D') {
        const double us = std::trunc(std::fabs(seconds.d) * 1000.0) * 1000.0;
        if (!(us < 4294967295.0))
            return us != us ? 0 : UINT32_MAX;
        return static_cast<uint32_t>(us);
    }
    const uint64_t whole = seconds.i < 0 ? uint64_t{0} - static_cast<int64_t>(seconds.i) : static_cast<uint64_t>(seconds.i);
    const uint64_t us = whole * 1000000;
    return us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(us);
}

uint32_t timeoutMilliseconds(const KeslValue& seconds)
{
    constexpr uint32_t forever = 0xFFFFFFFF;
    double ms;
    if (seconds.letter == 'D') {
        ms = std::trunc(seconds.d * 1000.0);
        if (ms != ms)
            return forever;
    } else {
        ms = static_cast<double>(seconds.i) * 1000.0;
    }
    if (ms <= 0.0)
        return forever;
    if (ms >= 4294967294.0)
        return forever - 1;
    return static_cast<uint32_t>(ms);
}

namespace {

// ---- data table ----

const KESL_DATA& dataRecord(Glob& g)
{
    if (g.dataPosition >= g.script.data.size())
        keslError(g, errPastEnd, "");
    return g.script.data[g.dataPosition];
}

void advanceData(Glob& g)
{
    ++g.dataPosition;
    g.dataEnd = g.dataPosition == g.script.data.size();
}

void kesl_VARREAD(Glob& g)
{
    const KESL_DATA& d = dataRecord(g);
    if (d.letter == 'S')
        keslError(g, errVarread, "");
    if (d.letter == 'I')
        pushInteger(g, d.i);
    else
        pushDouble(g, d.d);
    advanceData(g);
}

void kesl_STRREAD(Glob& g)
{
    const KESL_EXPOBJ destination = popObject(g);
    KeslValue reference;
    GetValue(g, destination, reference);
    const KESL_DATA& d = dataRecord(g);
    if (d.letter != 'S')
        keslError(g, errStrread, "");
    refWrite(g, asInt(reference), d.s.data(), d.s.size(), true);
    pushObject(g, destination);
    advanceData(g);
}

void kesl_RESTORE(Glob& g)
{
    const int64_t count = static_cast<int64_t>(g.script.data.size());
    int64_t n = popInt(g);
    if (n < 0)
        n = 0;
    if (n >= count)
        n = count - 1;  // -1 for an empty table: every read then fails
    g.dataPosition = static_cast<uint32_t>(n);
    g.dataEnd = false;
    pushInteger(g, static_cast<int32_t>(n));
}

// ---- console and process input ----

void kesl_Gets(Glob& g)
{
    const KESL_EXPOBJ destination = popObject(g);
    KeslValue reference;
    GetValue(g, destination, reference);
    refArea(g, asInt(reference));  // a bad destination ends the script before the wait
    std::string line;
    g.readline.getLine(line, false);
    refWriteText(g, asInt(reference), line.data(), line.size());
    pushObject(g, destination);
}

int getChar()
{
    unsigned char byte;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1 ? byte : -1;
    }
}

// ---- time ----

void sleepFor(uint32_t us)
{
    timespec left{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void kesl_SLEEP(Glob& g)
{
    const KeslValue seconds = popValue(g);
    sleepFor(sleepMicroseconds(seconds));
    if (seconds.letter == 'D')
        pushDouble(g, std::fabs(seconds.d));
    else  // the smallest integer stays itself, as ABS gives it
        pushInteger(g, seconds.i < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(seconds.i)) : seconds.i);
}

void kesl_LOCALTIME(Glob& g)
{
    int32_t fields[9];
    for (int k = 8; k >= 0; --k)
        fields[k] = popInt(g);
    const time_t t = popInt(g);
    tm broken{};
    localtime_r(&t, &broken);
    const int values[9] = {broken.tm_sec,  broken.tm_min,  broken.tm_hour, broken.tm_mday, broken.tm_mon,
                           broken.tm_year, broken.tm_wday, broken.tm_yday, broken.tm_isdst};
    for (int k = 0; k < 9; ++k) {
        const uint32_t r = static_cast<uint32_t>(fields[k]);
        KeslValue v;
        v.i = values[k];
        v.letter = 'I';
        PutValue(g, KESL_EXPOBJ{OBJ_VARIABLE, r >> 16, 0, r & 0xFFFF}, v);
    }
    pushInteger(g, 1);
}

void kesl_MKTIME(Glob& g)
{
    tm broken{};
    broken.tm_isdst = popInt(g);
    broken.tm_yday = popInt(g);
    broken.tm_wday = popInt(g);
    broken.tm_year = popInt(g);
    broken.tm_mon = popInt(g);
    broken.tm_mday = popInt(g);
    broken.tm_hour = popInt(g);
    broken.tm_min = popInt(g);
    broken.tm_sec = popInt(g);
    const time_t t = mktime(&broken);
    pushInteger(g, t < INT32_MIN || t > INT32_MAX ? -1 : static_cast<int32_t>(t));
}

// ---- memory blocks ----

[[noreturn]] void addressError(Glob& g, uint32_t address)
{
    char detail[16];
    std::snprintf(detail, sizeof detail, "%08x", address);
    keslError(g, errAddress, detail);
}

uint8_t* blockBytes(Glob& g, uint32_t address, uint32_t width)
{
    uint8_t* p = g.res.blocks.at(address, width);
    if (!p)
        addressError(g, address);
    return p;
}

void peek(Glob& g, uint32_t width)
{
    const uint8_t* p = blockBytes(g, static_cast<uint32_t>(popInt(g)), width);
    uint32_t value = 0;
    if (width == 1)
        value = *p;
    else if (width == 2) {
        uint16_t v16;
        std::memcpy(&v16, p, 2);
        value = v16;
    } else
        std::memcpy(&value, p, 4);
    pushInteger(g, static_cast<int32_t>(value));
}

void poke(Glob& g, uint32_t width)
{
    const uint32_t value = static_cast<uint32_t>(popInt(g));
    uint8_t* p = blockBytes(g, static_cast<uint32_t>(popInt(g)), width);
    if (width == 1)
        *p = static_cast<uint8_t>(value);
    else if (width == 2) {
        const uint16_t v16 = static_cast<uint16_t>(value);
        std::memcpy(p, &v16, 2);
    } else
        std::memcpy(p, &value, 4);
    pushInteger(g, 0);
}

void kesl_FREE(Glob& g)
{
    const uint32_t address = static_cast<uint32_t>(popInt(g));
    if (address != 0 && !g.res.blocks.release(address))
        addressError(g, address);
    pushInteger(g, 0);
}

// ---- arguments ----

void kesl_ARGSGET(Glob& g)
{
    const int32_t i = popInt(g);
    const int32_t destination = popInt(g);
    if (i >= g.argc) {
        pushInteger(g, 0);
        return;
    }
    const int64_t at = int64_t{i} + 2;
    const std::string argument =
        g.thread && at >= 0 && at < g.thread->args.argc ? g.thread->args.getArgv(static_cast<int>(at)) : "";
    refWriteText(g, destination, argument.data(), argument.size());
    pushInteger(g, 1);
}

// ---- shell commands and function handles ----

// The scripts waiting in SYSTEM, by thread, with their nesting. A script that
// SYSTEM starts finds its starter here while the starter waits for it.
std::mutex systemMutex;
std::map<pthread_t, int> inSystem;

// This thread's place in inSystem while it lives, however the command ends.
class WaitingInSystem {
public:
    explicit WaitingInSystem(int nesting)
    {
        std::lock_guard lock(systemMutex);
        inSystem[self_] = nesting;
    }
    ~WaitingInSystem()
    {
        std::lock_guard lock(systemMutex);
        inSystem.erase(self_);
    }
    WaitingInSystem(const WaitingInSystem&) = delete;
    WaitingInSystem& operator=(const WaitingInSystem&) = delete;

private:
    const pthread_t self_ = pthread_self();
};

void kesl_SYSTEM(Glob& g)
{
    const std::string command = refString(g, popInt(g));
    // Each nested script is an app thread that waits for the next one: unbounded,
    // a script that runs itself would take threads until none can be made.
    if (g.systemNesting + 1 >= maxSystemNesting)
        keslError(g, errSystemNesting, command);
    int result;
    {
        const WaitingInSystem waiting(g.systemNesting);
        result = Shell::exec(command, -1);
    }
    pushInteger(g, result);
}

void kesl_GETFUNC(Glob& g)
{
    const std::string name = refString(g, popInt(g));
    const std::vector<KESL_FUNCTION>& functions = g.script.functions;
    for (size_t f = 0; f < functions.size(); ++f) {
        if (functions[f].name != name)
            continue;
        if (!functions[f].params.empty())
            keslError(g, errGetfuncParams, name);
        if (functions[f].ret != 'I')
            keslError(g, errGetfuncInt, name);
        pushInteger(g, static_cast<int32_t>(f));
        return;
    }
    pushInteger(g, -1);
}

void kesl_CALLFUNC(Glob& g)
{
    uint32_t f;
    if (functionHandle(g, f))
        Call(g, f);
}

}  // namespace

int systemNesting(const Thread& thread)
{
    if (thread.isDetached())
        return 0;
    std::lock_guard lock(systemMutex);
    const auto starter = inSystem.find(thread.getStarterId());
    return starter == inSystem.end() ? 0 : starter->second + 1;
}

bool kesl_Builtin(Glob& g, uint32_t code)
{
    switch (code) {
    case VARREAD:
        kesl_VARREAD(g);
        break;
    case STRREAD:
        kesl_STRREAD(g);
        break;
    case RESTORE:
        kesl_RESTORE(g);
        break;
    case DATAEND:
        pushInteger(g, g.dataEnd ? 1 : 0);
        break;
    case GETS:
        kesl_Gets(g);
        break;
    case GETCHAR:
        pushInteger(g, getChar());
        break;
    case SLEEP:
        kesl_SLEEP(g);
        break;
    case TIME:
        pushInteger(g, static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr))));
        break;
    case LOCALTIME:
        kesl_LOCALTIME(g);
        break;
    case MKTIME:
        kesl_MKTIME(g);
        break;
    case ALLOCATE:
        pushInteger(g, static_cast<int32_t>(g.res.blocks.allocate(popInt(g))));
        break;
    case FREE:
        kesl_FREE(g);
        break;
    case PEEKBYTE:
        peek(g, 1);
        break;
    case PEEKWORD:
        peek(g, 2);
        break;
    case PEEKLONG:
        peek(g, 4);
        break;
    case POKEBYTE:
        poke(g, 1);
        break;
    case POKEWORD:
        poke(g, 2);
        break;
    case POKELONG:
        poke(g, 4);
        break;
    case ARGSCOUNT:
        pushInteger(g, g.argc > 2 ? g.argc - 2 : 0);
        break;
    case ARGSGET:
        kesl_ARGSGET(g);
        break;
    case SYSTEM:
        kesl_SYSTEM(g);
        break;
    case GETFUNC:
        kesl_GETFUNC(g);
        break;
    case CALLFUNC:
        kesl_CALLFUNC(g);
        break;
    default:
        return tagBuiltin(g, code) || queueBuiltin(g, code) || fileBuiltin(g, code);
    }
    return true;
}

}  // namespace kesl
