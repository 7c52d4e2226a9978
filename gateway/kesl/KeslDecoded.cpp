#include "KeslDecoded.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "AppKesl.h"
#include "KeslDebugger.h"
#include "KeslInterpreter.h"
#include "KeslOperators.h"

namespace kesl {

namespace {

union Val {
    int32_t i;
    double d;
};

inline Val intVal(int32_t i)
{
    Val v;
    v.i = i;
    return v;
}
inline Val doubleVal(double d)
{
    Val v;
    v.d = d;
    return v;
}

// How an operand is had.
enum Mode : uint8_t {
    M_INT,      // an integer known at load: a constant, an address, ZERO
    M_DOUBLE,   // a double constant
    M_VAR32,    // element 0 of an integer or word variable that has one
    M_VAR64,    // element 0 of a double variable that has one
    M_VAR8,     // element 0 of a byte variable that has one
    M_NODE,     // the value a node computes
    M_ELEMENT,  // an element of a variable that a node chooses, checked where it is used
    M_OBJECT,   // a variable that no tree reads (no element, or no value): only pushed
};

struct Operand {
    Mode mode = M_INT;
    char letter = 'I';      // of the value
    uint32_t node = 0;      // M_NODE, M_ELEMENT
    uint8_t* p = nullptr;   // M_VAR32, M_VAR64, M_VAR8: the variable's storage
    Val k{};                // M_INT, M_DOUBLE
    KESL_EXPOBJ object{};   // every other mode but M_NODE and M_ELEMENT: the object the words push
};

enum NodeOp : uint8_t {
    // M_ELEMENT nodes
    N_INDEX,
    N_ROWINDEX,
    // M_NODE nodes
    N_ADD_I, N_ADD_D, N_SUB_I, N_SUB_D, N_MUL_I, N_MUL_D, N_DIV_I, N_DIV_D,
    N_MOD, N_BITAND, N_BITOR, N_BITXOR, N_SHL, N_SHR,
    N_GT_I, N_GT_D, N_LT_I, N_LT_D, N_EQ_I, N_EQ_D, N_GE_I, N_GE_D, N_LE_I, N_LE_D, N_NE_I, N_NE_D,
    N_AND, N_OR, N_NOT, N_NEG, N_ABS, N_BITNOT,
    N_SQRT, N_SIN, N_COS, N_TAN, N_LOG10, N_LOG, N_EXP, N_POW, N_FLOATBITS, N_NONFINITE, N_FINITE,
    N_ASSIGN, N_INC, N_DEC, N_ADDEQ, N_SUBEQ, N_MULEQ, N_DIVEQ,
    N_SHREQ, N_SHLEQ, N_OREQ, N_ANDEQ, N_XOREQ,
    N_ADDRESS, N_STRLEN, N_STRCMP, N_STRCAT, N_STRCPY,
};

struct Node {
    NodeOp op = N_INDEX;
    char letter = 'I';  // of the value
    // M_ELEMENT nodes: the variable
    uint8_t vtype = 0;
    uint32_t var = 0;
    uint32_t dim2 = 0;
    uint64_t elements = 0;
    uint8_t* storage = nullptr;
    Operand a, b;
};

enum StepKind : uint8_t { S_ITEM, S_OPERATOR, S_CALL, S_GROUP };

// One step of an expression that is not one tree.
struct Step {
    StepKind kind = S_ITEM;
    bool pushable = true;  // S_ITEM: the tree's object can be pushed (else its words run)
    uint32_t value = 0;    // S_OPERATOR: code; S_CALL: function; S_GROUP: word index
    uint32_t from = 0, to = 0;  // S_ITEM: its words
    uint32_t peak = 0;          // S_ITEM: the most objects its words have on the stack
    Operand o;
};

struct Plan {
    bool tree = false;  // the whole expression is root
    Operand root;
    uint32_t peak = 0;  // tree: the most objects its words have on the stack
    std::vector<Step> steps;
};

struct Instr {
    uint32_t code = 0;
    uint32_t a = 0;  // expression, target (5) or case constant (6)
    uint32_t b = 0;  // target (4, 6)
};

}  // namespace

struct KeslDecoded {
    std::vector<Node> nodes;
    std::vector<Plan> plans;   // by expression
    std::vector<Instr> instrs;  // by instruction address, one more for the word after the last
};

namespace {

// ---- running trees ----

Val evalNode(Glob& g, const Node* N, uint32_t index);
uint32_t elementOf(Glob& g, const Node* N, uint32_t index);

[[noreturn]] __attribute__((noinline)) void elementError(Glob& g, const Node& n, uint32_t e)
{
    indexError(g, g.script.variables[n.var], e);
}

// An operand in two halves: start runs its words (a node's value, an element's
// index), finish reads it, as its operator takes it from the stack.
struct Pending {
    Val v;
    uint32_t e;
};

__attribute__((always_inline)) inline void start(Glob& g, const Node* N, const Operand& o, Pending& p)
{
    if (o.mode == M_NODE)
        p.v = evalNode(g, N, o.node);
    else if (o.mode == M_ELEMENT)
        p.e = elementOf(g, N, o.node);
}

__attribute__((always_inline)) inline Val readElement(Glob& g, const Node& n, uint32_t e)
{
    if (e >= n.elements) [[unlikely]]
        elementError(g, n, e);
    Val v;
    switch (n.vtype) {
    case VAR_DOUBLE:
        std::memcpy(&v.d, n.storage + size_t{e} * 8, 8);
        break;
    case VAR_BYTE:
        v.i = n.storage[e];
        break;
    default:
        std::memcpy(&v.i, n.storage + size_t{e} * 4, 4);
        break;
    }
    return v;
}

__attribute__((always_inline)) inline Val finish(Glob& g, const Node* N, const Operand& o, const Pending& p)
{
    Val v;
    switch (o.mode) {
    case M_VAR32:
        std::memcpy(&v.i, o.p, 4);
        return v;
    case M_VAR64:
        std::memcpy(&v.d, o.p, 8);
        return v;
    case M_VAR8:
        v.i = *o.p;
        return v;
    case M_NODE:
        return p.v;
    case M_ELEMENT:
        return readElement(g, N[o.node], p.e);
    default:
        return o.k;
    }
}

__attribute__((always_inline)) inline Val value(Glob& g, const Node* N, const Operand& o)
{
    Pending p{};
    start(g, N, o, p);
    return finish(g, N, o, p);
}

inline int32_t asI(const Operand& o, Val v)
{
    return o.letter == 'D' ? doubleToInt(v.d) : v.i;
}
inline double asD(const Operand& o, Val v)
{
    return o.letter == 'D' ? v.d : static_cast<double>(v.i);
}
inline bool zero(const Operand& o, Val v)
{
    return o.letter == 'D' ? v.d == 0.0 : v.i == 0;
}

// Where a target operand stores: element 0 of a variable (no check), or an element
// a node chose (checked where the words check it).
struct Place {
    uint8_t* base;
    uint8_t vtype;
    uint32_t e;
    const Node* node;  // null for element 0
};

__attribute__((always_inline)) inline Place startTarget(Glob& g, const Node* N, const Operand& a)
{
    switch (a.mode) {
    case M_VAR32:
        return Place{a.p, VAR_INT, 0, nullptr};
    case M_VAR64:
        return Place{a.p, VAR_DOUBLE, 0, nullptr};
    case M_VAR8:
        return Place{a.p, VAR_BYTE, 0, nullptr};
    default: {
        const Node& n = N[a.node];
        return Place{n.storage, n.vtype, elementOf(g, N, a.node), &n};
    }
    }
}

__attribute__((always_inline)) inline void checkPlace(Glob& g, const Place& t)
{
    if (t.node && t.e >= t.node->elements) [[unlikely]]
        elementError(g, *t.node, t.e);
}

__attribute__((always_inline)) inline Val readPlace(const Place& t)
{
    Val v;
    switch (t.vtype) {
    case VAR_DOUBLE:
        std::memcpy(&v.d, t.base + size_t{t.e} * 8, 8);
        break;
    case VAR_BYTE:
        v.i = t.base[t.e];
        break;
    default:
        std::memcpy(&v.i, t.base + size_t{t.e} * 4, 4);
        break;
    }
    return v;
}

// PutValue's conversions by the variable's type.
__attribute__((always_inline)) inline void writePlace(const Place& t, Val x, char letter)
{
    switch (t.vtype) {
    case VAR_DOUBLE: {
        const double d = letter == 'D' ? x.d : static_cast<double>(x.i);
        std::memcpy(t.base + size_t{t.e} * 8, &d, 8);
        break;
    }
    case VAR_BYTE:
        t.base[t.e] = static_cast<uint8_t>(letter == 'D' ? doubleToUnsigned(x.d) : static_cast<uint32_t>(x.i));
        break;
    default: {
        const int32_t i = letter == 'D' ? doubleToInt(x.d) : x.i;
        std::memcpy(t.base + size_t{t.e} * 4, &i, 4);
        break;
    }
    }
}

uint32_t elementOf(Glob& g, const Node* N, uint32_t index)
{
    const Node& n = N[index];
    const uint32_t base = n.a.mode == M_ELEMENT ? elementOf(g, N, n.a.node) : 0;
    const int32_t i = asI(n.b, value(g, N, n.b));
    if (n.op == N_INDEX)
        return base + static_cast<uint32_t>(i);
    // A row beyond every element is kept beyond them rather than wrapped back.
    const int64_t element = int64_t{i} * n.dim2;
    return element >= INT32_MIN && element <= UINT32_MAX ? static_cast<uint32_t>(element) : UINT32_MAX;
}

template <class IntOp, class DoubleOp>
__attribute__((always_inline)) inline Val compoundOp(Glob& g, const Node* N, const Node& n, IntOp intOp,
                                                     DoubleOp doubleOp)
{
    const Place t = startTarget(g, N, n.a);
    const Val x = value(g, N, n.b);
    checkPlace(g, t);
    const Val v = readPlace(t);
    if (t.vtype == VAR_DOUBLE) {
        const double r = doubleOp(v.d, asD(n.b, x));
        writePlace(t, doubleVal(r), 'D');
        return doubleVal(r);
    }
    const int32_t r = intOp(v.i, asI(n.b, x));
    writePlace(t, intVal(r), 'I');
    return n.b.letter == 'D' ? doubleVal(static_cast<double>(r)) : intVal(r);
}

template <class Op>
__attribute__((always_inline)) inline Val bitCompoundOp(Glob& g, const Node* N, const Node& n, Op op)
{
    const Place t = startTarget(g, N, n.a);
    const Val x = value(g, N, n.b);
    checkPlace(g, t);
    const Val v = readPlace(t);
    const int32_t r = op(t.vtype == VAR_DOUBLE ? doubleToInt(v.d) : v.i, asI(n.b, x));
    if (t.vtype != VAR_DOUBLE)
        writePlace(t, intVal(r), 'I');
    return intVal(r);
}

__attribute__((always_inline)) inline Val incrementOp(Glob& g, const Node* N, const Node& n, int32_t step)
{
    const Place t = startTarget(g, N, n.a);
    checkPlace(g, t);
    const Val v = readPlace(t);
    if (t.vtype == VAR_DOUBLE)
        return intVal(doubleToInt(v.d));
    writePlace(t, intVal(wrapAdd(v.i, step)), 'I');
    return intVal(v.i);
}

Val evalNode(Glob& g, const Node* N, uint32_t index)
{
    const Node& n = N[index];
    // Both operands of a binary operator: the first one's words, the second one's
    // words and its value, then the first one's value.
#define KESL_BINARY                            \
    Pending pa{};                              \
    start(g, N, n.a, pa);                      \
    const Val vb = value(g, N, n.b);           \
    const Val va = finish(g, N, n.a, pa)
    switch (n.op) {
    case N_ADD_I: {
        KESL_BINARY;
        return intVal(wrapAdd(va.i, vb.i));
    }
    case N_ADD_D: {
        KESL_BINARY;
        return doubleVal(asD(n.a, va) + asD(n.b, vb));
    }
    case N_SUB_I: {
        KESL_BINARY;
        return intVal(wrapSub(va.i, vb.i));
    }
    case N_SUB_D: {
        KESL_BINARY;
        return doubleVal(asD(n.a, va) - asD(n.b, vb));
    }
    case N_MUL_I: {
        KESL_BINARY;
        return intVal(wrapMul(va.i, vb.i));
    }
    case N_MUL_D: {
        KESL_BINARY;
        return doubleVal(asD(n.a, va) * asD(n.b, vb));
    }
    case N_DIV_I: {
        KESL_BINARY;
        return intVal(intDiv(va.i, vb.i));
    }
    case N_DIV_D: {
        KESL_BINARY;
        const double b = asD(n.b, vb);
        return doubleVal(b == 0.0 ? 0.0 : asD(n.a, va) / b);
    }
    case N_MOD: {
        KESL_BINARY;
        return intVal(intMod(asI(n.a, va), asI(n.b, vb)));
    }
    case N_BITAND: {
        KESL_BINARY;
        return intVal(asI(n.a, va) & asI(n.b, vb));
    }
    case N_BITOR: {
        KESL_BINARY;
        return intVal(asI(n.a, va) | asI(n.b, vb));
    }
    case N_BITXOR: {
        KESL_BINARY;
        return intVal(asI(n.a, va) ^ asI(n.b, vb));
    }
    case N_SHL: {
        KESL_BINARY;
        return intVal(shiftLeft(asI(n.a, va), asI(n.b, vb)));
    }
    case N_SHR: {
        KESL_BINARY;
        return intVal(shiftRight(asI(n.a, va), asI(n.b, vb)));
    }
#define KESL_COMPARE(I, D, op)                                  \
    case I: {                                                   \
        KESL_BINARY;                                            \
        return intVal(va.i op vb.i ? 1 : 0);                    \
    }                                                           \
    case D: {                                                   \
        KESL_BINARY;                                            \
        return intVal(asD(n.a, va) op asD(n.b, vb) ? 1 : 0);    \
    }
        KESL_COMPARE(N_GT_I, N_GT_D, >)
        KESL_COMPARE(N_LT_I, N_LT_D, <)
        KESL_COMPARE(N_EQ_I, N_EQ_D, ==)
        KESL_COMPARE(N_GE_I, N_GE_D, >=)
        KESL_COMPARE(N_LE_I, N_LE_D, <=)
        KESL_COMPARE(N_NE_I, N_NE_D, !=)
#undef KESL_COMPARE
    case N_AND: {
        KESL_BINARY;
        return intVal(!zero(n.a, va) && !zero(n.b, vb) ? 1 : 0);
    }
    case N_OR: {
        KESL_BINARY;
        return intVal(!zero(n.a, va) || !zero(n.b, vb) ? 1 : 0);
    }
    case N_POW: {
        KESL_BINARY;
        return doubleVal(std::pow(asD(n.a, va), asD(n.b, vb)));
    }
    case N_NOT:
        return intVal(zero(n.a, value(g, N, n.a)) ? 1 : 0);
    case N_NEG: {
        const Val x = value(g, N, n.a);
        return n.a.letter == 'D' ? doubleVal(flipSign(x.d)) : intVal(wrapSub(0, x.i));
    }
    case N_ABS: {
        const Val x = value(g, N, n.a);
        if (n.a.letter == 'D')
            return doubleVal(x.d < 0.0 ? flipSign(x.d) : x.d);
        return intVal(x.i < 0 ? wrapSub(0, x.i) : x.i);
    }
    case N_BITNOT:
        return intVal(~asI(n.a, value(g, N, n.a)));
    case N_SQRT:
        return doubleVal(std::sqrt(asD(n.a, value(g, N, n.a))));
    case N_SIN:
        return doubleVal(std::sin(asD(n.a, value(g, N, n.a))));
    case N_COS:
        return doubleVal(std::cos(asD(n.a, value(g, N, n.a))));
    case N_TAN:
        return doubleVal(std::tan(asD(n.a, value(g, N, n.a))));
    case N_LOG10:
        return doubleVal(std::log10(asD(n.a, value(g, N, n.a))));
    case N_LOG:
        return doubleVal(std::log(asD(n.a, value(g, N, n.a))));
    case N_EXP:
        return doubleVal(std::exp(asD(n.a, value(g, N, n.a))));
    case N_FLOATBITS: {
        const uint32_t bits = static_cast<uint32_t>(asI(n.a, value(g, N, n.a)));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return doubleVal(f);
    }
    case N_NONFINITE:
        return intVal(nonFinite(asD(n.a, value(g, N, n.a))) ? 1 : 0);
    case N_FINITE:
        return intVal(nonFinite(asD(n.a, value(g, N, n.a))) ? 0 : 1);

    case N_ASSIGN: {
        const Place t = startTarget(g, N, n.a);
        const Val x = value(g, N, n.b);
        checkPlace(g, t);
        writePlace(t, x, n.b.letter);
        return x;
    }
    case N_INC:
        return incrementOp(g, N, n, 1);
    case N_DEC:
        return incrementOp(g, N, n, -1);
    case N_ADDEQ:
        return compoundOp(g, N, n, wrapAdd, [](double a, double b) { return a + b; });
    case N_SUBEQ:
        return compoundOp(g, N, n, wrapSub, [](double a, double b) { return a - b; });
    case N_MULEQ:
        return compoundOp(g, N, n, wrapMul, [](double a, double b) { return a * b; });
    case N_DIVEQ:
        // A zero divisor leaves the variable as it is.
        return compoundOp(
            g, N, n, [](int32_t a, int32_t b) { return b == 0 ? a : intDiv(a, b); },
            [](double a, double b) { return b == 0.0 ? a : a / b; });
    case N_SHREQ:
        return bitCompoundOp(g, N, n, shiftRight);
    case N_SHLEQ:
        return bitCompoundOp(g, N, n, shiftLeft);
    case N_OREQ:
        return bitCompoundOp(g, N, n, [](int32_t a, int32_t b) { return a | b; });
    case N_ANDEQ:
        return bitCompoundOp(g, N, n, [](int32_t a, int32_t b) { return a & b; });
    case N_XOREQ:
        return bitCompoundOp(g, N, n, [](int32_t a, int32_t b) { return a ^ b; });

    case N_ADDRESS: {
        const Node& element = N[n.a.node];
        return intVal(static_cast<int32_t>((element.var << 16) + elementOf(g, N, n.a.node)));
    }
    case N_STRLEN: {
        size_t length;
        refString(g, asI(n.a, value(g, N, n.a)), &length);
        return intVal(static_cast<int32_t>(length));
    }
    case N_STRCMP: {
        Pending pa{};
        start(g, N, n.a, pa);
        const char* s2 = refString(g, asI(n.b, value(g, N, n.b)));
        const char* s1 = refString(g, asI(n.a, finish(g, N, n.a, pa)));
        return intVal(std::strcmp(s1, s2));
    }
    case N_STRCAT:
    case N_STRCPY: {
        KESL_BINARY;
        copyText(g, asI(n.a, va), asI(n.b, vb), n.op == N_STRCAT);
        return va;
    }
    case N_INDEX:
    case N_ROWINDEX:
        break;  // elements, never values
    }
#undef KESL_BINARY
    return intVal(0);
}

// ---- running steps ----

inline bool room(const KESL_STACK& s, uint32_t objects)
{
    return static_cast<size_t>(s.limit - s.top) >= size_t{objects} * 5;
}

void callFunction(Glob& g, uint32_t value)
{
    // The object on top goes to the first listed parameter.
    const KESL_FUNCTION& f = g.script.functions[value];
    for (uint32_t param : f.params) {
        KeslValue v = popValue(g);
        PutValue(g, KESL_EXPOBJ{OBJ_VARIABLE, param, 0, 0}, v);
    }
    Call(g, value);
}

void pushItem(Glob& g, const Node* N, const Step& s, uint32_t e)
{
    const Operand& o = s.o;
    if (o.mode != M_NODE && o.mode != M_ELEMENT) {
        pushObject(g, o.object);
        return;
    }
    if (!s.pushable || !room(*g.expressionStack, s.peak)) {
        evaluateWords(g, e, s.from, s.to);
        return;
    }
    if (o.mode == M_ELEMENT) {
        const uint32_t element = elementOf(g, N, o.node);
        pushObject(g, KESL_EXPOBJ{OBJ_VARIABLE, N[o.node].var, 0, element});
        return;
    }
    const Val v = evalNode(g, N, o.node);
    if (o.letter == 'D')
        pushDouble(g, v.d);
    else
        pushInteger(g, v.i);
}

// Runs expression e, leaving its result on the expression stack as Evaluate does.
void runPlan(Glob& g, const KeslDecoded& d, uint32_t e)
{
    const Plan& p = d.plans[e];
    if (p.tree) {
        Evaluate(g, e);  // a tree without the room its words need
        return;
    }
    const Node* N = d.nodes.data();
    for (const Step& s : p.steps) {
        switch (s.kind) {
        case S_ITEM:
            pushItem(g, N, s, e);
            break;
        case S_OPERATOR:
            ActionOperator(g, s.value);
            break;
        case S_CALL:
            callFunction(g, s.value);
            break;
        case S_GROUP: {
            char detail[48];
            std::snprintf(detail, sizeof detail, "Exp %u Word %u", e, s.value);
            keslError(g, errGroup, detail);
        }
        }
    }
}

// ---- decoding ----

constexpr uint32_t maxTreeDepth = 48;  // deeper trees split into steps (the run recurses)

struct Item {
    Operand o;
    uint32_t peak = 1;
    uint32_t depth = 0;
    uint32_t from = 0;
    bool pushable = true;
};

bool valued(const Operand& o)
{
    return o.mode != M_OBJECT;
}
bool target(const Operand& o)
{
    return o.mode == M_VAR32 || o.mode == M_VAR64 || o.mode == M_VAR8 || o.mode == M_ELEMENT;
}
bool hasValue(uint8_t type)
{
    return type == VAR_INT || type == VAR_DOUBLE || type == VAR_WORD || type == VAR_WORD2 || type == VAR_BYTE;
}

uint32_t arity(uint32_t code)
{
    switch (code) {
    case PLUS: case MINUS: case MULTIPLY: case DIVIDE: case MODULO: case BITAND: case BITOR: case BITXOR:
    case LSHIFT: case RSHIFT: case GT: case LT: case EQ: case GE: case LE: case NE: case AND: case OR: case POW:
    case ASSIGN: case PLUSEQUALS: case MINUSEQUALS: case MULTIPLYEQUALS: case DIVIDEEQUALS: case RSHIFTEQUALS:
    case LSHIFTEQUALS: case OREQUALS: case ANDEQUALS: case XOREQUALS: case INDEX: case ROWINDEX: case STRCMP:
    case STRCAT: case STRCPY:
        return 2;
    case NOT: case NEGATE: case ABS: case BITNOT: case SQRT: case SIN: case COS: case TAN: case LOG10: case LOG:
    case EXP: case FLOATBITS: case ISNONFINITE: case ISNONFINITE2: case ISFINITE: case PLUSPLUS: case MINUSMINUS:
    case ADDRESSOF: case STRLEN:
        return 1;
    default:
        return 0;
    }
}

class Decoder {
public:
    Decoder(KeslTables& t, KeslDecoded& d) : t_(t), d_(d) {}

    void expression(uint32_t e)
    {
        const std::vector<uint32_t>& words = t_.expressions[e].words;
        Plan& plan = d_.plans[e];
        items_.clear();
        bool steps = false;
        for (uint32_t k = 0; k < words.size(); ++k) {
            const uint32_t value = words[k] & wordValueMask;
            switch (words[k] >> 24) {
            case GROUP_VARIABLE:
                items_.push_back(Item{variable(value), 1, 0, k, true});
                break;
            case GROUP_CONSTANT:
                items_.push_back(Item{constant(value), 1, 0, k, true});
                break;
            case GROUP_OPERATOR:
                if (!operation(value, k)) {
                    flush(plan, k);
                    plan.steps.push_back(Step{S_OPERATOR, true, value, 0, 0, 0, {}});
                    steps = true;
                }
                break;
            case GROUP_FUNCTION:
                flush(plan, k);
                plan.steps.push_back(Step{S_CALL, true, value, 0, 0, 0, {}});
                steps = true;
                break;
            default:
                flush(plan, k);
                plan.steps.push_back(Step{S_GROUP, true, k, 0, 0, 0, {}});
                steps = true;
                break;
            }
        }
        if (!steps && items_.size() == 1 && valued(items_[0].o)) {
            plan.tree = true;
            plan.root = items_[0].o;
            plan.peak = items_[0].peak;
        } else {
            flush(plan, static_cast<uint32_t>(words.size()));
        }
    }

private:
    Operand variable(uint32_t v)
    {
        KESL_VARIABLE& var = t_.variables[v];
        Operand o;
        o.object = KESL_EXPOBJ{OBJ_VARIABLE, v, 0, 0};
        o.letter = var.type == VAR_DOUBLE ? 'D' : 'I';
        o.mode = M_OBJECT;
        if (hasValue(var.type) && var.elements > 0) {
            o.p = var.storage.get();
            o.mode = var.type == VAR_DOUBLE ? M_VAR64 : var.type == VAR_BYTE ? M_VAR8 : M_VAR32;
        }
        return o;
    }

    Operand constant(uint32_t c)
    {
        const KESL_CONSTANT& k = t_.constants[c];
        Operand o;
        o.object = KESL_EXPOBJ{OBJ_CONSTANT, c, 0, 0};
        if (k.letter == 'I') {
            o.mode = M_INT;
            o.k = intVal(k.i);
        } else {
            o.mode = M_DOUBLE;
            o.letter = 'D';
            o.k = doubleVal(k.d);
        }
        return o;
    }

    // The variable an operand names, when it is a leaf of a variable with a value.
    bool variableOf(const Operand& o, uint32_t& var) const
    {
        if (o.mode == M_NODE || o.mode == M_ELEMENT || o.object.kind != OBJ_VARIABLE)
            return false;
        var = o.object.w1;
        return hasValue(t_.variables[var].type);
    }

    // Pushes the items a step must find on the stack, in their order.
    void flush(Plan& plan, uint32_t k)
    {
        for (size_t j = 0; j < items_.size(); ++j) {
            const Item& it = items_[j];
            Step s;
            s.kind = S_ITEM;
            s.pushable = it.pushable;
            s.from = it.from;
            s.to = j + 1 < items_.size() ? items_[j + 1].from : k;
            s.peak = it.peak;
            s.o = it.o;
            plan.steps.push_back(s);
        }
        items_.clear();
    }

    // The operator at word k over the items on top, as a new item; false when no
    // tree can do what its code does with them.
    bool operation(uint32_t code, uint32_t k)
    {
        if (code == ZERO) {
            Operand o;
            o.object = KESL_EXPOBJ{OBJ_INTEGER, 0, 0, 0};
            items_.push_back(Item{o, 1, 0, k, true});
            return true;
        }
        const uint32_t n = arity(code);
        if (n == 0 || items_.size() < n)
            return false;
        const Item* first = &items_[items_.size() - n];
        Node node;
        node.a = first[0].o;
        if (n == 2)
            node.b = first[1].o;
        uint32_t depth = 0;
        uint32_t peak = 1;
        for (uint32_t j = 0; j < n; ++j) {
            depth = std::max(depth, first[j].depth);
            peak = std::max(peak, j + first[j].peak);
        }
        if (depth + 1 > maxTreeDepth)
            return false;

        const Operand& a = node.a;
        const Operand& b = node.b;
        const bool ints = n == 2 && a.letter == 'I' && b.letter == 'I';
        Mode mode = M_NODE;
        bool pushable = true;
        uint32_t var = 0;
        switch (code) {
        case ADDRESSOF:
            if (a.mode == M_ELEMENT) {
                node.op = N_ADDRESS;
                pushable = false;  // its object carries the element too
                break;
            }
            if (a.mode == M_NODE)
                return false;
            {
                // A leaf: the address is known now.
                Operand o;
                o.object = KESL_EXPOBJ{OBJ_INTEGER, a.object.w1 << 16, 0, 0};
                o.k = intVal(static_cast<int32_t>(a.object.w1 << 16));
                const uint32_t from = first[0].from;
                items_.pop_back();
                items_.push_back(Item{o, 1, 0, from, true});
                return true;
            }
        case INDEX:
        case ROWINDEX: {
            if (a.mode == M_ELEMENT) {
                var = d_.nodes[a.node].var;
            } else if (!variableOf(a, var)) {
                return false;
            }
            if (!valued(b))
                return false;
            const KESL_VARIABLE& v = t_.variables[var];
            node.op = code == INDEX ? N_INDEX : N_ROWINDEX;
            node.var = var;
            node.vtype = v.type;
            node.dim2 = v.dim2;
            node.elements = v.elements;
            node.storage = v.storage.get();
            node.letter = v.type == VAR_DOUBLE ? 'D' : 'I';
            mode = M_ELEMENT;
            break;
        }
        case ASSIGN:
        case PLUSEQUALS:
        case MINUSEQUALS:
        case MULTIPLYEQUALS:
        case DIVIDEEQUALS:
        case RSHIFTEQUALS:
        case LSHIFTEQUALS:
        case OREQUALS:
        case ANDEQUALS:
        case XOREQUALS: {
            if (!target(a) || !valued(b))
                return false;
            const bool dv = a.letter == 'D';
            switch (code) {
            case ASSIGN:
                node.op = N_ASSIGN;
                node.letter = b.letter;
                break;
            case PLUSEQUALS:
            case MINUSEQUALS:
            case MULTIPLYEQUALS:
            case DIVIDEEQUALS:
                node.op = code == PLUSEQUALS ? N_ADDEQ : code == MINUSEQUALS ? N_SUBEQ
                        : code == MULTIPLYEQUALS ? N_MULEQ : N_DIVEQ;
                node.letter = dv || b.letter == 'D' ? 'D' : 'I';
                break;
            default:
                node.op = code == RSHIFTEQUALS ? N_SHREQ : code == LSHIFTEQUALS ? N_SHLEQ
                        : code == OREQUALS ? N_OREQ : code == ANDEQUALS ? N_ANDEQ : N_XOREQ;
                break;
            }
            break;
        }
        case PLUSPLUS:
        case MINUSMINUS:
            if (!target(a))
                return false;
            node.op = code == PLUSPLUS ? N_INC : N_DEC;
            break;
        case STRCAT:
        case STRCPY:
            // The destination's object is the result: only a value, which no later
            // read can change.
            if ((a.mode != M_INT && a.mode != M_DOUBLE && a.mode != M_NODE) || !valued(b))
                return false;
            node.op = code == STRCAT ? N_STRCAT : N_STRCPY;
            node.letter = a.letter;
            pushable = false;
            break;
        default: {
            if (!valued(a) || (n == 2 && !valued(b)))
                return false;
            switch (code) {
            case PLUS: node.op = ints ? N_ADD_I : N_ADD_D; break;
            case MINUS: node.op = ints ? N_SUB_I : N_SUB_D; break;
            case MULTIPLY: node.op = ints ? N_MUL_I : N_MUL_D; break;
            case DIVIDE: node.op = ints ? N_DIV_I : N_DIV_D; break;
            case GT: node.op = ints ? N_GT_I : N_GT_D; break;
            case LT: node.op = ints ? N_LT_I : N_LT_D; break;
            case EQ: node.op = ints ? N_EQ_I : N_EQ_D; break;
            case GE: node.op = ints ? N_GE_I : N_GE_D; break;
            case LE: node.op = ints ? N_LE_I : N_LE_D; break;
            case NE: node.op = ints ? N_NE_I : N_NE_D; break;
            case MODULO: node.op = N_MOD; break;
            case BITAND: node.op = N_BITAND; break;
            case BITOR: node.op = N_BITOR; break;
            case BITXOR: node.op = N_BITXOR; break;
            case LSHIFT: node.op = N_SHL; break;
            case RSHIFT: node.op = N_SHR; break;
            case AND: node.op = N_AND; break;
            case OR: node.op = N_OR; break;
            case POW: node.op = N_POW; break;
            case NOT: node.op = N_NOT; break;
            case NEGATE: node.op = N_NEG; break;
            case ABS: node.op = N_ABS; break;
            case BITNOT: node.op = N_BITNOT; break;
            case SQRT: node.op = N_SQRT; break;
            case SIN: node.op = N_SIN; break;
            case COS: node.op = N_COS; break;
            case TAN: node.op = N_TAN; break;
            case LOG10: node.op = N_LOG10; break;
            case LOG: node.op = N_LOG; break;
            case EXP: node.op = N_EXP; break;
            case FLOATBITS: node.op = N_FLOATBITS; break;
            case ISNONFINITE: case ISNONFINITE2: node.op = N_NONFINITE; break;
            case ISFINITE: node.op = N_FINITE; break;
            case STRLEN: node.op = N_STRLEN; break;
            case STRCMP: node.op = N_STRCMP; break;
            default:
                return false;
            }
            switch (code) {
            case PLUS: case MINUS: case MULTIPLY: case DIVIDE:
                node.letter = ints ? 'I' : 'D';
                break;
            case NEGATE: case ABS:
                node.letter = a.letter;
                break;
            case POW: case SQRT: case SIN: case COS: case TAN: case LOG10: case LOG: case EXP: case FLOATBITS:
                node.letter = 'D';
                break;
            default:
                node.letter = 'I';
                break;
            }
            break;
        }
        }

        const uint32_t from = first[0].from;
        Item it;
        it.o.mode = mode;
        it.o.letter = node.letter;
        it.o.node = static_cast<uint32_t>(d_.nodes.size());
        it.peak = peak;
        it.depth = depth + 1;
        it.from = from;
        it.pushable = pushable;
        d_.nodes.push_back(node);
        items_.resize(items_.size() - n);
        items_.push_back(it);
        return true;
    }

    KeslTables& t_;
    KeslDecoded& d_;
    std::vector<Item> items_;
};

}  // namespace

std::shared_ptr<KeslDecoded> decodeInstructions(KeslTables& t)
{
    try {
        auto d = std::make_shared<KeslDecoded>();
        d->plans.resize(t.expressions.size());
        Decoder decoder(t, *d);
        for (uint32_t e = 0; e < t.expressions.size(); ++e)
            decoder.expression(e);
        d->instrs.assign(t.icodeCount + size_t{1}, Instr{});
        for (uint32_t pc = 0; pc < t.icodeCount; ++pc) {
            if (!t.instructionStart[pc])
                continue;
            Instr& in = d->instrs[pc];
            in.code = t.icode[pc] & codeMask;
            switch (in.code) {
            case I_EXPRESSION:
            case I_RETURN_VALUE:
            case I_JUMP:
                in.a = t.icode[pc + 1];
                break;
            case I_IF_ZERO:
            case I_CASE:
                in.a = t.icode[pc + 1];
                in.b = t.icode[pc + 2];
                break;
            default:
                break;
            }
        }
        return d;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void callDecoded(Glob& g, uint32_t f)
{
    const KESL_FUNCTION& fn = g.script.functions[f];
    kesl_Push(g, *g.returnStack, &g.pc, sizeof g.pc);
    g.pc = fn.entry;
    const KeslDecoded& d = *g.script.decoded;
    const Instr* const code = d.instrs.data();
    const Node* const N = d.nodes.data();
    const Plan* const plans = d.plans.data();
    KESL_STACK& xs = *g.expressionStack;
    for (;;) {
        if (g.debug) [[unlikely]] {
            const uint32_t word = g.script.icode[g.pc];
            if ((word & breakpointBit) ||
                ((word & statementBit) && (g.step || (g.range && g.rangeStart <= g.pc && g.pc < g.rangeEnd))))
                IcodeBreak(g);
        }
        const uint32_t at = g.pc;
        const Instr& in = code[at];
        switch (in.code) {
        case I_EXPRESSION: {
            g.pc = at + 2;
            const Plan& p = plans[in.a];
            if (p.tree && room(xs, p.peak)) {
                const Val v = value(g, N, p.root);
                if (p.root.letter == 'I')
                    g.caseValue = v.i;
                break;
            }
            const uint32_t depth = xs.entries;
            runPlan(g, d, in.a);
            KeslValue v = popValue(g);
            if (v.letter == 'I')
                g.caseValue = v.i;
            while (xs.entries > depth)
                kesl_Pop(g, xs);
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
            g.pc = at + 1;
            const Plan& p = plans[in.a];
            if (p.tree && room(xs, p.peak)) {
                const Val v = value(g, N, p.root);
                if (p.root.letter == 'D')
                    pushDouble(g, v.d);
                else
                    pushInteger(g, v.i);
            } else {
                runPlan(g, d, in.a);
                pushValue(g, popValue(g));
            }
            std::memcpy(&g.pc, kesl_Pop(g, *g.returnStack), sizeof g.pc);
            return;
        }
        case I_IF_ZERO: {
            g.pc = at + 3;
            const Plan& p = plans[in.a];
            bool isZeroValue;
            if (p.tree && room(xs, p.peak)) {
                isZeroValue = zero(p.root, value(g, N, p.root));
            } else {
                runPlan(g, d, in.a);
                isZeroValue = isZero(popValue(g));
            }
            if (isZeroValue)
                g.pc = in.b;
            break;
        }
        case I_JUMP:
            g.pc = in.a;
            break;
        case I_CASE:
            g.pc = g.caseValue == static_cast<int32_t>(in.a) ? at + 3 : in.b;
            break;
        case I_EXIT:
            throw ScriptEnd{};
        default: {
            g.pc = at + 1;
            char detail[16];
            std::snprintf(detail, sizeof detail, "%04x", at);
            keslError(g, errInstruction, detail);
        }
        }
    }
}

}  // namespace kesl
