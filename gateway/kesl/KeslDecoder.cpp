#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "KeslDecoded.h"
#include "KeslDecodedForm.h"
#include "KeslOperators.h"

namespace kesl {

namespace decoded {

namespace {

inline Step simpleStep(StepKind kind, uint32_t value)
{
    Step s;
    s.kind = kind;
    s.value = value;
    return s;
}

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
                    const bool item = !items_.empty();
                    flush(plan, k);
                    Step* last = item ? &plan.steps.back() : nullptr;
                    if (last && (value == PLUS || value == MINUS) &&
                        (last->o.mode == M_INT || last->o.mode == M_VAR32)) {
                        last->kind = S_ITEM_ARITHMETIC;
                        last->value = value;
                    } else {
                        plan.steps.push_back(simpleStep(S_OPERATOR, value));
                    }
                    steps = true;
                }
                break;
            case GROUP_FUNCTION: {
                const KESL_FUNCTION& f = t_.functions[value];
                if (f.params.size() == 1 && !items_.empty() && valued(items_.back().o)) {
                    // The argument's value goes straight to the parameter, as the
                    // words push it and the call pops it.
                    const Item arg = items_.back();
                    items_.pop_back();
                    flush(plan, arg.from);
                    Step s;
                    s.kind = S_CALL_ONE;
                    s.value = value;
                    s.param = f.params[0];
                    const KESL_VARIABLE& pv = t_.variables[s.param];
                    if (hasValue(pv.type) && pv.elements > 0)
                        s.place = Place{pv.storage.get(), pv.type, 0, nullptr};
                    s.from = arg.from;
                    s.to = k;
                    s.peak = arg.peak;
                    s.o = arg.o;
                    plan.steps.push_back(s);
                } else {
                    flush(plan, k);
                    plan.steps.push_back(simpleStep(S_CALL, value));
                }
                steps = true;
                break;
            }
            default:
                flush(plan, k);
                plan.steps.push_back(simpleStep(S_GROUP, k));
                steps = true;
                break;
            }
        }
        if (!steps && items_.size() == 1 && valued(items_[0].o)) {
            plan.tree = true;
            plan.root = items_[0].o;
            plan.peak = items_[0].peak;
            if (plan.root.mode != M_NODE) {
                Node leaf;
                leaf.op = N_LEAF;
                leaf.letter = plan.root.letter;
                leaf.a = plan.root;
                leaf.fn = codeFor(leaf);
                plan.root = Operand{};
                plan.root.mode = M_NODE;
                plan.root.letter = leaf.letter;
                plan.root.node = static_cast<uint32_t>(d_.nodes.size());
                d_.nodes.push_back(leaf);
            }
        } else {
            flush(plan, static_cast<uint32_t>(words.size()));
            plan.steps.push_back(simpleStep(S_END, 0));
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
        node.fn = codeFor(node);
        if (mode == M_ELEMENT)
            node.element = elementFor(node, d_.nodes);
        d_.nodes.push_back(node);
        items_.resize(items_.size() - n);
        items_.push_back(it);
        return true;
    }

    KeslTables& t_;
    KeslDecoded& d_;
    std::vector<Item> items_;
};

bool isTest(DecodedCode code)
{
    return code == X_IF_ZERO_TREE || (code >= X_IF_LT && code <= X_IF_NE);
}

// An integer operand of a test in the loop: element 0 of an integer variable, or an
// integer constant (kept in the instruction).
bool integerOperand(const Operand& o, Instr& in, uint8_t*& at)
{
    if (o.mode == M_VAR32) {
        at = o.p;
        return true;
    }
    if (o.mode == M_INT) {
        in.k = o.k.i;
        at = reinterpret_cast<uint8_t*>(&in.k);
        return true;
    }
    return false;
}

// Moves the commonest trees into the loop's own code.
void inlineTree(Instr& in)
{
    if (in.code == X_IF_ZERO_TREE) {
        const Node& n = *in.node;
        if (n.op == N_LEAF && n.a.mode == M_VAR32) {
            // A test of an integer variable alone: whether it is not 0.
            in.k = 0;
            in.x = n.a.p;
            in.y = reinterpret_cast<uint8_t*>(&in.k);
            in.code = X_IF_NE;
            return;
        }
        DecodedCode code;
        switch (n.op) {
        case N_LT_I: code = X_IF_LT; break;
        case N_LE_I: code = X_IF_LE; break;
        case N_GT_I: code = X_IF_GT; break;
        case N_GE_I: code = X_IF_GE; break;
        case N_EQ_I: code = X_IF_EQ; break;
        case N_NE_I: code = X_IF_NE; break;
        default: return;
        }
        // Both constants would share one place: such a test stays a tree.
        if (n.a.mode == M_INT && n.b.mode == M_INT)
            return;
        if (integerOperand(n.a, in, in.x) && integerOperand(n.b, in, in.y))
            in.code = code;
        return;
    }
    if (in.code != X_EXPRESSION_TREE)
        return;
    const Node& n = *in.node;
    if ((n.op == N_INC || n.op == N_DEC) && n.a.mode == M_VAR32) {
        in.code = X_INCREMENT;
        in.x = n.a.p;
        in.k = n.op == N_INC ? 1 : -1;
    } else if (n.op == N_ASSIGN && n.b.mode == M_NODE &&
               ((n.a.mode == M_VAR32 && n.b.letter == 'I') || (n.a.mode == M_VAR64 && n.b.letter == 'D'))) {
        in.code = n.a.mode == M_VAR32 ? X_STORE32 : X_STORE64;
        in.x = n.a.p;
    }
}

}  // namespace

}  // namespace decoded

std::shared_ptr<KeslDecoded> decodeInstructions(KeslTables& t)
{
    using namespace decoded;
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
            const uint32_t code = t.icode[pc] & codeMask;
            auto expression = [&](DecodedCode tree, DecodedCode steps) {
                in.a = t.icode[pc + 1];
                const Plan& p = d->plans[in.a];
                in.code = p.tree ? tree : steps;
                if (p.tree) {
                    in.letter = p.root.letter;
                    // A peak beyond the stack's objects never finds its room.
                    in.room = std::min(p.peak, expressionStackBytes / 4) * 5;
                    in.node = &d->nodes[p.root.node];
                    in.fn = in.node->fn;
                } else {
                    in.steps = p.steps.data();
                }
            };
            switch (code) {
            case I_EXPRESSION:
                expression(X_EXPRESSION_TREE, X_EXPRESSION);
                break;
            case I_RETURN:
                in.code = X_RETURN;
                break;
            case I_RETURN_VALUE:
                expression(X_RETURN_VALUE_TREE, X_RETURN_VALUE);
                break;
            case I_IF_ZERO:
                expression(X_IF_ZERO_TREE, X_IF_ZERO);
                in.b = t.icode[pc + 2];
                break;
            case I_JUMP:
                in.code = X_JUMP;
                in.a = t.icode[pc + 1];
                break;
            case I_CASE:
                in.code = X_CASE;
                in.a = t.icode[pc + 1];
                in.b = t.icode[pc + 2];
                break;
            case I_EXIT:
                in.code = X_EXIT;
                break;
            default:
                break;
            }
        }
        for (Instr& in : d->instrs)
            inlineTree(in);
        for (Instr& in : d->instrs)
            if (in.code == X_JUMP && isTest(d->instrs[in.a].code))
                in.code = X_JUMP_TO_TEST;
        return d;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace kesl
