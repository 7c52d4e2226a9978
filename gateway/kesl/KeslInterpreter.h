#pragma once
// The interpreter: two stacks, the instruction loop of one script function (Call),
// the postfix evaluation of one expression (Evaluate), and the value access that
// every operator and built-in uses. Errors end the script through keslError; the
// functions here do not return after one.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "KeslScript.h"

namespace kesl {

// Run-time error texts of the interpreter.
inline constexpr const char* errStackOverflow = "Stack overflow";
inline constexpr const char* errStackUnderflow = "Stack underflow";
inline constexpr const char* errGroup = "Illegal expression component group";
inline constexpr const char* errInstruction = "Illegal instruction code at address";
inline constexpr const char* errIndex = "Array index out of range";
inline constexpr const char* errReference = "Invalid reference";
inline constexpr const char* errUnterminated = "String not terminated in its variable";
inline constexpr const char* errNoRoom = "Reference runs past the end of its variable";

[[noreturn]] void stackOverflow(Glob& g);
[[noreturn]] void stackUnderflow(Glob& g);

/// A stack of capacity bytes, or null when it cannot be had.
std::unique_ptr<KESL_STACK> kesl_CreateStack(uint32_t capacity);

/// Pushes length bytes as one entry; "Stack overflow" when the entry and its length
/// word do not fit.
inline void kesl_Push(Glob& g, KESL_STACK& s, const void* bytes, uint32_t length)
{
    if (static_cast<size_t>(s.top - s.base) * 4 + length + 4 > s.capacity) [[unlikely]]
        stackOverflow(g);
    std::memcpy(s.top, bytes, length);
    s.top += (length + 3) / 4;
    *s.top++ = length;
    ++s.entries;
}

/// Removes the top entry and returns its bytes (valid until the next push);
/// "Stack underflow" on an empty stack.
inline const void* kesl_Pop(Glob& g, KESL_STACK& s, uint32_t* length = nullptr)
{
    if (s.entries == 0) [[unlikely]]
        stackUnderflow(g);
    const uint32_t n = s.top[-1];
    s.top -= 1 + (n + 3) / 4;
    --s.entries;
    if (length)
        *length = n;
    return s.top;
}

// Expression stack shorthands: the same entries, written and read word by word.
inline void pushObject(Glob& g, const KESL_EXPOBJ& o)
{
    KESL_STACK& s = *g.expressionStack;
    if (s.limit - s.top < 5) [[unlikely]]  // the object's 4 words and its length word
        stackOverflow(g);
    uint32_t* t = s.top;
    t[0] = o.kind;
    t[1] = o.w1;
    t[2] = o.w2;
    t[3] = o.w3;
    t[4] = sizeof o;
    s.top = t + 5;
    ++s.entries;
}
inline KESL_EXPOBJ popObject(Glob& g)
{
    KESL_STACK& s = *g.expressionStack;
    if (s.entries == 0) [[unlikely]]
        stackUnderflow(g);
    const uint32_t* t = s.top - 1 - (s.top[-1] + 3) / 4;
    s.top = const_cast<uint32_t*>(t);
    --s.entries;
    return KESL_EXPOBJ{t[0], t[1], t[2], t[3]};
}
inline void pushInteger(Glob& g, int32_t value)
{
    pushObject(g, KESL_EXPOBJ{OBJ_INTEGER, static_cast<uint32_t>(value), 0, 0});
}
inline void pushDouble(Glob& g, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    pushObject(g, KESL_EXPOBJ{OBJ_DOUBLE, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), 0});
}
/// An integer value object or a double value object by the value's letter.
inline void pushValue(Glob& g, const KeslValue& v)
{
    if (v.letter == 'D')
        pushDouble(g, v.d);
    else
        pushInteger(g, v.i);
}

/// Truncation toward zero, held to the 32-bit range; NaN gives 0.
inline int32_t doubleToInt(double d)
{
    if (d != d)
        return 0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(d);
}
/// As an unsigned 32-bit number: truncated, held to 0 .. 4294967295; NaN gives 0.
inline uint32_t doubleToUnsigned(double d)
{
    if (!(d > 0.0))
        return 0;
    if (d >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(d);
}
inline int32_t asInt(const KeslValue& v)
{
    return v.letter == 'D' ? doubleToInt(v.d) : v.i;
}
inline double asDouble(const KeslValue& v)
{
    return v.letter == 'D' ? v.d : static_cast<double>(v.i);
}
inline bool isZero(const KeslValue& v)
{
    return v.letter == 'D' ? v.d == 0.0 : v.i == 0;
}

// Value access below is forced inline: every operator and statement goes through it.
[[noreturn]] void indexError(Glob& g, const KESL_VARIABLE& var, uint32_t element);
[[noreturn]] void variableError(Glob& g, uint32_t index);

/// The variable of a variable object (its index checked).
inline KESL_VARIABLE& variableOf(Glob& g, const KESL_EXPOBJ& o)
{
    if (o.w1 >= g.script.variableCount) [[unlikely]]
        variableError(g, o.w1);
    return g.script.variables[o.w1];
}

/// The value of a variable object: types 1, 3, 4 and 7 give 'I', type 2 'D', the
/// others nothing. An element outside the variable ends the script.
__attribute__((always_inline)) inline void GetVariable(Glob& g, const KESL_EXPOBJ& o, KeslValue& v)
{
    KESL_VARIABLE& var = variableOf(g, o);
    const uint32_t e = o.w3;
    switch (var.type) {
    case VAR_INT:
    case VAR_WORD:
    case VAR_WORD2:
        if (e >= var.elements) [[unlikely]]
            indexError(g, var, e);
        std::memcpy(&v.i, var.storage.get() + size_t{e} * 4, 4);
        v.letter = 'I';
        break;
    case VAR_DOUBLE:
        if (e >= var.elements) [[unlikely]]
            indexError(g, var, e);
        std::memcpy(&v.d, var.storage.get() + size_t{e} * 8, 8);
        v.letter = 'D';
        break;
    case VAR_BYTE:
        if (e >= var.elements) [[unlikely]]
            indexError(g, var, e);
        v.i = var.storage[e];
        v.letter = 'I';
        break;
    default:
        break;
    }
}

/// The value of any object; only the part named by the letter is written, and an
/// object of no value kind leaves v as it was.
__attribute__((always_inline)) inline void GetValue(Glob& g, const KESL_EXPOBJ& o, KeslValue& v)
{
    switch (o.kind) {
    case OBJ_VARIABLE:
        GetVariable(g, o, v);
        break;
    case OBJ_CONSTANT: {
        const KESL_CONSTANT& c = g.script.constants[o.w1];
        if (c.letter == 'I') {
            v.i = c.i;
            v.letter = 'I';
        } else {
            v.d = c.d;
            v.letter = 'D';
        }
        break;
    }
    case OBJ_INTEGER:
        v.i = static_cast<int32_t>(o.w1);
        v.letter = 'I';
        break;
    case OBJ_DOUBLE: {
        const uint64_t bits = static_cast<uint64_t>(o.w2) << 32 | o.w1;
        std::memcpy(&v.d, &bits, sizeof bits);
        v.letter = 'D';
        break;
    }
    default:
        break;
    }
}

/// Stores into a variable object, converted by the variable's type; any other
/// object, and types 5, 6 and unknown ones, take nothing.
__attribute__((always_inline)) inline void PutValue(Glob& g, const KESL_EXPOBJ& o, const KeslValue& v)
{
    if (o.kind != OBJ_VARIABLE)
        return;
    KESL_VARIABLE& var = variableOf(g, o);
    const uint32_t e = o.w3;
    switch (var.type) {
    case VAR_INT:
    case VAR_WORD:
    case VAR_WORD2: {
        if (e >= var.elements) [[unlikely]]
            indexError(g, var, e);
        const int32_t i = asInt(v);
        std::memcpy(var.storage.get() + size_t{e} * 4, &i, 4);
        break;
    }
    case VAR_DOUBLE: {
        if (e >= var.elements) [[unlikely]]
            indexError(g, var, e);
        const double d = asDouble(v);
        std::memcpy(var.storage.get() + size_t{e} * 8, &d, 8);
        break;
    }
    case VAR_BYTE:
        if (e >= var.elements) [[unlikely]]
            indexError(g, var, e);
        var.storage[e] = static_cast<uint8_t>(v.letter == 'D' ? doubleToUnsigned(v.d) : static_cast<uint32_t>(v.i));
        break;
    default:
        break;
    }
}

/// Pops one object and returns its value (nothing counts as integer 0).
__attribute__((always_inline)) inline KeslValue popValue(Glob& g)
{
    KeslValue v;
    GetValue(g, popObject(g), v);
    return v;
}

/// Stores the arguments of a call of script function f, the object on top into
/// the first listed parameter.
inline void storeArguments(Glob& g, uint32_t f)
{
    for (uint32_t param : g.script.functions[f].params) {
        KeslValue v = popValue(g);
        PutValue(g, KESL_EXPOBJ{OBJ_VARIABLE, param, 0, 0}, v);
    }
}

/// Runs expression e word by word, leaving its result on the expression stack.
void Evaluate(Glob& g, uint32_t e);
/// Runs words from up to (not including) to of expression e.
void evaluateWords(Glob& g, uint32_t e, size_t from, size_t to);
/// Runs script function f to its return; its return value is left on the stack.
/// A script with a decoded form (KeslDecoded.h) runs on it, else word by word.
void Call(Glob& g, uint32_t f);

/// Creates both stacks; false when either cannot be had.
bool createStacks(Glob& g);

}  // namespace kesl
