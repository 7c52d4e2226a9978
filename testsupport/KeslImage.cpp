#include "KeslImage.h"

#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

void putU8(std::string& out, uint8_t v)
{
    out += static_cast<char>(v);
}

void putU32(std::string& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out += static_cast<char>(v >> (8 * k) & 0xFF);
}

void putF64(std::string& out, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    putU32(out, static_cast<uint32_t>(bits));
    putU32(out, static_cast<uint32_t>(bits >> 32));
}

void putText(std::string& out, const std::string& text)
{
    out += text;
    out += '\0';
}

constexpr uint32_t statementStart = 0x4000;

}  // namespace

uint32_t KeslImage::variable(const std::string& name, uint8_t type, uint32_t dim1, uint32_t dim2, uint8_t second)
{
    variables_.push_back({name, type, second, dim1, dim2});
    return static_cast<uint32_t>(variables_.size() - 1);
}

uint32_t KeslImage::text(const std::string& name, const std::string& text, uint32_t size)
{
    const uint32_t v = variable(name, BYTE, 1, size ? size : static_cast<uint32_t>(text.size() + 1));
    stringInit(text, v);
    return v;
}

uint32_t KeslImage::intConst(int32_t value)
{
    constants_.push_back({'I', value, 0.0});
    return static_cast<uint32_t>(constants_.size() - 1);
}

uint32_t KeslImage::doubleConst(double value, char letter)
{
    if (letter == 'I')
        throw std::invalid_argument("a constant of letter I carries an integer");
    constants_.push_back({letter, 0, value});
    return static_cast<uint32_t>(constants_.size() - 1);
}

uint32_t KeslImage::expression(std::vector<uint32_t> words)
{
    expressions_.push_back(std::move(words));
    return static_cast<uint32_t>(expressions_.size() - 1);
}

uint32_t KeslImage::newExpression(std::initializer_list<uint32_t> words)
{
    return expression(std::vector<uint32_t>(words));
}

uint32_t KeslImage::function(const std::string& name, char ret, std::vector<uint32_t> params, std::string letters)
{
    if (letters.empty())
        letters.assign(params.size(), 'I');
    functions_.push_back({name, 0, ret, std::move(params), std::move(letters)});
    return static_cast<uint32_t>(functions_.size() - 1);
}

void KeslImage::stringInit(const std::string& text, uint32_t variable)
{
    initialisers_.push_back({text, variable});
}

void KeslImage::dataInt(int32_t value)
{
    std::string b;
    putU32(b, static_cast<uint32_t>(value));
    data_.push_back({'I', b});
}

void KeslImage::dataDouble(double value)
{
    std::string b;
    putF64(b, value);
    data_.push_back({'D', b});
}

void KeslImage::dataString(const std::string& text)
{
    std::string b;
    putText(b, text);
    data_.push_back({'S', b});
}

void KeslImage::dataRaw(char letter, const std::string& bytes)
{
    data_.push_back({letter, bytes});
}

KeslImage::Label KeslImage::label()
{
    labels_.emplace_back();
    return Label{labels_.size() - 1};
}

void KeslImage::place(Label label)
{
    labels_.at(label.id) = here();
}

void KeslImage::begin(uint32_t function)
{
    functions_.at(function).entry = here();
}

void KeslImage::setEntry(uint32_t function, uint32_t address)
{
    functions_.at(function).entry = address;
}

void KeslImage::wordAt(Label label)
{
    fixups_.emplace_back(code_.size(), label.id);
    code_.push_back(0);
}

void KeslImage::stmtExpr(uint32_t expression)
{
    word(statementStart | 1);
    word(expression);
}

void KeslImage::stmt(std::initializer_list<uint32_t> words)
{
    stmtExpr(newExpression(words));
}

void KeslImage::ret()
{
    word(statementStart | 2);
}

void KeslImage::ret(std::initializer_list<uint32_t> words)
{
    word(statementStart | 3);
    word(newExpression(words));
}

void KeslImage::ifZero(std::initializer_list<uint32_t> words, Label target)
{
    ifZero(std::vector<uint32_t>(words), target);
}

void KeslImage::ifZero(const std::vector<uint32_t>& words, Label target)
{
    word(statementStart | 4);
    word(expression(words));
    wordAt(target);
}

void KeslImage::jump(Label target)
{
    word(5);
    wordAt(target);
}

void KeslImage::caseOf(int32_t value, Label next)
{
    word(6);
    word(static_cast<uint32_t>(value));
    wordAt(next);
}

void KeslImage::exit()
{
    word(statementStart | 11);
}

std::string KeslImage::bytes() const
{
    auto count = [this](Table t, size_t real) {
        auto it = counts_.find(t);
        return it != counts_.end() ? static_cast<uint32_t>(it->second) : static_cast<uint32_t>(real);
    };
    std::string out;
    putU32(out, version_);

    putU32(out, count(VARIABLES, variables_.size()));
    for (const Variable& v : variables_) {
        putText(out, v.name);
        putU8(out, v.type);
        putU8(out, v.second);
        putU32(out, v.dim1);
        putU32(out, v.dim2);
    }

    putU32(out, count(CONSTANTS, constants_.size()));
    for (const Constant& c : constants_) {
        putU8(out, static_cast<uint8_t>(c.letter));
        if (c.letter == 'I')
            putU32(out, static_cast<uint32_t>(c.i));
        else
            putF64(out, c.d);
    }

    putU32(out, count(EXPRESSIONS, expressions_.size()));
    for (const auto& e : expressions_) {
        putU32(out, static_cast<uint32_t>(e.size()));
        for (uint32_t w : e)
            putU32(out, w);
    }

    putU32(out, count(FUNCTIONS, functions_.size()));
    for (const Function& f : functions_) {
        putText(out, f.name);
        putU32(out, f.entry);
        putU8(out, static_cast<uint8_t>(f.ret));
        putU32(out, static_cast<uint32_t>(f.params.size()));
        if (!f.params.empty()) {
            out += f.letters;
            for (uint32_t p : f.params)
                putU32(out, p);
        }
    }

    putU32(out, count(INITIALISERS, initialisers_.size()));
    for (const Initialiser& s : initialisers_) {
        putText(out, s.text);
        putU32(out, s.variable);
    }

    putU32(out, count(DATA, data_.size()));
    for (const Data& d : data_) {
        putU8(out, static_cast<uint8_t>(d.letter));
        out += d.bytes;
    }

    putU32(out, start_);
    std::vector<uint32_t> code = code_;
    for (const auto& [at, id] : fixups_) {
        if (!labels_.at(id))
            throw std::logic_error("a label was used but never placed");
        code[at] = *labels_[id];
    }
    putU32(out, count(INSTRUCTIONS, code.size()));
    for (uint32_t w : code)
        putU32(out, w);
    out += trailer_;
    return out;
}

}  // namespace testsupport
