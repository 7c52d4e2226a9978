#include "KeslInterpreter.h"

#include <cstdio>
#include <new>

#include "AppKesl.h"
#include "KeslDebugger.h"
#include "KeslDecoded.h"
#include "KeslOperators.h"

namespace kesl {

void stackOverflow(Glob& g)
{
    keslError(g, errStackOverflow, "");
}

void stackUnderflow(Glob& g)
{
    keslError(g, errStackUnderflow, "");
}

std::unique_ptr<KESL_STACK> kesl_CreateStack(uint32_t capacity)
{
    std::unique_ptr<KESL_STACK> s(new (std::nothrow) KESL_STACK);
    if (!s)
        return nullptr;
    s->block.reset(new (std::nothrow) uint32_t[(capacity + 3) / 4]);
    if (!s->block)
        return nullptr;
    s->base = s->top = s->block.get();
    s->limit = s->base + capacity / 4;
    s->capacity = capacity;
    return s;
}

bool createStacks(Glob& g)
{
    g.returnStack = kesl_CreateStack(returnStackBytes);
    g.expressionStack = kesl_CreateStack(expressionStackBytes);
    return g.returnStack && g.expressionStack;
}

void indexError(Glob& g, const KESL_VARIABLE& var, uint32_t element)
{
    keslError(g, errIndex, var.name + "[" + std::to_string(static_cast<int32_t>(element)) + "]");
}

void variableError(Glob& g, uint32_t index)
{
    char detail[16];
    std::snprintf(detail, sizeof detail, "%08x", index << 16);
    keslError(g, errReference, detail);
}

void Evaluate(Glob& g, uint32_t e)
{
    evaluateWords(g, e, 0, g.script.expressions[e].words.size());
}

void evaluateWords(Glob& g, uint32_t e, size_t from, size_t to)
{
    const uint32_t* const words = g.script.expressions[e].words.data();
    for (size_t k = from; k < to; ++k) {
        const uint32_t word = words[k];
        const uint32_t value = word & wordValueMask;
        switch (word >> 24) {
        case GROUP_VARIABLE:
            pushObject(g, KESL_EXPOBJ{OBJ_VARIABLE, value, 0, 0});
            break;
        case GROUP_CONSTANT:
            pushObject(g, KESL_EXPOBJ{OBJ_CONSTANT, value, 0, 0});
            break;
        case GROUP_OPERATOR:
            ActionOperator(g, value);
            break;
        case GROUP_FUNCTION:
            storeArguments(g, value);
            Call(g, value);
            break;
        default: {
            char detail[48];
            std::snprintf(detail, sizeof detail, "Exp %u Word %zu", e, k);
            keslError(g, errGroup, detail);
        }
        }
    }
}

void Call(Glob& g, uint32_t f)
{
    if (g.script.decoded) {
        callDecoded(g, f);
        return;
    }
    const KESL_FUNCTION& fn = g.script.functions[f];
    kesl_Push(g, *g.returnStack, &g.pc, sizeof g.pc);
    g.pc = fn.entry;
    uint32_t* const icode = g.script.icode.data();
    for (;;) {
        uint32_t word = icode[g.pc];
        if (g.debug &&
            ((word & breakpointBit) ||
             ((word & statementBit) && (g.step || (g.range && g.rangeStart <= g.pc && g.pc < g.rangeEnd))))) {
            IcodeBreak(g);
            word = icode[g.pc];
        }
        const uint32_t at = g.pc++;
        switch (word & codeMask) {
        case I_EXPRESSION: {
            const uint32_t e = icode[g.pc++];
            const uint32_t depth = g.expressionStack->entries;
            Evaluate(g, e);
            KeslValue v = popValue(g);
            if (v.letter == 'I')
                g.caseValue = v.i;
            while (g.expressionStack->entries > depth)
                kesl_Pop(g, *g.expressionStack);
            break;
        }
        case I_RETURN:
            switch (fn.ret) {
            case 'I':
            case 'V':
            case 'd':
            case 'i':
                pushInteger(g, 0);
                break;
            case 'D':
                pushDouble(g, 0.0);
                break;
            default:
                break;
            }
            std::memcpy(&g.pc, kesl_Pop(g, *g.returnStack), sizeof g.pc);
            return;
        case I_RETURN_VALUE: {
            Evaluate(g, icode[g.pc]);
            pushValue(g, popValue(g));
            std::memcpy(&g.pc, kesl_Pop(g, *g.returnStack), sizeof g.pc);
            return;
        }
        case I_IF_ZERO: {
            const uint32_t e = icode[g.pc];
            const uint32_t target = icode[g.pc + 1];
            g.pc += 2;
            Evaluate(g, e);
            if (isZero(popValue(g)))
                g.pc = target;
            break;
        }
        case I_JUMP:
            g.pc = icode[g.pc];
            break;
        case I_CASE:
            if (g.caseValue == static_cast<int32_t>(icode[g.pc]))
                g.pc += 2;
            else
                g.pc = icode[g.pc + 1];
            break;
        case I_EXIT:
            throw ScriptEnd{};
        default: {
            char detail[16];
            std::snprintf(detail, sizeof detail, "%04x", at);
            keslError(g, errInstruction, detail);
        }
        }
    }
}

}  // namespace kesl
