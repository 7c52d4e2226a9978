#pragma once
// The decoded form's records, shared by the decoder that makes them at load
// (KeslDecoder.cpp) and the loop that runs them (KeslDecoded.cpp); KeslDecoded.h
// says what the form is.

#include <cstdint>
#include <vector>

#include "KeslScript.h"

namespace kesl {

namespace decoded {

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
    N_LEAF,  // a whole expression of one leaf: its value
    N_COUNT
};

struct Node;
using EvalFn = Val (*)(Glob& g, const Node* N, const Node& n);
using ElementFn = uint32_t (*)(Glob& g, const Node* N, const Node& n);

struct Node {
    EvalFn fn = nullptr;         // the operator's own code, chosen at load
    ElementFn element = nullptr;  // M_ELEMENT nodes: the same for the element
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

// Where a target operand stores: element 0 of a variable (no check), or an element
// a node chose (checked where the words check it).
struct Place {
    uint8_t* base;
    uint8_t vtype;
    uint32_t e;
    const Node* node;  // null for element 0
};

enum StepKind : uint8_t {
    S_ITEM,
    S_OPERATOR,
    S_CALL,
    S_GROUP,
    S_CALL_ONE,         // a call of a function of one parameter on the tree before it
    S_ITEM_ARITHMETIC,  // an integer leaf and the + or - that takes it
    S_END,              // after the last
};

// One step of an expression that is not one tree.
struct Step {
    StepKind kind = S_ITEM;
    bool pushable = true;  // S_ITEM: the tree's object can be pushed (else its words run)
    uint32_t value = 0;    // S_OPERATOR, S_ITEM_ARITHMETIC: code; S_CALL, S_CALL_ONE: function; S_GROUP: word index
    uint32_t param = 0;    // S_CALL_ONE: the parameter variable
    Place place{};         // S_CALL_ONE: its element 0 when it has one with a value (else no base)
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

// Instruction codes of the decoded form: the file's codes, each of 1, 3 and 4 in
// two forms (its expression one tree, or steps), and a jump whose target is a test
// of one tree, which runs that test at once.
enum DecodedCode : uint8_t {
    X_BAD,  // any code the file's instructions do not have
    X_EXPRESSION_TREE,
    X_EXPRESSION,
    X_RETURN,
    X_RETURN_VALUE_TREE,
    X_RETURN_VALUE,
    X_IF_ZERO_TREE,
    X_IF_ZERO,
    X_JUMP,
    X_JUMP_TO_TEST,
    X_CASE,
    X_EXIT,
    // Trees so common that their code is in the loop itself (each with the room
    // its words need): a test comparing integer variables and constants, an
    // integer variable's ++ and --, and a store of a node's value into element 0
    // of a variable of its letter.
    X_IF_LT, X_IF_LE, X_IF_GT, X_IF_GE, X_IF_EQ, X_IF_NE,
    X_INCREMENT,
    X_STORE32,
    X_STORE64,
};

struct Instr {
    DecodedCode code = X_BAD;
    char letter = 'I';   // tree forms: the letter of the root's value
    uint32_t a = 0;      // expression, target (5) or case constant (6)
    uint32_t b = 0;      // target (4, 6)
    uint32_t room = 0;   // tree forms: the stack words the expression's words need
    int32_t k = 0;       // X_IF_*: a constant compared; X_INCREMENT: the step
    const Node* node = nullptr;   // tree forms: the root
    const Step* steps = nullptr;  // forms of 1, 3 and 4 whose expression is no tree: its steps
    uint8_t* x = nullptr;         // X_IF_*: the integers compared; X_INCREMENT, X_STORE*: the variable
    uint8_t* y = nullptr;
    EvalFn fn = nullptr;          // its code
};
static_assert(sizeof(Instr) <= 64, "an instruction fits a cache line");

/// The code of a node's operator, made for its operands' classes.
EvalFn codeFor(const Node& n);
/// The code that works out the element an element node chooses.
ElementFn elementFor(const Node& n, const std::vector<Node>& nodes);

}  // namespace decoded

struct KeslDecoded {
    std::vector<decoded::Node> nodes;
    std::vector<decoded::Plan> plans;   // by expression
    std::vector<decoded::Instr> instrs;  // by instruction address, one more for the word after the last
};

}  // namespace kesl
