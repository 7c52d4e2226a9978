#include "KeslLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "AppKesl.h"
#include "DevicePaths.h"
#include "KeslDecoded.h"

namespace kesl {

size_t elementSize(uint8_t type)
{
    switch (type) {
    case VAR_INT:
    case VAR_WORD:
    case VAR_WORD2:
        return 4;
    case VAR_DOUBLE:
        return 8;
    default:
        return 1;
    }
}

namespace {

// Smallest record of each table in the file: a count larger than the bytes that
// remain could hold is refused before anything is allocated for it.
constexpr size_t minVariable = 1 + 1 + 1 + 4 + 4;  // empty name, type, second, dims
constexpr size_t minConstant = 1 + 4;
constexpr size_t minExpression = 4 + 4;            // word count, one word
constexpr size_t minFunction = 1 + 4 + 1 + 4;      // empty name, entry, letter, count
constexpr size_t minInitialiser = 1 + 4;
constexpr size_t minData = 1 + 1;                  // 'S' and an empty string
constexpr size_t minParameter = 1 + 4;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}

    size_t remaining() const { return left_; }

    bool u8(uint8_t& v)
    {
        if (left_ < 1)
            return false;
        v = *p_++;
        --left_;
        return true;
    }
    bool u32(uint32_t& v)
    {
        if (left_ < 4)
            return false;
        v = static_cast<uint32_t>(p_[0]) | static_cast<uint32_t>(p_[1]) << 8 | static_cast<uint32_t>(p_[2]) << 16 |
            static_cast<uint32_t>(p_[3]) << 24;
        p_ += 4;
        left_ -= 4;
        return true;
    }
    bool i32(int32_t& v)
    {
        uint32_t u;
        if (!u32(u))
            return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool f64(double& v)
    {
        uint32_t lo, hi;
        if (!u32(lo) || !u32(hi))
            return false;
        uint64_t bits = static_cast<uint64_t>(hi) << 32 | lo;
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }
    /// A NUL-terminated text of at most maxText characters.
    bool text(std::string& s)
    {
        size_t window = left_ < maxText + 1 ? left_ : maxText + 1;
        const void* nul = std::memchr(p_, 0, window);
        if (!nul)
            return false;
        size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p_);
        s.assign(reinterpret_cast<const char*>(p_), n);
        p_ += n + 1;
        left_ -= n + 1;
        return true;
    }

private:
    const uint8_t* p_;
    size_t left_;
};

/// A table count: signed, 0 or less is an empty table; false when the bytes that
/// remain cannot hold that many records of at least minRecord bytes.
bool count(Reader& r, size_t minRecord, size_t& n)
{
    int32_t c;
    if (!r.i32(c))
        return false;
    n = c > 0 ? static_cast<size_t>(c) : 0;
    return n <= r.remaining() / minRecord;
}

template <class T>
bool reserve(std::vector<T>& table, size_t n)
{
    try {
        table.reserve(n);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

/// Operand words of an instruction; unknown codes have none (they stop the script).
uint32_t operandCount(uint32_t code)
{
    switch (code) {
    case I_EXPRESSION:
    case I_RETURN_VALUE:
    case I_JUMP:
        return 1;
    case I_IF_ZERO:
    case I_CASE:
        return 2;
    default:
        return 0;
    }
}

const char* readVariables(Reader& r, KeslTables& t, std::string& variableName)
{
    size_t n;
    if (!count(r, minVariable, n))
        return errFormat;
    if (!reserve(t.variables, n))
        return errVariableTable;
    for (size_t k = 0; k < n; ++k) {
        KESL_VARIABLE v;
        if (!r.text(v.name) || !r.u8(v.type) || !r.u8(v.second) || !r.u32(v.dim1) || !r.u32(v.dim2))
            return errFormat;
        t.variables.push_back(std::move(v));
    }
    t.variableCount = static_cast<uint32_t>(t.variables.size());
    for (KESL_VARIABLE& v : t.variables) {
        size_t elements, size;
        if (__builtin_mul_overflow(static_cast<size_t>(v.dim1), static_cast<size_t>(v.dim2), &elements) ||
            __builtin_mul_overflow(elements, elementSize(v.type), &size)) {
            variableName = v.name;
            return errVariable;
        }
        v.elements = elements;
        v.size = size;
        if (size == 0)
            continue;
        v.storage.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
        if (!v.storage) {
            variableName = v.name;
            return errVariable;
        }
    }
    return nullptr;
}

const char* readConstants(Reader& r, KeslTables& t)
{
    size_t n;
    if (!count(r, minConstant, n))
        return errFormat;
    if (!reserve(t.constants, n))
        return errConstantTable;
    for (size_t k = 0; k < n; ++k) {
        KESL_CONSTANT c;
        uint8_t letter;
        if (!r.u8(letter))
            return errFormat;
        c.letter = static_cast<char>(letter);
        if (c.letter == 'I' ? !r.i32(c.i) : !r.f64(c.d))
            return errFormat;
        t.constants.push_back(c);
    }
    return nullptr;
}

const char* readExpressions(Reader& r, KeslTables& t)
{
    size_t n;
    if (!count(r, minExpression, n))
        return errFormat;
    if (!reserve(t.expressions, n))
        return errExpressionTable;
    for (size_t k = 0; k < n; ++k) {
        int32_t words;
        if (!r.i32(words) || words < 1 || static_cast<size_t>(words) > r.remaining() / 4)
            return errFormat;
        KESL_EXPRESSION e;
        if (!reserve(e.words, static_cast<size_t>(words)))
            return errExpressionTable;
        for (int32_t w = 0; w < words; ++w) {
            uint32_t word = 0;
            r.u32(word);  // the length was checked above
            e.words.push_back(word);
        }
        t.expressions.push_back(std::move(e));
    }
    return nullptr;
}

const char* readFunctions(Reader& r, KeslTables& t)
{
    size_t n;
    if (!count(r, minFunction, n))
        return errFormat;
    if (!reserve(t.functions, n))
        return errFunctionTable;
    for (size_t k = 0; k < n; ++k) {
        KESL_FUNCTION f;
        uint8_t letter;
        int32_t params;
        if (!r.text(f.name) || !r.u32(f.entry) || !r.u8(letter) || !r.i32(params))
            return errFormat;
        f.ret = static_cast<char>(letter);
        if (params > 0) {
            size_t np = static_cast<size_t>(params);
            if (np > r.remaining() / minParameter)
                return errFormat;
            if (!reserve(f.params, np))
                return errFunctionTable;
            f.paramLetters.resize(np);
            for (size_t p = 0; p < np; ++p) {
                uint8_t l = 0;
                r.u8(l);
                f.paramLetters[p] = static_cast<char>(l);
            }
            for (size_t p = 0; p < np; ++p) {
                uint32_t var = 0;
                r.u32(var);
                f.params.push_back(var);
            }
        }
        t.functions.push_back(std::move(f));
    }
    return nullptr;
}

// The text and its NUL go to the start of the variable's storage, which must hold
// them.
const char* readInitialisers(Reader& r, KeslTables& t)
{
    size_t n;
    if (!count(r, minInitialiser, n))
        return errFormat;
    for (size_t k = 0; k < n; ++k) {
        std::string text;
        uint32_t var;
        if (!r.text(text) || !r.u32(var))
            return errFormat;
        if (var >= t.variables.size() || t.variables[var].size < text.size() + 1)
            return errFormat;
        std::memcpy(t.variables[var].storage.get(), text.c_str(), text.size() + 1);
    }
    return nullptr;
}

const char* readData(Reader& r, KeslTables& t)
{
    size_t n;
    if (!count(r, minData, n))
        return errFormat;
    if (!reserve(t.data, n))
        return errDataTable;
    for (size_t k = 0; k < n; ++k) {
        KESL_DATA d;
        uint8_t letter;
        if (!r.u8(letter))
            return errFormat;
        d.letter = static_cast<char>(letter);
        bool ok = d.letter == 'I' ? r.i32(d.i) : d.letter == 'D' ? r.f64(d.d) : d.letter == 'S' && r.text(d.s);
        if (!ok)
            return errFormat;
        t.data.push_back(std::move(d));
    }
    return nullptr;
}

const char* readIcode(Reader& r, KeslTables& t)
{
    int32_t n;
    if (!r.u32(t.startFunction) || !r.i32(n))
        return errFormat;
    if (n < 1)
        return errNoIcode;
    if (static_cast<size_t>(n) > r.remaining() / 4)
        return errFormat;
    t.icodeCount = static_cast<uint32_t>(n);
    try {
        t.icode.resize(t.icodeCount + size_t{1}, 0);
        t.instructionStart.assign(t.icodeCount, 0);
    } catch (const std::bad_alloc&) {
        return errIcodeTable;
    }
    for (uint32_t k = 0; k < t.icodeCount; ++k)
        r.u32(t.icode[k]);
    return nullptr;
}

// Every index the interpreter follows without a check of its own.
bool indexesSound(KeslTables& t)
{
    const size_t variables = t.variables.size();
    for (const KESL_EXPRESSION& e : t.expressions) {
        for (uint32_t word : e.words) {
            uint32_t value = word & wordValueMask;
            switch (word >> 24) {
            case GROUP_VARIABLE:
                if (value >= variables)
                    return false;
                break;
            case GROUP_CONSTANT:
                if (value >= t.constants.size())
                    return false;
                break;
            case GROUP_FUNCTION:
                if (value >= t.functions.size())
                    return false;
                break;
            default:
                break;  // operator codes; other groups stop the script when reached
            }
        }
    }

    // Instructions follow each other with their operands; every operand must lie in
    // the table, and execution can only reach the start of an instruction.
    for (uint32_t pc = 0; pc < t.icodeCount;) {
        t.instructionStart[pc] = 1;
        uint32_t code = t.icode[pc] & codeMask;
        uint32_t operands = operandCount(code);
        if (operands > t.icodeCount - pc - 1)
            return false;
        if ((code == I_EXPRESSION || code == I_RETURN_VALUE || code == I_IF_ZERO) &&
            t.icode[pc + 1] >= t.expressions.size())
            return false;
        pc += 1 + operands;
    }
    auto isTarget = [&t](uint32_t address) { return address < t.icodeCount && t.instructionStart[address]; };
    for (uint32_t pc = 0; pc < t.icodeCount; ++pc) {
        if (!t.instructionStart[pc])
            continue;
        uint32_t code = t.icode[pc] & codeMask;
        if ((code == I_IF_ZERO || code == I_CASE) && !isTarget(t.icode[pc + 2]))
            return false;
        if (code == I_JUMP && !isTarget(t.icode[pc + 1]))
            return false;
    }

    for (const KESL_FUNCTION& f : t.functions) {
        if (!isTarget(f.entry))
            return false;
        for (uint32_t var : f.params)
            if (var >= variables)
                return false;
    }
    return t.startFunction < t.functions.size();
}

}  // namespace

const char* decodeScript(const uint8_t* data, size_t size, KeslTables& t, std::string& variableName, bool predecode)
{
    Reader r(data, size);
    uint32_t version;
    if (!r.u32(version))
        return errFormat;
    if (version != fileVersion)
        return errVersion;
    const char* error = readVariables(r, t, variableName);
    if (!error)
        error = readConstants(r, t);
    if (!error)
        error = readExpressions(r, t);
    if (!error)
        error = readFunctions(r, t);
    if (!error)
        error = readInitialisers(r, t);
    if (!error)
        error = readData(r, t);
    if (!error)
        error = readIcode(r, t);
    if (!error && !indexesSound(t))
        error = errFormat;
    if (!error && predecode)
        t.decoded = decodeInstructions(t);
    return error;
}

void loadScript(Glob& g)
{
    g.errorText = errNoError;
    int fd = -1;
    // Without waiting: a FIFO of that name would otherwise hold the open until some
    // writer comes.
    if (DevicePaths::isSafeRelativeName(g.fileName))
        fd = ::open((getKV3Dir() + g.fileName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        g.errorText = errCannotOpen;
        keslError(g, g.errorText, g.fileName);
    }
    // The whole file at once. Only a regular file has an end to read to: a FIFO may
    // never give one and a device (a link to /dev/zero, say) gives bytes for ever.
    // What is not read, like a read that fails (a directory), leaves the file
    // short, which the decoder refuses like any other short file.
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::vector<uint8_t> bytes;
    uint8_t chunk[16384];
    while (regular) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);

    std::string variableName;
    const char* error = decodeScript(bytes.data(), bytes.size(), g.script, variableName);
    if (error) {
        g.errorText = error;
        g.script = KeslTables{};
        keslError(g, g.errorText, error == errVariable ? variableName : g.fileName);
    }
}

}  // namespace kesl
