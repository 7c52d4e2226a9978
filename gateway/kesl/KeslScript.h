#pragma once
// The kesl app's record of one run (Glob) and the tables of a loaded compiled script.
//
// A compiled script is a file of the device directory: little-endian fields with no
// padding, the version word 127, then the variable, constant, expression, function,
// string initialiser and data tables, each behind its count, the start function and
// the instruction words. The loader (KeslLoader.h) checks every count against the
// bytes that remain and every index the interpreter later uses without a check:
// expression words naming variables, constants and functions, instruction operands
// naming expressions, jump targets, function entries, parameter variables, string
// initialiser variables and the start function. A file that fails a check is refused
// as a whole; no instruction of it runs.
//
// What the interpreter still checks as it runs, because only running shows it:
// element indexes against a variable's elements, references (variable index in the
// upper 16 bits, byte offset in the lower 16) against the variable table and the
// variable's storage, the room a string or byte operation needs at its destination,
// and the two stacks' capacities. A failed check ends the script through keslError.
//
// Values: every value is a signed 32-bit integer (letter 'I') or a double ('D').
// Where a value of the other kind arrives, it is converted: an integer to double
// exactly, a double to integer truncated toward zero and held to the 32-bit range
// (NaN gives 0), as the gateway's processor converts.
//
// Everything here belongs to the app's own thread; nothing takes a lock.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ClassMsg.h"
#include "ClassReadline.h"
#include "KeslResources.h"

class Thread;

namespace kesl {

inline constexpr uint32_t fileVersion = 127;
/// Characters of a name or string of the file, without its NUL.
inline constexpr size_t maxText = 255;

/// Variable types and what value access does with them.
enum VariableType : uint8_t {
    VAR_INT = 1,     // signed 32-bit integer
    VAR_DOUBLE = 2,  // double
    VAR_WORD = 3,    // 32-bit word (handles), read and stored as an integer
    VAR_WORD2 = 4,   // as VAR_WORD
    VAR_BLOCK5 = 5,  // storage only
    VAR_BLOCK6 = 6,  // storage only
    VAR_BYTE = 7,    // unsigned 8-bit; byte arrays hold strings
};
/// Bytes of one element of a variable type.
size_t elementSize(uint8_t type);

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

struct KESL_VARIABLE {
    std::string name;
    uint8_t type = 0;
    uint8_t second = 0;  // kept, not interpreted
    uint32_t dim1 = 0;
    uint32_t dim2 = 0;   // row length of two-dimensional indexing
    uint64_t elements = 0;  // dim1 x dim2
    size_t size = 0;        // bytes of storage
    std::unique_ptr<uint8_t[], FreeDeleter> storage;  // zero-filled; none when size is 0
};

struct KESL_CONSTANT {
    char letter = 'I';  // 'I' integer, any other a double
    int32_t i = 0;
    double d = 0.0;
};

struct KESL_EXPRESSION {
    std::vector<uint32_t> words;  // at least one
};

struct KESL_FUNCTION {
    std::string name;
    uint32_t entry = 0;            // an instruction start
    char ret = 'I';                // 'D' double; 'I', 'V', 'd', 'i' integer; others nothing
    std::string paramLetters;      // kept, not interpreted
    std::vector<uint32_t> params;  // variable receiving each parameter, first listed first
};

struct KESL_DATA {
    char letter = 'I';  // 'I', 'D' or 'S'
    int32_t i = 0;
    double d = 0.0;
    std::string s;
};

struct KeslDecoded;  // KeslDecoded.h

/// The loaded tables of one script.
struct KeslTables {
    std::vector<KESL_VARIABLE> variables;
    uint32_t variableCount = 0;  // variables.size(), kept for the interpreter's checks
    std::vector<KESL_CONSTANT> constants;
    std::vector<KESL_EXPRESSION> expressions;
    std::vector<KESL_FUNCTION> functions;
    std::vector<KESL_DATA> data;
    uint32_t startFunction = 0;
    uint32_t icodeCount = 0;
    /// The instruction words, followed by one word of code 0: a script that runs
    /// past its last instruction meets an illegal instruction, never foreign memory.
    /// Writable: the debugger sets and clears breakpoint bits in it.
    std::vector<uint32_t> icode;
    /// 1 where an instruction (not an operand word) starts.
    std::vector<uint8_t> instructionStart;
    /// The instructions and expressions decoded once at load, which the interpreter
    /// runs in place of the words; none when it could not be had (the words then run
    /// as they are).
    std::shared_ptr<KeslDecoded> decoded;
};

// Expression words: group in the top 8 bits, a 24-bit value below.
inline constexpr uint32_t GROUP_VARIABLE = 0x01;
inline constexpr uint32_t GROUP_CONSTANT = 0x02;
inline constexpr uint32_t GROUP_OPERATOR = 0x03;
inline constexpr uint32_t GROUP_FUNCTION = 0x04;
inline constexpr uint32_t wordValueMask = 0x00FFFFFF;

// Instruction words: the code in bits 13-0, then the statement and breakpoint bits.
inline constexpr uint32_t codeMask = 0x3FFF;
inline constexpr uint32_t statementBit = 0x4000;
inline constexpr uint32_t breakpointBit = 0x8000;
enum InstructionCode : uint32_t {
    I_EXPRESSION = 1,  // expression
    I_RETURN = 2,
    I_RETURN_VALUE = 3,  // expression
    I_IF_ZERO = 4,       // expression, target
    I_JUMP = 5,          // target
    I_CASE = 6,          // constant, target
    I_EXIT = 11,
};

/// Expression object: a kind and three words whose meaning depends on it.
struct KESL_EXPOBJ {
    uint32_t kind;
    uint32_t w1;  // variable or constant index, integer value, low word of a double
    uint32_t w2;  // high word of a double
    uint32_t w3;  // element index of a variable
};
static_assert(sizeof(KESL_EXPOBJ) == 16, "an expression object is 16 bytes");

inline constexpr uint32_t OBJ_VARIABLE = 0x01000000;
inline constexpr uint32_t OBJ_CONSTANT = 0x02000000;
inline constexpr uint32_t OBJ_INTEGER = 0x05000000;
inline constexpr uint32_t OBJ_DOUBLE = 0x06000000;

/// A stack of entries, each the pushed bytes followed by a u32 of their length. The
/// block is kept in 32-bit words (an entry's bytes fill whole words); every entry
/// this interpreter pushes is a whole number of words: a saved program counter (4
/// bytes) or an expression object (16 bytes).
struct KESL_STACK {
    std::unique_ptr<uint32_t[]> block;
    uint32_t* base = nullptr;
    uint32_t* top = nullptr;  // next free word
    uint32_t* limit = nullptr;  // base + capacity / 4
    uint32_t capacity = 0;    // bytes
    uint32_t entries = 0;
};

inline constexpr uint32_t returnStackBytes = 2048;    // 256 saved program counters
inline constexpr uint32_t expressionStackBytes = 32768;  // 1638 objects

/// One value: the part named by letter is valid ('I' integer, 'D' double, 0 when
/// the object gave nothing, which counts as the integer 0).
struct KeslValue {
    int32_t i = 0;
    double d = 0.0;
    char letter = 0;
};

/// The kesl app's record of one run.
struct Glob {
    Thread* thread = nullptr;  // null when a test runs a script without an app
    std::string fileName;
    bool debug = false;
    Msg msg;             // the app's message (MSGREAD)
    Readline readline;   // on the app's console
    std::string errorText;
    KeslTables script;
    uint32_t pc = 0;
    uint32_t dataPosition = 0;
    bool dataEnd = false;
    std::unique_ptr<KESL_STACK> returnStack;
    std::unique_ptr<KESL_STACK> expressionStack;
    int argc = 0;
    // Scripts waiting in SYSTEM for this one, each for the next.
    int systemNesting = 0;
    int32_t caseValue = 0;
    // The debugger's state.
    bool step = false;
    bool range = false;
    uint32_t rangeStart = 0;
    uint32_t rangeEnd = 0;
    // The tags, mutexes, queues, files, descriptors and memory blocks the script
    // holds, behind checked handles.
    KeslResources res;
};

/// Thrown by keslError and the exit instruction to end the script: caught only by
/// the app entry (or a test), which cleans up. text is empty for an exit.
struct ScriptEnd {
    std::string text;
    std::string detail;
};

}  // namespace kesl
