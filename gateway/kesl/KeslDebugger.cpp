#include "KeslDebugger.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AppKesl.h"

namespace kesl {

namespace {

// A decimal number after optional blanks, as "sb" and "cb" take it.
bool decimalAfter(const std::string& line, size_t at, long long& n)
{
    const char* start = line.c_str() + at;
    char* end;
    errno = 0;
    n = std::strtoll(start, &end, 10);
    return end != start && errno == 0;
}

void dumpVariable(Glob& g, uint32_t index)
{
    const KESL_VARIABLE& var = g.script.variables[index];
    std::string line = std::to_string(index) + " ";
    char hex[4];
    for (size_t k = 0; k < var.size; ++k) {
        std::snprintf(hex, sizeof hex, "%02X ", var.storage[k]);
        line += hex;
    }
    line += "\r\n";
    outputText(g, line);
}

void dumpAll(Glob& g)
{
    for (uint32_t k = 0; k < g.script.variableCount; ++k) {
        const KESL_VARIABLE& var = g.script.variables[k];
        if (var.size > 0 && var.name.compare(0, 9, "_KESL_STR") != 0)
            dumpVariable(g, k);
    }
}

// "vs": numbers in C notation one after another, up to the first text that is none.
void dumpListed(Glob& g, const std::string& line)
{
    const char* p = line.c_str() + 2;
    for (;;) {
        char* end;
        errno = 0;
        const long long n = std::strtoll(p, &end, 0);
        if (end == p)
            return;
        p = end;
        if (errno == 0 && n >= 0 && n < g.script.variableCount && g.script.variables[n].size > 0)
            dumpVariable(g, static_cast<uint32_t>(n));
    }
}

// Breakpoints go on instruction words only: the bit on an operand word would turn
// an expression index, a target or a case constant into another number.
void setBreakpoint(Glob& g, long long at)
{
    if (at < 0 || at >= g.script.icodeCount)
        return;
    uint32_t& word = g.script.icode[at];
    if (g.script.instructionStart[at] && (word & statementBit)) {
        word |= breakpointBit;
        output(g, "ok\r\n");
    } else {
        output(g, "failed\r\n");
    }
}

void clearBreakpoint(Glob& g, long long at)
{
    if (at >= 0 && at < g.script.icodeCount && g.script.instructionStart[at])
        g.script.icode[at] &= ~breakpointBit;
}

void clearAll(Glob& g)
{
    for (uint32_t k = 0; k < g.script.icodeCount; ++k)
        if (g.script.instructionStart[k])
            g.script.icode[k] &= ~breakpointBit;
}

// "o": stop at the next statement of the current function, whose code runs from its
// entry to the next entry above it (the last one to the last instruction word). The
// entries are compared, not taken in table order, so a table in any order works.
void stepOver(Glob& g)
{
    const uint32_t code = g.script.icode[g.pc] & codeMask;
    if (code == I_RETURN || code == I_RETURN_VALUE) {
        g.step = true;
        return;
    }
    uint32_t start = 0;
    uint32_t end = g.script.icodeCount - 1;
    for (const KESL_FUNCTION& f : g.script.functions) {
        if (f.entry <= g.pc && f.entry > start)
            start = f.entry;
        if (f.entry > g.pc && f.entry < end)
            end = f.entry;
    }
    g.rangeStart = start;
    g.rangeEnd = end;
    g.range = true;
}

// Executes one command line; true when the script goes on.
bool command(Glob& g, const std::string& line)
{
    long long n;
    if (line == "q")
        throw ScriptEnd{};
    if (line == "g")
        return true;
    if (line == "i") {
        g.step = true;
        return true;
    }
    if (line == "o") {
        stepOver(g);
        return true;
    }
    if (line.compare(0, 2, "sb") == 0) {
        if (decimalAfter(line, 2, n))
            setBreakpoint(g, n);
    } else if (line.compare(0, 2, "cb") == 0) {
        if (decimalAfter(line, 2, n))
            clearBreakpoint(g, n);
    } else if (line == "ca") {
        clearAll(g);
    } else if (line == "va") {
        dumpAll(g);
    } else if (line.compare(0, 2, "vs") == 0) {
        dumpListed(g, line);
    }
    return false;
}

}  // namespace

void IcodeBreak(Glob& g)
{
    g.step = false;
    g.range = false;
    std::string line;
    for (;;) {
        output(g, "B %u >", g.pc);
        // A console that is gone (or ESC, which ends the line editor's line) ends
        // the script as "q" does: nobody is left to let it go on.
        if (g.readline.getLine(line, false) < 0)
            throw ScriptEnd{};
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (command(g, line))
            return;
    }
}

}  // namespace kesl
