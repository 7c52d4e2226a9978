#pragma once
// The operator codes of expression words (group 3): arithmetic, mathematical
// functions, comparisons and logic, bit operations, assignments, references and
// indexing, strings, conversions and console printing here; the built-ins that
// reach the rest of the gateway in KeslBuiltins.h. Each code pops its operands (the
// last one on top) and pushes one result; codes without a meaning do nothing.

#include <cstdint>
#include <cstring>

#include "KeslScript.h"

namespace kesl {

enum OperatorCode : uint32_t {
    PLUS = 100,
    MINUS = 101,
    MULTIPLY = 102,
    DIVIDE = 103,
    SQRT = 104,
    POW = 105,
    SIN = 106,
    COS = 107,
    TAN = 108,
    LOG10 = 109,
    LOG = 110,
    NEGATE = 111,
    DEREFERENCE = 112,
    ADDRESSOF = 113,
    ASSIGN = 114,
    EXP = 115,
    MODULO = 116,
    ABS = 117,
    INDEX = 118,
    ROWINDEX = 119,
    STRLEN = 123,
    STRCAT = 124,
    STRCMP = 125,
    STRNCMP = 126,
    MATCH = 127,
    STRCPY = 128,
    PRINT = 129,
    PRINTLN = 130,
    PRINTF = 131,
    ISNONFINITE = 141,
    ISNONFINITE2 = 142,
    ISFINITE = 143,
    BITAND = 152,
    BITOR = 153,
    BITXOR = 154,
    BITNOT = 155,
    FLOATBITS = 156,
    SPRINT = 165,
    SPRINTLN = 166,
    SPRINTV = 167,
    STRTOD = 168,
    STRTOL = 169,
    PLUSPLUS = 183,
    ZERO = 184,
    MINUSMINUS = 192,
    LSHIFT = 193,
    RSHIFT = 194,
    PLUSEQUALS = 195,
    MINUSEQUALS = 196,
    MULTIPLYEQUALS = 197,
    DIVIDEEQUALS = 198,
    RSHIFTEQUALS = 199,
    LSHIFTEQUALS = 200,
    OREQUALS = 201,
    ANDEQUALS = 202,
    XOREQUALS = 203,
    FATOD = 211,
    DTOFA = 212,
    DATOD = 213,
    DTODA = 214,
    GT = 250,
    LT = 251,
    EQ = 252,
    GE = 253,
    LE = 254,
    NOT = 255,
    AND = 256,
    OR = 257,
    NE = 258,
};

// Integer arithmetic with a defined result for every operand, and the bit-level
// double helpers; shared by the operators and the pre-decoded expressions.

inline int32_t wrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// The processor's answers: a divisor of 0 gives 0, the smallest integer over -1
// wraps to itself; the remainder keeps a == (a / b) * b + a % b.
inline int32_t intDiv(int32_t a, int32_t b)
{
    if (b == 0)
        return 0;
    if (b == -1)
        return wrapSub(0, a);
    return a / b;
}
inline int32_t intMod(int32_t a, int32_t b)
{
    if (b == 0)
        return a;
    if (b == -1)
        return 0;
    return a % b;
}
inline int32_t shiftLeft(int32_t a, int32_t n)
{
    const uint32_t count = static_cast<uint32_t>(n) & 0xFF;
    return count >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(a) << count);
}
inline int32_t shiftRight(int32_t a, int32_t n)
{
    const uint32_t count = static_cast<uint32_t>(n) & 0xFF;
    if (count >= 32)
        return a < 0 ? -1 : 0;
    return a >> count;
}

inline double flipSign(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    bits ^= uint64_t{1} << 63;
    std::memcpy(&d, &bits, sizeof bits);
    return d;
}

inline bool nonFinite(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return (bits >> 52 & 0x7FF) == 0x7FF;
}

/// Executes one operator code on the expression stack.
void ActionOperator(Glob& g, uint32_t code);

/// Where a reference points: the bytes from its offset to the end of its variable's
/// storage. A reference whose variable is not in the table, or whose offset is not
/// inside the storage, ends the script.
struct RefArea {
    uint8_t* p;
    size_t room;  // bytes from p to the end of the storage
    const KESL_VARIABLE* var;
};
RefArea refArea(Glob& g, int32_t reference);
/// The NUL-terminated text at a reference; ends the script when no NUL comes before
/// the end of the storage.
const char* refString(Glob& g, int32_t reference, size_t* length = nullptr);
/// Writes bytes (and, when terminate, a NUL after them) at a reference; ends the
/// script when the storage cannot hold them.
void refWrite(Glob& g, int32_t reference, const void* bytes, size_t n, bool terminate);
/// The text at reference s copied to reference d (append: after the text at d), with
/// its NUL; ends the script when either text is unterminated or d has no room.
void copyText(Glob& g, int32_t d, int32_t s, bool append);

}  // namespace kesl
