#include "AppKesl.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "AppOptions.h"
#include "ClassDbase.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "KeslBuiltins.h"
#include "KeslInterpreter.h"
#include "KeslLoader.h"
#include "ResultCodes.h"

namespace kesl {

void keslError(Glob& g, const std::string& text, const std::string& detail)
{
    std::printf("%s %s\n", text.c_str(), detail.c_str());
    std::fflush(stdout);
    const std::string line = text + " " + detail;
    { Syslog log(LOG_ERR, line); }
    if (g.thread)
        g.thread->putString(line + "\r\n");
    throw ScriptEnd{text, detail};
}

void output(Glob& g, const char* format, ...)
{
    char buf[128];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n > 0 && g.thread)
        g.thread->putString(std::string_view(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1));
}

void outputText(Glob& g, std::string_view text)
{
    if (g.thread)
        g.thread->putString(text);
}

void CleanUp(Glob& g)
{
    if (g.debug)
        output(g, "END\r\n");
    g.script = KeslTables{};
    g.res.releaseAll();
    g.returnStack.reset();
    g.expressionStack.reset();
}

}  // namespace kesl

namespace {

using kesl::Glob;

std::string usage()
{
    return Thread::usageText(app::kesl::name, " {<opts>} <name> {<args>} {<opts>}", app::kesl::desc,
                             {"    name      Name of file to execute"},
                             {"    -?         Show options", "    -d         Run with command line debugger"});
}

// Options anywhere on the line; the first other argument is the file name.
int scanOptions(Glob& g)
{
    bool named = false;
    auto takeName = [&g, &named](const std::string& arg) {
        if (!named)
            g.fileName = arg;
        named = true;
    };
    const AppOptionTable options{{{"-d", AppOption::PREFIX, takeFlag(g.debug)}}, usage, takeName};
    return parseAppOptions(*g.thread, options);
}

// Every end of a script that did not return from its start function: an error, the
// exit instruction, the debugger's quit. The result stays as it was; exit value 0.
void* endScript(Glob& g)
{
    Thread* thread = g.thread;
    kesl::CleanUp(g);
    Dbase::removeWatches(thread);
    return thread->finish(thread->getResult(), false);
}

void* endNormally(Glob& g, int result)
{
    Thread* thread = g.thread;
    kesl::CleanUp(g);
    Dbase::removeWatches(thread);
    return thread->finish(result);
}

}  // namespace

void* keslApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    auto g = std::make_unique<Glob>();
    g->thread = thread;
    g->systemNesting = kesl::systemNesting(*thread);

    InitLib::lock();
    int result = scanOptions(*g);
    bool stacks = false;
    if (result == result::ok) {
        g->argc = thread->args.argc;
        g->readline.setPaths(thread->getStdIo(), thread->getStdIo());
        g->caseValue = 0;
        g->step = true;  // a debug run stops at the first statement
        stacks = kesl::createStacks(*g);
    }
    thread->initDone(result, stacks ? "Initialised" : nullptr);
    if (result != result::ok)
        return endNormally(*g, result);

    try {
        if (!g->returnStack)
            kesl::keslError(*g, "Cannot allocate memory for return stack", "");
        if (!g->expressionStack)
            kesl::keslError(*g, "Cannot allocate memory for expression object stack", "");
        kesl::loadScript(*g);
        g->dataPosition = 0;
        kesl::Call(*g, g->script.startFunction);
    } catch (const kesl::ScriptEnd&) {
        return endScript(*g);
    }
    return endNormally(*g, result::ok);
}
