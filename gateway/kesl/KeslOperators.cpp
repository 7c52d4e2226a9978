#include "KeslOperators.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppKesl.h"
#include "KeslBuiltins.h"
#include "KeslInterpreter.h"
#include "KeslText.h"

namespace kesl {

// ---- references ----

RefArea refArea(Glob& g, int32_t reference)
{
    const uint32_t r = static_cast<uint32_t>(reference);
    const uint32_t index = r >> 16;
    const uint32_t offset = r & 0xFFFF;
    if (index >= g.script.variableCount || offset >= g.script.variables[index].size) {
        char detail[16];
        std::snprintf(detail, sizeof detail, "%08x", r);
        keslError(g, errReference, detail);
    }
    KESL_VARIABLE& var = g.script.variables[index];
    return RefArea{var.storage.get() + offset, var.size - offset, &var};
}

const char* refString(Glob& g, int32_t reference, size_t* length)
{
    RefArea a = refArea(g, reference);
    const void* nul = std::memchr(a.p, 0, a.room);
    if (!nul)
        keslError(g, errUnterminated, a.var->name);
    if (length)
        *length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - a.p);
    return reinterpret_cast<const char*>(a.p);
}

void refWrite(Glob& g, int32_t reference, const void* bytes, size_t n, bool terminate)
{
    RefArea a = refArea(g, reference);
    if (n + (terminate ? 1 : 0) > a.room)
        keslError(g, errNoRoom, a.var->name);
    std::memmove(a.p, bytes, n);
    if (terminate)
        a.p[n] = 0;
}

namespace {

// Bytes at a reference that a conversion reads.
const uint8_t* refRead(Glob& g, int32_t reference, size_t n)
{
    RefArea a = refArea(g, reference);
    if (n > a.room)
        keslError(g, errNoRoom, a.var->name);
    return a.p;
}

float toSingle(double d)
{
    if (d > FLT_MAX)
        return HUGE_VALF;
    if (d < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(d);
}

// ---- operand shapes ----

// a op b by the numeric type rules: integers stay integers, else doubles.
template <class IntOp, class DoubleOp>
void arithmetic(Glob& g, IntOp intOp, DoubleOp doubleOp)
{
    const KeslValue b = popValue(g);
    const KeslValue a = popValue(g);
    if (a.letter != 'D' && b.letter != 'D')
        pushInteger(g, intOp(a.i, b.i));
    else
        pushDouble(g, doubleOp(asDouble(a), asDouble(b)));
}

template <class Compare>
void comparison(Glob& g, Compare compare)
{
    const KeslValue b = popValue(g);
    const KeslValue a = popValue(g);
    bool result = a.letter != 'D' && b.letter != 'D' ? compare(a.i, b.i) : compare(asDouble(a), asDouble(b));
    pushInteger(g, result ? 1 : 0);
}

template <class Op>
void integers(Glob& g, Op op)
{
    const int32_t b = asInt(popValue(g));
    const int32_t a = asInt(popValue(g));
    pushInteger(g, op(a, b));
}

template <class Fn>
void mathFunction(Glob& g, Fn fn)
{
    pushDouble(g, fn(asDouble(popValue(g))));
}

// v op= x with + - * /: a double variable computes in doubles; an integer variable
// takes a double x truncated and answers with its new value as a double.
template <class IntOp, class DoubleOp>
void compound(Glob& g, IntOp intOp, DoubleOp doubleOp)
{
    const KeslValue x = popValue(g);
    const KESL_EXPOBJ target = popObject(g);
    KeslValue v;
    GetValue(g, target, v);
    KeslValue r;
    if (v.letter == 'D') {
        r.letter = 'D';
        r.d = doubleOp(v.d, asDouble(x));
    } else {
        r.letter = 'I';
        r.i = intOp(v.i, asInt(x));
    }
    PutValue(g, target, r);
    if (v.letter != 'D' && x.letter == 'D')
        pushDouble(g, static_cast<double>(r.i));
    else
        pushValue(g, r);
}

// v op= x on integer parts; a double variable is left as it is.
template <class Op>
void bitCompound(Glob& g, Op op)
{
    const KeslValue x = popValue(g);
    const KESL_EXPOBJ target = popObject(g);
    KeslValue v;
    GetValue(g, target, v);
    KeslValue r;
    r.letter = 'I';
    r.i = op(asInt(v), asInt(x));
    if (v.letter != 'D')
        PutValue(g, target, r);
    pushInteger(g, r.i);
}

void increment(Glob& g, int32_t step)
{
    const KESL_EXPOBJ target = popObject(g);
    KeslValue v;
    GetValue(g, target, v);
    if (v.letter == 'D') {
        PutValue(g, target, v);
        pushInteger(g, doubleToInt(v.d));
        return;
    }
    KeslValue next;
    next.letter = 'I';
    next.i = wrapAdd(v.i, step);
    PutValue(g, target, next);
    pushInteger(g, v.i);
}

// ---- references and arrays ----

void dereference(Glob& g)
{
    const uint32_t r = static_cast<uint32_t>(asInt(popValue(g)));
    if ((r >> 16) >= g.script.variableCount) {
        char detail[16];
        std::snprintf(detail, sizeof detail, "%08x", r);
        keslError(g, errReference, detail);
    }
    pushObject(g, KESL_EXPOBJ{OBJ_VARIABLE, r >> 16, 0, r & 0xFFFF});
}

void addressOf(Glob& g)
{
    const KESL_EXPOBJ v = popObject(g);
    pushObject(g, KESL_EXPOBJ{OBJ_INTEGER, (v.w1 << 16) + v.w3, 0, v.w3});
}

void index(Glob& g)
{
    const int32_t i = asInt(popValue(g));
    KESL_EXPOBJ v = popObject(g);
    v.w3 += static_cast<uint32_t>(i);
    pushObject(g, v);
}

void rowIndex(Glob& g)
{
    const int32_t i = asInt(popValue(g));
    KESL_EXPOBJ v = popObject(g);
    if (v.kind == OBJ_VARIABLE && v.w1 < g.script.variableCount) {
        // A row beyond every element is kept beyond them rather than wrapped back
        // into the array.
        const int64_t element = int64_t{i} * g.script.variables[v.w1].dim2;
        v.w3 = element >= INT32_MIN && element <= UINT32_MAX ? static_cast<uint32_t>(element) : UINT32_MAX;
    }
    pushObject(g, v);
}

// ---- strings ----

int32_t popReference(Glob& g, KESL_EXPOBJ* object = nullptr)
{
    const KESL_EXPOBJ o = popObject(g);
    if (object)
        *object = o;
    KeslValue v;
    GetValue(g, o, v);
    return asInt(v);
}

void strcatOrCpy(Glob& g, bool append)
{
    const int32_t s = popReference(g);
    KESL_EXPOBJ destination;
    const int32_t d = popReference(g, &destination);
    copyText(g, d, s, append);
    pushObject(g, destination);
}

}  // namespace

void copyText(Glob& g, int32_t d, int32_t s, bool append)
{
    size_t sourceLength;
    const char* source = refString(g, s, &sourceLength);
    size_t at = 0;
    if (append)
        refString(g, d, &at);
    RefArea area = refArea(g, d);
    if (at + sourceLength + 1 > area.room)
        keslError(g, errNoRoom, area.var->name);
    std::memmove(area.p + at, source, sourceLength);
    area.p[at + sourceLength] = 0;
}

namespace {

void match(Glob& g)
{
    popObject(g);  // a third operand, not used
    const int32_t text = popReference(g);
    const int32_t pattern = popReference(g);
    size_t textLength, patternLength;
    const char* t = refString(g, text, &textLength);
    const char* p = refString(g, pattern, &patternLength);
    pushInteger(g, _cmpnam({p, patternLength}, {t, textLength}) ? 1 : 0);
}

void print(Glob& g, const char* lineEnd)
{
    size_t length;
    const char* s = refString(g, popReference(g), &length);
    std::string text(s, length);
    text += lineEnd;
    outputText(g, text);
    pushInteger(g, 1);
}

void printFormatted(Glob& g)
{
    const KeslValue x = popValue(g);
    size_t length;
    const char* fmt = refString(g, popReference(g), &length);
    outputText(g, formatValue({fmt, length}, &x));
    pushInteger(g, 1);
}

void sprint(Glob& g, const char* lineEnd)
{
    size_t length;
    std::string text(refString(g, popReference(g), &length));
    text += lineEnd;
    refWrite(g, popReference(g), text.data(), text.size(), true);
    pushInteger(g, 1);
}

void sprintFormatted(Glob& g)
{
    const KeslValue x = popValue(g);
    size_t length;
    const char* fmt = refString(g, popReference(g), &length);
    std::string text = formatValue({fmt, length}, &x);
    refWrite(g, popReference(g), text.data(), text.size(), true);
    pushInteger(g, 1);
}

int32_t toInteger(const char* s)
{
    long long value = std::strtoll(s, nullptr, 0);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// ---- stored bytes, little-endian ----

void storeBytes(Glob& g, size_t width)
{
    const KESL_EXPOBJ xo = popObject(g);
    KeslValue x;
    GetValue(g, xo, x);
    const int32_t d = asInt(popValue(g));
    uint8_t bytes[8];
    uint64_t bits;
    if (width == 4) {
        float f = toSingle(asDouble(x));
        uint32_t b32;
        std::memcpy(&b32, &f, 4);
        bits = b32;
    } else {
        double value = asDouble(x);
        std::memcpy(&bits, &value, 8);
    }
    for (size_t k = 0; k < width; ++k)
        bytes[k] = static_cast<uint8_t>(bits >> (8 * k));
    refWrite(g, d, bytes, width, false);
    pushObject(g, xo);
}

double loadBytes(Glob& g, size_t width)
{
    const uint8_t* p = refRead(g, asInt(popValue(g)), width);
    uint64_t bits = 0;
    for (size_t k = 0; k < width; ++k)
        bits |= static_cast<uint64_t>(p[k]) << (8 * k);
    if (width == 4) {
        uint32_t b32 = static_cast<uint32_t>(bits);
        float f;
        std::memcpy(&f, &b32, 4);
        return f;
    }
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

}  // namespace

void ActionOperator(Glob& g, uint32_t code)
{
    switch (code) {
    case PLUS:
        arithmetic(g, wrapAdd, [](double a, double b) { return a + b; });
        break;
    case MINUS:
        arithmetic(g, wrapSub, [](double a, double b) { return a - b; });
        break;
    case MULTIPLY:
        arithmetic(g, wrapMul, [](double a, double b) { return a * b; });
        break;
    case DIVIDE:
        arithmetic(g, intDiv, [](double a, double b) { return b == 0.0 ? 0.0 : a / b; });
        break;
    case SQRT:
        mathFunction(g, [](double x) { return std::sqrt(x); });
        break;
    case POW: {
        const double y = asDouble(popValue(g));
        const double x = asDouble(popValue(g));
        pushDouble(g, std::pow(x, y));
        break;
    }
    case SIN:
        mathFunction(g, [](double x) { return std::sin(x); });
        break;
    case COS:
        mathFunction(g, [](double x) { return std::cos(x); });
        break;
    case TAN:
        mathFunction(g, [](double x) { return std::tan(x); });
        break;
    case LOG10:
        mathFunction(g, [](double x) { return std::log10(x); });
        break;
    case LOG:
        mathFunction(g, [](double x) { return std::log(x); });
        break;
    case EXP:
        mathFunction(g, [](double x) { return std::exp(x); });
        break;
    case NEGATE: {
        const KeslValue x = popValue(g);
        if (x.letter == 'D')
            pushDouble(g, flipSign(x.d));
        else
            pushInteger(g, wrapSub(0, x.i));
        break;
    }
    case ABS: {
        const KeslValue x = popValue(g);
        if (x.letter == 'D')
            pushDouble(g, x.d < 0.0 ? flipSign(x.d) : x.d);
        else
            pushInteger(g, x.i < 0 ? wrapSub(0, x.i) : x.i);  // the smallest stays itself
        break;
    }
    case DEREFERENCE:
        dereference(g);
        break;
    case ADDRESSOF:
        addressOf(g);
        break;
    case ASSIGN: {
        const KeslValue x = popValue(g);
        PutValue(g, popObject(g), x);
        pushValue(g, x);
        break;
    }
    case MODULO:
        integers(g, intMod);
        break;
    case INDEX:
        index(g);
        break;
    case ROWINDEX:
        rowIndex(g);
        break;

    case STRLEN: {
        size_t length;
        refString(g, popReference(g), &length);
        pushInteger(g, static_cast<int32_t>(length));
        break;
    }
    case STRCAT:
        strcatOrCpy(g, true);
        break;
    case STRCPY:
        strcatOrCpy(g, false);
        break;
    case STRCMP: {
        const char* s2 = refString(g, popReference(g));
        const char* s1 = refString(g, popReference(g));
        pushInteger(g, std::strcmp(s1, s2));
        break;
    }
    case STRNCMP: {
        const int32_t n = asInt(popValue(g));
        const char* s2 = refString(g, popReference(g));
        const char* s1 = refString(g, popReference(g));
        // Both texts end inside their storage, so any count stops at a NUL.
        pushInteger(g, std::strncmp(s1, s2, static_cast<size_t>(static_cast<uint32_t>(n))));
        break;
    }
    case MATCH:
        match(g);
        break;
    case PRINT:
        print(g, "");
        break;
    case PRINTLN:
        print(g, "\r\n");
        break;
    case PRINTF:
        printFormatted(g);
        break;

    case ISNONFINITE:
    case ISNONFINITE2:
        pushInteger(g, nonFinite(asDouble(popValue(g))) ? 1 : 0);
        break;
    case ISFINITE:
        pushInteger(g, nonFinite(asDouble(popValue(g))) ? 0 : 1);
        break;

    case BITAND:
        integers(g, [](int32_t a, int32_t b) { return a & b; });
        break;
    case BITOR:
        integers(g, [](int32_t a, int32_t b) { return a | b; });
        break;
    case BITXOR:
        integers(g, [](int32_t a, int32_t b) { return a ^ b; });
        break;
    case BITNOT:
        pushInteger(g, ~asInt(popValue(g)));
        break;
    case FLOATBITS: {
        const uint32_t bits = static_cast<uint32_t>(asInt(popValue(g)));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        pushDouble(g, f);
        break;
    }

    case SPRINT:
        sprint(g, "");
        break;
    case SPRINTLN:
        sprint(g, "\n");
        break;
    case SPRINTV:
        sprintFormatted(g);
        break;
    case STRTOD:
        pushDouble(g, std::strtod(refString(g, popReference(g)), nullptr));
        break;
    case STRTOL:
        pushInteger(g, toInteger(refString(g, popReference(g))));
        break;

    case PLUSPLUS:
        increment(g, 1);
        break;
    case MINUSMINUS:
        increment(g, -1);
        break;
    case ZERO:
        pushInteger(g, 0);
        break;
    case LSHIFT:
        integers(g, shiftLeft);
        break;
    case RSHIFT:
        integers(g, shiftRight);
        break;
    case PLUSEQUALS:
        compound(g, wrapAdd, [](double a, double b) { return a + b; });
        break;
    case MINUSEQUALS:
        compound(g, wrapSub, [](double a, double b) { return a - b; });
        break;
    case MULTIPLYEQUALS:
        compound(g, wrapMul, [](double a, double b) { return a * b; });
        break;
    case DIVIDEEQUALS:
        // A zero divisor leaves the variable as it is.
        compound(
            g, [](int32_t a, int32_t b) { return b == 0 ? a : intDiv(a, b); },
            [](double a, double b) { return b == 0.0 ? a : a / b; });
        break;
    case RSHIFTEQUALS:
        bitCompound(g, shiftRight);
        break;
    case LSHIFTEQUALS:
        bitCompound(g, shiftLeft);
        break;
    case OREQUALS:
        bitCompound(g, [](int32_t a, int32_t b) { return a | b; });
        break;
    case ANDEQUALS:
        bitCompound(g, [](int32_t a, int32_t b) { return a & b; });
        break;
    case XOREQUALS:
        bitCompound(g, [](int32_t a, int32_t b) { return a ^ b; });
        break;

    case FATOD:
        pushDouble(g, loadBytes(g, 4));
        break;
    case DATOD:
        pushDouble(g, loadBytes(g, 8));
        break;
    case DTOFA:
        storeBytes(g, 4);
        break;
    case DTODA:
        storeBytes(g, 8);
        break;

    case GT:
        comparison(g, [](auto a, auto b) { return a > b; });
        break;
    case LT:
        comparison(g, [](auto a, auto b) { return a < b; });
        break;
    case EQ:
        comparison(g, [](auto a, auto b) { return a == b; });
        break;
    case GE:
        comparison(g, [](auto a, auto b) { return a >= b; });
        break;
    case LE:
        comparison(g, [](auto a, auto b) { return a <= b; });
        break;
    case NE:
        comparison(g, [](auto a, auto b) { return a != b; });
        break;
    case NOT:
        pushInteger(g, isZero(popValue(g)) ? 1 : 0);
        break;
    case AND: {
        const KeslValue b = popValue(g);
        const KeslValue a = popValue(g);
        pushInteger(g, !isZero(a) && !isZero(b) ? 1 : 0);
        break;
    }
    case OR: {
        const KeslValue b = popValue(g);
        const KeslValue a = popValue(g);
        pushInteger(g, !isZero(a) || !isZero(b) ? 1 : 0);
        break;
    }

    default:
        // The built-ins that reach the rest of the gateway; any other code does
        // nothing.
        kesl_Builtin(g, code);
        break;
    }
}

}  // namespace kesl
