// Compiled kesl scripts: the input is a script file. The loader decodes it; a
// script that loads then runs from its start function under the debugger's single
// step, which is given a fixed number of steps (every instruction is made a
// statement), so that a script that loops for ever still ends. Scripts that call a
// built-in that waits, sleeps, runs a shell command or opens files and devices are
// loaded but not run.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "KeslBuiltins.h"
#include "KeslInterpreter.h"
#include "KeslLoader.h"
#include "KeslScript.h"

// The gateway is a 32-bit program on a device with little memory: a variable of
// gigabytes is refused by the allocator there, and the loader reports it. Here
// the allocator refuses what exceeds 64 MiB the same way, instead of the fuzzer
// taking the attempt for a leak of memory.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace {

constexpr int kSteps = 400;

bool runnable(const kesl::KeslTables& script)
{
    using namespace kesl;
    for (const KESL_EXPRESSION& e : script.expressions)
        for (uint32_t word : e.words) {
            if (word >> 24 != GROUP_OPERATOR)
                continue;
            switch (word & wordValueMask) {
            case SYSTEM:
            case SLEEP:
            case MSGREAD:
            case DBWATCH:
            case MUTEX_GET:
            case PATH_OPEN:
            case PATH_CLOSE:
            case PATH_FLUSHOUT:
            case PATH_FLUSHIN:
            case PATH_WRITE:
            case PATH_READ:
            case MSGQ_READ:
            case FOPEN:
            case FCLOSE:
            case FPRINTF:
                return false;
            default:
                break;
            }
        }
    return true;
}

// The debugger's console: one "step into" command a line, then the end of input,
// at which the debugger ends the script.
int stepCommands()
{
    static const std::string steps = [] {
        std::string s;
        for (int i = 0; i < kSteps; ++i)
            s += "i\n";
        return s;
    }();
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    if (write(fds[1], steps.data(), steps.size()) != static_cast<ssize_t>(steps.size()))
        std::abort();
    close(fds[1]);
    return fds[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::makeTags();
    if (size > 65536)
        return 0;
    static const int output = fuzz::nullDescriptor();
    kesl::Glob g;
    if (!kesl::createStacks(g))
        std::abort();
    std::string variableName;
    if (kesl::decodeScript(data, size, g.script, variableName) != nullptr)
        return 0;
    if (!runnable(g.script))
        return 0;
    for (uint32_t k = 0; k < g.script.icodeCount; ++k)
        if (g.script.instructionStart[k])
            g.script.icode[k] |= kesl::statementBit;
    const int console = stepCommands();
    g.readline.setPaths(console, output);
    g.debug = true;
    g.step = true;
    try {
        kesl::Call(g, g.script.startFunction);
    } catch (const kesl::ScriptEnd&) {
    }
    g.res.releaseAll();
    close(console);
    return 0;
}
