#pragma once
// Compiled kesl scripts written from readable C++, for the tests and benchmarks of
// the script interpreter: the tables, expression words, instructions with labels
// for jumps and function entries, and the means to write broken files (any count,
// the version, raw records, trailing bytes).
//
// It stands in for the compiler, which is not part of the system: the operator
// codes and word layouts below are its own, written apart from the interpreter's,
// so that a test catches an interpreter that reads them wrongly.
//
//   KeslImage im;
//   uint32_t n = im.variable("n", KeslImage::INT);
//   uint32_t main = im.function("main", 'I');
//   im.begin(main);
//   auto top = im.label(), done = im.label();
//   im.stmt({V(n), K(im.intConst(0)), OP(op::ASSIGN)});
//   im.place(top);
//   im.ifZero({V(n), K(im.intConst(10)), OP(op::LT)}, done);
//   im.stmt({V(n), OP(op::PLUSPLUS)});
//   im.jump(top);
//   im.place(done);
//   im.ret({V(n)});
//   std::string file = im.bytes();

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Expression words: group in the top byte, value below.
inline uint32_t V(uint32_t variable) { return 0x01000000u | variable; }
inline uint32_t K(uint32_t constant) { return 0x02000000u | constant; }
inline uint32_t OP(uint32_t code) { return 0x03000000u | code; }
inline uint32_t FN(uint32_t function) { return 0x04000000u | function; }

namespace op {
enum : uint32_t {
    PLUS = 100, MINUS, MULTIPLY, DIVIDE, SQRT, POW, SIN, COS, TAN, LOG10, LOG, NEGATE, DEREFERENCE, ADDRESSOF,
    ASSIGN, EXP, MODULO, ABS, INDEX, ROWINDEX,
    STRLEN = 123, STRCAT, STRCMP, STRNCMP, MATCH, STRCPY, PRINT, PRINTLN, PRINTF,
    ISNONFINITE = 141, ISNONFINITE2, ISFINITE,
    BITAND = 152, BITOR, BITXOR, BITNOT, FLOATBITS,
    SPRINT = 165, SPRINTLN, SPRINTV, STRTOD, STRTOL,
    PLUSPLUS = 183, ZERO = 184,
    MINUSMINUS = 192, LSHIFT, RSHIFT, PLUSEQUALS, MINUSEQUALS, MULTIPLYEQUALS, DIVIDEEQUALS, RSHIFTEQUALS,
    LSHIFTEQUALS, OREQUALS, ANDEQUALS, XOREQUALS,
    FATOD = 211, DTOFA, DATOD, DTODA,
    GT = 250, LT, EQ, GE, LE, NOT, AND, OR, NE,
    // Built-ins that reach the rest of the gateway.
    GETS = 132, VARREAD, STRREAD, RESTORE, SYSTEM, SLEEP, TIME, LOCALTIME, MKTIME,
    PEEKBYTE = 144, POKEBYTE, ALLOCATE, FREE, PEEKWORD, POKEWORD, PEEKLONG, POKELONG,
    MSGREAD = 157, MSGTYPE, MSGDBTYPE, MSGDBDATA, MSGDBOBJECT,
    ARGSCOUNT = 170, ARGSGET,
    DBFIND = 175, DBGETTYPE, DBGETSIZE, DBGETVALUE, DBPUTVALUE, DBSGETVALUE, DBSPUTVALUE, DBWATCH,
    DATAEND = 185,
    MUTEX_CREATE = 205, MUTEX_GET, MUTEX_PUT,
    PATH_OPEN = 215, PATH_CLOSE, PATH_FLUSHOUT, PATH_FLUSHIN, PATH_219, PATH_WRITE, PATH_READ,
    MSGQ_FIND = 228, MSGQ_READ, MSGQ_WRITE, FOPEN, FCLOSE, FPRINTF, GETFUNC, CALLFUNC, GETCHAR,
};
}  // namespace op

class KeslImage {
public:
    enum VarType : uint8_t { INT = 1, DOUBLE = 2, WORD = 3, WORD2 = 4, BLOCK5 = 5, BLOCK6 = 6, BYTE = 7 };
    enum Table { VARIABLES, CONSTANTS, EXPRESSIONS, FUNCTIONS, INITIALISERS, DATA, INSTRUCTIONS };
    struct Label {
        size_t id;
    };

    // ---- tables; each returns the new entry's index ----
    uint32_t variable(const std::string& name, uint8_t type, uint32_t dim1 = 1, uint32_t dim2 = 1,
                      uint8_t second = 0);
    /// A byte array holding text and its NUL, size bytes long (0: just the text).
    uint32_t text(const std::string& name, const std::string& text, uint32_t size = 0);
    uint32_t intConst(int32_t value);
    /// A constant of any letter but 'I' carries a double.
    uint32_t doubleConst(double value, char letter = 'D');
    uint32_t expression(std::vector<uint32_t> words);
    /// params: the variables receiving the arguments, the first listed taking the
    /// object on top of the stack; letters default to 'I' for each.
    uint32_t function(const std::string& name, char ret, std::vector<uint32_t> params = {},
                      std::string letters = {});
    void stringInit(const std::string& text, uint32_t variable);
    void dataInt(int32_t value);
    void dataDouble(double value);
    void dataString(const std::string& text);
    /// A data record of any letter with the value bytes as given.
    void dataRaw(char letter, const std::string& bytes);
    /// The start function (default: function 0).
    void setStart(uint32_t function) { start_ = function; }

    // ---- instructions ----
    uint32_t here() const { return static_cast<uint32_t>(code_.size()); }
    Label label();
    /// Binds the label to the next instruction.
    void place(Label label);
    /// The function's entry is the next instruction.
    void begin(uint32_t function);
    /// Sets a function's entry to any address.
    void setEntry(uint32_t function, uint32_t address);
    /// Instruction 1 (a statement start) on a new expression of these words.
    void stmt(std::initializer_list<uint32_t> words);
    void stmtExpr(uint32_t expression);
    /// Instruction 2.
    void ret();
    /// Instruction 3 on a new expression.
    void ret(std::initializer_list<uint32_t> words);
    /// Instruction 4: jump to target when the expression is zero.
    void ifZero(std::initializer_list<uint32_t> words, Label target);
    void ifZero(const std::vector<uint32_t>& words, Label target);
    /// Instruction 5.
    void jump(Label target);
    /// Instruction 6: fall through when the case value equals value, else jump.
    void caseOf(int32_t value, Label next);
    /// Instruction 11.
    void exit();
    /// Any word (an instruction of any code, or an operand).
    void word(uint32_t w) { code_.push_back(w); }
    /// An operand word that the label's address fills.
    void wordAt(Label label);

    // ---- the file ----
    std::string bytes() const;

    // Broken files.
    void setVersion(uint32_t version) { version_ = version; }
    /// Writes count in place of the table's real count (the records stay as made).
    void setCount(Table table, int32_t count) { counts_[table] = count; }
    /// Bytes after the instruction words.
    void setTrailer(const std::string& bytes) { trailer_ = bytes; }

private:
    struct Variable {
        std::string name;
        uint8_t type, second;
        uint32_t dim1, dim2;
    };
    struct Constant {
        char letter;
        int32_t i;
        double d;
    };
    struct Function {
        std::string name;
        uint32_t entry = 0;
        char ret;
        std::vector<uint32_t> params;
        std::string letters;
    };
    struct Initialiser {
        std::string text;
        uint32_t variable;
    };
    struct Data {
        char letter;
        std::string bytes;
    };

    uint32_t newExpression(std::initializer_list<uint32_t> words);

    std::vector<Variable> variables_;
    std::vector<Constant> constants_;
    std::vector<std::vector<uint32_t>> expressions_;
    std::vector<Function> functions_;
    std::vector<Initialiser> initialisers_;
    std::vector<Data> data_;
    std::vector<uint32_t> code_;
    std::vector<std::optional<uint32_t>> labels_;
    std::vector<std::pair<size_t, size_t>> fixups_;  // code word, label
    uint32_t start_ = 0;
    uint32_t version_ = 127;
    std::map<Table, int32_t> counts_;
    std::string trailer_;
};

}  // namespace testsupport
