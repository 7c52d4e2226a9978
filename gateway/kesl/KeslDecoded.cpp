#include "KeslDecoded.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "AppKesl.h"
#include "KeslBuiltins.h"
#include "KeslDebugger.h"
#include "KeslDecodedForm.h"
#include "KeslInterpreter.h"
#include "KeslOperators.h"

namespace kesl {

namespace decoded {

namespace {

// ---- running trees ----

uint32_t elementOf(Glob& g, const Node* N, uint32_t index);

inline Val evalNode(Glob& g, const Node* N, uint32_t index)
{
    const Node& n = N[index];
    return n.fn(g, N, n);
}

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

// Operand classes an operator's code is made for at load, so that the operand
// needs no test of its mode as it runs: a value known at load, element 0 of an
// integer or of a double variable, a node's value, or any (tested as it runs).
enum Cls : uint8_t { C_K, C_V32, C_V64, C_NODE, C_ANY, C_COUNT };

inline Cls classOf(const Operand& o)
{
    switch (o.mode) {
    case M_INT:
    case M_DOUBLE:
        return C_K;
    case M_VAR32:
        return C_V32;
    case M_VAR64:
        return C_V64;
    case M_NODE:
        return C_NODE;
    default:
        return C_ANY;
    }
}

template <Cls C>
struct Opnd {
    static __attribute__((always_inline)) inline void start(Glob& g, const Node* N, const Operand& o, Pending& p)
    {
        if constexpr (C == C_NODE)
            p.v = evalNode(g, N, o.node);
        else if constexpr (C == C_ANY)
            decoded::start(g, N, o, p);
        else {
            (void)g;
            (void)N;
            (void)o;
            (void)p;
        }
    }
    static __attribute__((always_inline)) inline Val finish(Glob& g, const Node* N, const Operand& o,
                                                            const Pending& p)
    {
        if constexpr (C == C_K) {
            return o.k;
        } else if constexpr (C == C_V32) {
            Val v;
            std::memcpy(&v.i, o.p, 4);
            return v;
        } else if constexpr (C == C_V64) {
            Val v;
            std::memcpy(&v.d, o.p, 8);
            return v;
        } else if constexpr (C == C_NODE) {
            return p.v;
        } else {
            return decoded::finish(g, N, o, p);
        }
    }
    static __attribute__((always_inline)) inline Val value(Glob& g, const Node* N, const Operand& o)
    {
        if constexpr (C == C_NODE) {
            return evalNode(g, N, o.node);
        } else {
            Pending p{};
            start(g, N, o, p);
            return finish(g, N, o, p);
        }
    }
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

template <Cls C>
__attribute__((always_inline)) inline Place startTargetT(Glob& g, const Node* N, const Operand& a)
{
    if constexpr (C == C_V32)
        return Place{a.p, VAR_INT, 0, nullptr};
    else if constexpr (C == C_V64)
        return Place{a.p, VAR_DOUBLE, 0, nullptr};
    else
        return startTarget(g, N, a);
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
    return n.element(g, N, n);
}

// The element an index or row node chooses: its base's words, then the index.
// A row beyond every element is kept beyond them rather than wrapped back.
inline uint32_t rowElement(int32_t i, uint32_t dim2)
{
    const int64_t element = int64_t{i} * dim2;
    return element >= INT32_MIN && element <= UINT32_MAX ? static_cast<uint32_t>(element) : UINT32_MAX;
}

// NESTED: 0 the base is a variable, 1 any element node, 2 a row of a variable
// (m[r][c]), worked out here.
template <bool ROW, int NESTED, Cls CB>
uint32_t elementCode(Glob& g, const Node* N, const Node& n)
{
    uint32_t base = 0;
    if constexpr (NESTED == 1) {
        base = elementOf(g, N, n.a.node);
    } else if constexpr (NESTED == 2) {
        const Node& row = N[n.a.node];
        base = rowElement(asI(row.b, value(g, N, row.b)), row.dim2);
    }
    const int32_t i = asI(n.b, Opnd<CB>::value(g, N, n.b));
    if constexpr (!ROW) {
        return base + static_cast<uint32_t>(i);
    } else {
        (void)base;
        return rowElement(i, n.dim2);
    }
}

template <bool ROW, int NESTED>
ElementFn elementFor(Cls b)
{
    static constexpr std::array<ElementFn, C_COUNT> row{
        &elementCode<ROW, NESTED, C_K>, &elementCode<ROW, NESTED, C_V32>, &elementCode<ROW, NESTED, C_V64>,
        &elementCode<ROW, NESTED, C_NODE>, &elementCode<ROW, NESTED, C_ANY>};
    return row[b];
}

template <Cls CA, Cls CB, class IntOp, class DoubleOp>
__attribute__((always_inline)) inline Val compoundOp(Glob& g, const Node* N, const Node& n, IntOp intOp,
                                                     DoubleOp doubleOp)
{
    const Place t = startTargetT<CA>(g, N, n.a);
    const Val x = Opnd<CB>::value(g, N, n.b);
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

template <Cls CA, Cls CB, class Op>
__attribute__((always_inline)) inline Val bitCompoundOp(Glob& g, const Node* N, const Node& n, Op op)
{
    const Place t = startTargetT<CA>(g, N, n.a);
    const Val x = Opnd<CB>::value(g, N, n.b);
    checkPlace(g, t);
    const Val v = readPlace(t);
    const int32_t r = op(t.vtype == VAR_DOUBLE ? doubleToInt(v.d) : v.i, asI(n.b, x));
    if (t.vtype != VAR_DOUBLE)
        writePlace(t, intVal(r), 'I');
    return intVal(r);
}

template <Cls CA>
__attribute__((always_inline)) inline Val incrementOp(Glob& g, const Node* N, const Node& n, int32_t step)
{
    const Place t = startTargetT<CA>(g, N, n.a);
    checkPlace(g, t);
    const Val v = readPlace(t);
    if (t.vtype == VAR_DOUBLE)
        return intVal(doubleToInt(v.d));
    writePlace(t, intVal(wrapAdd(v.i, step)), 'I');
    return intVal(v.i);
}

// One operator's code: OP is a constant, so each instance keeps its own case.
template <NodeOp OP, Cls CA, Cls CB>
Val evalOp(Glob& g, const Node* N, const Node& n)
{
    using A = Opnd<CA>;
    using B = Opnd<CB>;
    (void)g;
    (void)N;
    (void)n;
    // Both operands of a binary operator: the first one's words, the second one's
    // words and its value, then the first one's value.
#define KESL_BINARY                            \
    Pending pa{};                              \
    A::start(g, N, n.a, pa);                      \
    const Val vb = B::value(g, N, n.b);           \
    const Val va = A::finish(g, N, n.a, pa)
    switch (OP) {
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
        return intVal(zero(n.a, A::value(g, N, n.a)) ? 1 : 0);
    case N_NEG: {
        const Val x = A::value(g, N, n.a);
        return n.a.letter == 'D' ? doubleVal(flipSign(x.d)) : intVal(wrapSub(0, x.i));
    }
    case N_ABS: {
        const Val x = A::value(g, N, n.a);
        if (n.a.letter == 'D')
            return doubleVal(x.d < 0.0 ? flipSign(x.d) : x.d);
        return intVal(x.i < 0 ? wrapSub(0, x.i) : x.i);
    }
    case N_BITNOT:
        return intVal(~asI(n.a, A::value(g, N, n.a)));
    case N_SQRT:
        return doubleVal(std::sqrt(asD(n.a, A::value(g, N, n.a))));
    case N_SIN:
        return doubleVal(std::sin(asD(n.a, A::value(g, N, n.a))));
    case N_COS:
        return doubleVal(std::cos(asD(n.a, A::value(g, N, n.a))));
    case N_TAN:
        return doubleVal(std::tan(asD(n.a, A::value(g, N, n.a))));
    case N_LOG10:
        return doubleVal(std::log10(asD(n.a, A::value(g, N, n.a))));
    case N_LOG:
        return doubleVal(std::log(asD(n.a, A::value(g, N, n.a))));
    case N_EXP:
        return doubleVal(std::exp(asD(n.a, A::value(g, N, n.a))));
    case N_FLOATBITS: {
        const uint32_t bits = static_cast<uint32_t>(asI(n.a, A::value(g, N, n.a)));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return doubleVal(f);
    }
    case N_NONFINITE:
        return intVal(nonFinite(asD(n.a, A::value(g, N, n.a))) ? 1 : 0);
    case N_FINITE:
        return intVal(nonFinite(asD(n.a, A::value(g, N, n.a))) ? 0 : 1);

    case N_ASSIGN: {
        const Place t = startTargetT<CA>(g, N, n.a);
        const Val x = B::value(g, N, n.b);
        checkPlace(g, t);
        writePlace(t, x, n.b.letter);
        return x;
    }
    case N_INC:
        return incrementOp<CA>(g, N, n, 1);
    case N_DEC:
        return incrementOp<CA>(g, N, n, -1);
    case N_ADDEQ:
        return compoundOp<CA, CB>(g, N, n, wrapAdd, [](double a, double b) { return a + b; });
    case N_SUBEQ:
        return compoundOp<CA, CB>(g, N, n, wrapSub, [](double a, double b) { return a - b; });
    case N_MULEQ:
        return compoundOp<CA, CB>(g, N, n, wrapMul, [](double a, double b) { return a * b; });
    case N_DIVEQ:
        // A zero divisor leaves the variable as it is.
        return compoundOp<CA, CB>(
            g, N, n, [](int32_t a, int32_t b) { return b == 0 ? a : intDiv(a, b); },
            [](double a, double b) { return b == 0.0 ? a : a / b; });
    case N_SHREQ:
        return bitCompoundOp<CA, CB>(g, N, n, shiftRight);
    case N_SHLEQ:
        return bitCompoundOp<CA, CB>(g, N, n, shiftLeft);
    case N_OREQ:
        return bitCompoundOp<CA, CB>(g, N, n, [](int32_t a, int32_t b) { return a | b; });
    case N_ANDEQ:
        return bitCompoundOp<CA, CB>(g, N, n, [](int32_t a, int32_t b) { return a & b; });
    case N_XOREQ:
        return bitCompoundOp<CA, CB>(g, N, n, [](int32_t a, int32_t b) { return a ^ b; });

    case N_ADDRESS: {
        const Node& element = N[n.a.node];
        return intVal(static_cast<int32_t>((element.var << 16) + elementOf(g, N, n.a.node)));
    }
    case N_STRLEN: {
        size_t length;
        refString(g, asI(n.a, A::value(g, N, n.a)), &length);
        return intVal(static_cast<int32_t>(length));
    }
    case N_STRCMP: {
        Pending pa{};
        A::start(g, N, n.a, pa);
        const char* s2 = refString(g, asI(n.b, B::value(g, N, n.b)));
        const char* s1 = refString(g, asI(n.a, A::finish(g, N, n.a, pa)));
        return intVal(std::strcmp(s1, s2));
    }
    case N_STRCAT:
    case N_STRCPY: {
        KESL_BINARY;
        copyText(g, asI(n.a, va), asI(n.b, vb), OP == N_STRCAT);
        return va;
    }
    case N_LEAF:
        return A::value(g, N, n.a);
    case N_INDEX:
    case N_ROWINDEX:
    case N_COUNT:
        break;  // elements, never values
    }
#undef KESL_BINARY
    return intVal(0);
}

template <size_t... K>
constexpr auto makeOps(std::index_sequence<K...>)
{
    return std::array<EvalFn, sizeof...(K)>{&evalOp<static_cast<NodeOp>(K), C_ANY, C_ANY>...};
}
constexpr auto opCode = makeOps(std::make_index_sequence<N_COUNT>());

// The code of an operator made for its operands' classes.
template <NodeOp OP, Cls CA>
constexpr std::array<EvalFn, C_COUNT> byB()
{
    return {&evalOp<OP, CA, C_K>, &evalOp<OP, CA, C_V32>, &evalOp<OP, CA, C_V64>, &evalOp<OP, CA, C_NODE>,
            &evalOp<OP, CA, C_ANY>};
}
template <NodeOp OP>
EvalFn typed(Cls a, Cls b)
{
    static constexpr std::array<std::array<EvalFn, C_COUNT>, C_COUNT> grid{
        byB<OP, C_K>(), byB<OP, C_V32>(), byB<OP, C_V64>(), byB<OP, C_NODE>(), byB<OP, C_ANY>()};
    return grid[a][b];
}
template <NodeOp OP>
EvalFn typedTarget(Cls a, Cls b)
{
    // A target is element 0 of an integer or double variable, or any.
    const Cls t = a == C_V32 || a == C_V64 ? a : C_ANY;
    static constexpr std::array<std::array<EvalFn, C_COUNT>, 3> grid{byB<OP, C_V32>(), byB<OP, C_V64>(),
                                                                       byB<OP, C_ANY>()};
    return grid[t == C_V32 ? 0 : t == C_V64 ? 1 : 2][b];
}
template <NodeOp OP>
EvalFn typedUnary(Cls a)
{
    static constexpr std::array<EvalFn, C_COUNT> row{&evalOp<OP, C_K, C_ANY>, &evalOp<OP, C_V32, C_ANY>,
                                                     &evalOp<OP, C_V64, C_ANY>, &evalOp<OP, C_NODE, C_ANY>,
                                                     &evalOp<OP, C_ANY, C_ANY>};
    return row[a];
}

}  // namespace

// ---- the code chosen at load ----

ElementFn elementFor(const Node& n, const std::vector<Node>& nodes)
{
    const Cls b = classOf(n.b);
    if (n.op == N_ROWINDEX)
        return n.a.mode == M_ELEMENT ? elementFor<true, 1>(b) : elementFor<true, 0>(b);
    if (n.a.mode != M_ELEMENT)
        return elementFor<false, 0>(b);
    const Node& base = nodes[n.a.node];
    if (base.op == N_ROWINDEX && base.a.mode != M_ELEMENT)
        return elementFor<false, 2>(b);
    return elementFor<false, 1>(b);
}

EvalFn codeFor(const Node& n)
{
    const Cls a = classOf(n.a), b = classOf(n.b);
    switch (n.op) {
#define KESL_TYPED(op) \
    case op:           \
        return typed<op>(a, b);
        KESL_TYPED(N_ADD_I)
        KESL_TYPED(N_ADD_D)
        KESL_TYPED(N_SUB_I)
        KESL_TYPED(N_SUB_D)
        KESL_TYPED(N_MUL_I)
        KESL_TYPED(N_MUL_D)
        KESL_TYPED(N_DIV_I)
        KESL_TYPED(N_DIV_D)
        KESL_TYPED(N_MOD)
        KESL_TYPED(N_GT_I)
        KESL_TYPED(N_GT_D)
        KESL_TYPED(N_LT_I)
        KESL_TYPED(N_LT_D)
        KESL_TYPED(N_EQ_I)
        KESL_TYPED(N_EQ_D)
        KESL_TYPED(N_GE_I)
        KESL_TYPED(N_GE_D)
        KESL_TYPED(N_LE_I)
        KESL_TYPED(N_LE_D)
        KESL_TYPED(N_NE_I)
        KESL_TYPED(N_NE_D)
#undef KESL_TYPED
    case N_ASSIGN:
        return typedTarget<N_ASSIGN>(a, b);
    case N_ADDEQ:
        return typedTarget<N_ADDEQ>(a, b);
    case N_SUBEQ:
        return typedTarget<N_SUBEQ>(a, b);
    case N_MULEQ:
        return typedTarget<N_MULEQ>(a, b);
    case N_DIVEQ:
        return typedTarget<N_DIVEQ>(a, b);
    case N_INC:
        return typedUnary<N_INC>(a == C_V32 ? C_V32 : C_ANY);
    case N_DEC:
        return typedUnary<N_DEC>(a == C_V32 ? C_V32 : C_ANY);
    case N_NOT:
        return typedUnary<N_NOT>(a);
    case N_LEAF:
        return typedUnary<N_LEAF>(a);
    case N_STRLEN:
        return typedUnary<N_STRLEN>(a);
    default:
        return opCode[n.op];
    }
}

namespace {

// ---- running steps ----

inline bool room(const KESL_STACK& s, uint32_t objects)
{
    return static_cast<size_t>(s.limit - s.top) >= size_t{objects} * 5;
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

void addOrSubtractValues(Glob& g, uint32_t code)
{
    const KeslValue b = popValue(g);
    const KeslValue a = popValue(g);
    if (a.letter != 'D' && b.letter != 'D')
        pushInteger(g, code == PLUS ? wrapAdd(a.i, b.i) : wrapSub(a.i, b.i));
    else
        pushDouble(g, code == PLUS ? asDouble(a) + asDouble(b) : asDouble(a) - asDouble(b));
}

// + or - of the two objects on top, the operator's own code without its dispatch.
__attribute__((always_inline)) inline void addOrSubtract(Glob& g, uint32_t code)
{
    KESL_STACK& xs = *g.expressionStack;
    uint32_t* const t = xs.top;
    if (xs.entries >= 2 && t[-1] == sizeof(KESL_EXPOBJ) && t[-6] == sizeof(KESL_EXPOBJ) && t[-5] == OBJ_INTEGER &&
        t[-10] == OBJ_INTEGER) {
        // Two integer objects (results of calls) give way to their sum, as popping
        // both and pushing it would leave it.
        const int32_t a = static_cast<int32_t>(t[-9]), b = static_cast<int32_t>(t[-4]);
        t[-9] = static_cast<uint32_t>(code == PLUS ? wrapAdd(a, b) : wrapSub(a, b));
        t[-8] = 0;
        t[-7] = 0;
        xs.top = t - 5;
        --xs.entries;
        return;
    }
    addOrSubtractValues(g, code);
}

inline constexpr uint32_t noCall = UINT32_MAX;

// Runs the steps of expression e from next on, leaving its result on the expression
// stack as Evaluate does, and gives noCall at its end. A call of a script function
// is not made here: its arguments stored, the function is given, with next at the
// step after the call, where the run goes on once the function has returned.
uint32_t runSteps(Glob& g, const Node* N, uint32_t e, const Step*& next)
{
    for (;;) {
        const Step& s = *next++;
        switch (s.kind) {
        case S_ITEM:
            pushItem(g, N, s, e);
            break;
        case S_OPERATOR:
            if (s.value == PLUS || s.value == MINUS) {
                addOrSubtract(g, s.value);
                break;
            }
            if (s.value == CALLFUNC) {
                uint32_t f;
                if (functionHandle(g, f))
                    return f;
                break;
            }
            ActionOperator(g, s.value);
            break;
        case S_CALL:
            storeArguments(g, s.value);
            return s.value;
        case S_CALL_ONE: {
            if (!room(*g.expressionStack, s.peak)) {
                evaluateWords(g, e, s.from, s.to);
                storeArguments(g, s.value);
                return s.value;
            }
            const Val x = value(g, N, s.o);
            if (s.place.base) {
                writePlace(s.place, x, s.o.letter);
            } else {
                KeslValue v;
                v.letter = s.o.letter;
                if (v.letter == 'D')
                    v.d = x.d;
                else
                    v.i = x.i;
                PutValue(g, KESL_EXPOBJ{OBJ_VARIABLE, s.param, 0, 0}, v);
            }
            return s.value;
        }
        case S_ITEM_ARITHMETIC: {
            // An integer value object on top (a call's result) takes the leaf's
            // value in place, as pushing the leaf and the operator would leave it.
            KESL_STACK& xs = *g.expressionStack;
            uint32_t* const t = xs.top;
            if (xs.entries >= 1 && t[-1] == sizeof(KESL_EXPOBJ) && t[-5] == OBJ_INTEGER && xs.limit - t >= 5) {
                int32_t b;
                if (s.o.mode == M_INT)
                    b = s.o.k.i;
                else
                    std::memcpy(&b, s.o.p, 4);
                const int32_t a = static_cast<int32_t>(t[-4]);
                t[-4] = static_cast<uint32_t>(s.value == PLUS ? wrapAdd(a, b) : wrapSub(a, b));
                t[-3] = 0;
                t[-2] = 0;
                break;
            }
            pushItem(g, N, s, e);
            addOrSubtract(g, s.value);
            break;
        }
        case S_GROUP: {
            char detail[48];
            std::snprintf(detail, sizeof detail, "Exp %u Word %u", e, s.value);
            keslError(g, errGroup, detail);
        }
        case S_END:
            return noCall;
        }
    }
}

// ---- the instruction loop ----

// What an instruction whose expression runs as steps does with its value.
enum Finish : uint8_t {
    FINISH_STATEMENT,  // instruction 1
    FINISH_RETURN,     // instruction 3
    FINISH_TEST,       // instruction 4
};

// A function that runs or waits for a function it called: the instruction whose
// expression runs as steps, its next step, and what the instruction does with the
// expression's value once it has it.
struct Frame {
    const Step* next;
    uint32_t pc;
    uint32_t entries;  // FINISH_STATEMENT: the expression stack's entries before the statement
    char ret;          // the function's return letter
    Finish finish;
};

// A call saves the caller's counter on the return stack, without the general push.
inline void saveCounter(Glob& g)
{
    KESL_STACK& rs = *g.returnStack;
    if (rs.limit - rs.top < 2) [[unlikely]]  // the counter and its length word
        stackOverflow(g);
    rs.top[0] = g.pc;
    rs.top[1] = sizeof g.pc;
    rs.top += 2;
    ++rs.entries;
}

// Every function that has a frame has its counter on the return stack, so the
// return stack overflows before the frames run out.
inline constexpr uint32_t maxFrames = returnStackBytes / 8;

}  // namespace

}  // namespace decoded

void callDecoded(Glob& g, uint32_t f)
{
    using namespace decoded;
    const KeslDecoded& d = *g.script.decoded;
    const Instr* const code = d.instrs.data();
    const Node* const N = d.nodes.data();
    KESL_STACK& xs = *g.expressionStack;
    // A function that calls another waits in a frame of this loop, not in a C++
    // call of its own: a call costs the same at any depth, and a deep script needs
    // no more of the app thread's stack than a flat one.
    Frame frames[maxFrames];
    Frame* at = frames;  // the running function's
    uint32_t pc;
    const Instr* in;

call:
    saveCounter(g);
    at->ret = g.script.functions[f].ret;
    pc = g.script.functions[f].entry;
    g.pc = pc;
    // The program counter is kept here and stored into g.pc where the words'
    // interpreter has it, before anything that may look at it runs.
    for (;;) {
        if (g.debug) [[unlikely]] {
            g.pc = pc;
            const uint32_t word = g.script.icode[pc];
            if ((word & breakpointBit) ||
                ((word & statementBit) && (g.step || (g.range && g.rangeStart <= pc && pc < g.rangeEnd))))
                IcodeBreak(g);
        }
        in = &code[pc];
    dispatch:
        switch (in->code) {
#define KESL_TEST(CODE, op)                                                      \
    case CODE:                                                                   \
        g.pc = pc + 3;                                                           \
        if (static_cast<size_t>(xs.limit - xs.top) >= in->room) [[likely]] {     \
            int32_t a, b;                                                        \
            std::memcpy(&a, in->x, 4);                                           \
            std::memcpy(&b, in->y, 4);                                           \
            pc = a op b ? pc + 3 : in->b;                                        \
            break;                                                               \
        }                                                                        \
        goto test;
            KESL_TEST(X_IF_LT, <)
            KESL_TEST(X_IF_LE, <=)
            KESL_TEST(X_IF_GT, >)
            KESL_TEST(X_IF_GE, >=)
            KESL_TEST(X_IF_EQ, ==)
            KESL_TEST(X_IF_NE, !=)
#undef KESL_TEST
        case X_INCREMENT:
            g.pc = pc + 2;
            if (static_cast<size_t>(xs.limit - xs.top) >= in->room) [[likely]] {
                int32_t v;
                std::memcpy(&v, in->x, 4);
                const int32_t next = wrapAdd(v, in->k);
                std::memcpy(in->x, &next, 4);
                g.caseValue = v;
                pc += 2;
                break;
            }
            goto expression;
        case X_STORE32:
        case X_STORE64:
            g.pc = pc + 2;
            if (static_cast<size_t>(xs.limit - xs.top) >= in->room) [[likely]] {
                const Node& value = N[in->node->b.node];
                const Val v = value.fn(g, N, value);
                if (in->code == X_STORE32) {
                    std::memcpy(in->x, &v.i, 4);
                    g.caseValue = v.i;
                } else {
                    std::memcpy(in->x, &v.d, 8);
                }
                pc += 2;
                break;
            }
            goto expression;
        case X_EXPRESSION_TREE:
            g.pc = pc + 2;
            if (static_cast<size_t>(xs.limit - xs.top) >= in->room) [[likely]] {
                const Val v = in->fn(g, N, *in->node);
                if (in->letter == 'I')
                    g.caseValue = v.i;
                pc += 2;
                break;
            }
            [[fallthrough]];
        case X_EXPRESSION:
        expression:
            g.pc = pc + 2;
            at->entries = xs.entries;
            at->finish = FINISH_STATEMENT;
            goto steps;
        case X_RETURN:
            g.pc = pc + 1;
            switch (at->ret) {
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
            goto leave;
        case X_RETURN_VALUE_TREE:
            g.pc = pc + 1;
            if (static_cast<size_t>(xs.limit - xs.top) >= in->room) [[likely]] {
                const Val v = in->fn(g, N, *in->node);
                if (in->letter == 'D')
                    pushDouble(g, v.d);
                else
                    pushInteger(g, v.i);
                goto leave;
            }
            [[fallthrough]];
        case X_RETURN_VALUE:
            g.pc = pc + 1;
            at->finish = FINISH_RETURN;
            goto steps;
        case X_JUMP_TO_TEST:
            pc = in->a;
            if (g.debug)
                break;  // the debugger sees the test as an instruction of its own
            in = &code[pc];
            goto dispatch;
        case X_IF_ZERO_TREE:
            g.pc = pc + 3;
            if (static_cast<size_t>(xs.limit - xs.top) >= in->room) [[likely]] {
                const Val v = in->fn(g, N, *in->node);
                pc = (in->letter == 'D' ? v.d == 0.0 : v.i == 0) ? in->b : pc + 3;
                break;
            }
            [[fallthrough]];
        case X_IF_ZERO:
        test:
            g.pc = pc + 3;
            at->finish = FINISH_TEST;
            goto steps;
        case X_JUMP:
            pc = in->a;
            break;
        case X_CASE:
            pc = g.caseValue == static_cast<int32_t>(in->a) ? pc + 3 : in->b;
            break;
        case X_EXIT:
            g.pc = pc + 1;
            throw ScriptEnd{};
        case X_BAD: {
            g.pc = pc + 1;
            char detail[16];
            std::snprintf(detail, sizeof detail, "%04x", pc);
            keslError(g, errInstruction, detail);
        }
        }
        continue;

    steps:
        if (!in->steps) {
            Evaluate(g, in->a);  // a tree without the room its words need
            goto finish;
        }
        at->next = in->steps;
    resume:
        f = runSteps(g, N, in->a, at->next);
        if (f != noCall) {
            if (at == frames + maxFrames - 1) [[unlikely]]
                stackOverflow(g);
            at->pc = pc;
            ++at;
            goto call;
        }
    finish:
        switch (at->finish) {
        case FINISH_STATEMENT: {
            KeslValue v = popValue(g);
            if (v.letter == 'I')
                g.caseValue = v.i;
            while (xs.entries > at->entries)
                kesl_Pop(g, xs);
            pc += 2;
            continue;
        }
        case FINISH_TEST:
            pc = isZero(popValue(g)) ? in->b : pc + 3;
            continue;
        case FINISH_RETURN:
            if (xs.entries == 0 || xs.top[-1] != sizeof(KESL_EXPOBJ) ||
                (xs.top[-5] != OBJ_INTEGER && xs.top[-5] != OBJ_DOUBLE) || xs.top[-2] != 0 ||
                (xs.top[-5] == OBJ_INTEGER && xs.top[-3] != 0))
                pushValue(g, popValue(g));  // else the value object on top is what this pushes
            break;
        }
    leave:
        std::memcpy(&g.pc, kesl_Pop(g, *g.returnStack), sizeof g.pc);
        if (at == frames)
            return;
        --at;
        pc = at->pc;
        in = &code[pc];
        goto resume;
    }
}

}  // namespace kesl
