#include "ClassParser.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr double kE = 2.718281828459045;
constexpr double kPi = 3.141592653589793;

bool isOperatorChar(char c)
{
    return c != '\0' && std::strchr("&|<>=+/*%^!", c) != nullptr;
}

bool isDigitDot(char c)
{
    return (c >= '0' && c <= '9') || c == '.';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAlpha(char c)
{
    int u = std::toupper(static_cast<unsigned char>(c));
    return (u >= 'A' && u <= 'Z') || c == '_';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Shift counts the 32-bit word cannot take give every bit shifted out: 0, or the
// sign for an arithmetic right shift.
int32_t shiftLeft(int32_t value, int32_t count)
{
    if (count < 0 || count > 31)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(value) << count);
}

int32_t shiftRight(int32_t value, int32_t count)
{
    if (count < 0 || count > 31)
        return value < 0 ? -1 : 0;
    return value >> count;
}

// x % 0 gives x (the remainder of no division at all), and INT32_MIN % -1 gives 0:
// neither may trap the core.
int32_t remainder32(int32_t lhs, int32_t rhs)
{
    if (rhs == 0)
        return lhs;
    if (rhs == -1)
        return 0;
    return lhs % rhs;
}

}  // namespace

int toInt32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

double factorial(double value)
{
    double n = std::trunc(value);
    if (!(n == value))
        std::fputs("Error: factorial\n", stdout);
    double result = n;
    // Once the product is infinite nothing can change it any more: a huge argument
    // (where n - 1 may even equal n) ends there instead of counting down for ever.
    for (double k = n - 1; n > 2 && k >= 2 && !std::isinf(result); k -= 1)
        result *= k;
    if (result == 0)
        result = 1;
    return result;
}

double sign(double value)
{
    if (value > 0)
        return 1;
    if (value < 0)
        return -1;
    return 0;
}

void myToupper(char* dst, size_t dstSize, const char* src)
{
    if (dstSize == 0)
        return;
    size_t i = 0;
    for (; i + 1 < dstSize && src[i] != '\0'; ++i)
        dst[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(src[i])));
    dst[i] = '\0';
}

// ---- Variablelist

void Variablelist::add(const char* name, double value)
{
    int id = get_id(name);
    if (id >= 0) {
        vars_[static_cast<size_t>(id)].value = value;
        return;
    }
    Variable v{};
    myToupper(v.name, nameLength - 1, name);
    v.value = value;
    vars_.push_back(v);
}

int Variablelist::get_id(const char* name) const
{
    char upper[nameLength];
    myToupper(upper, nameLength - 1, name);
    for (size_t i = 0; i < vars_.size(); ++i)
        if (std::strcmp(vars_[i].name, upper) == 0)
            return static_cast<int>(i);
    return -1;
}

bool Variablelist::get_value(const char* name, double& value) const
{
    int id = get_id(name);
    if (id < 0)
        return false;
    value = vars_[static_cast<size_t>(id)].value;
    return true;
}

// ---- Parser

Parser::Parser() = default;

int Parser::parse(const char* expr, char* answer)
{
    answer[0] = '\0';
    ansStr_[0] = '\0';
    size_t len = std::strlen(expr);
    if (len >= exprLength)
        return 0;
    std::memcpy(expr_, expr, len + 1);
    pos_ = 0;
    ans_ = 0;
    tooLong_ = false;

    getToken();
    if (tokenType_ == DELIMITER && token_[0] == '\0')
        return 0;
    ans_ = parse_level1();
    if (tooLong_ || tokenType_ != DELIMITER || token_[0] != '\0')
        return 0;

    userVar_.add("Ans", ans_);
    std::snprintf(ansStr_, sizeof ansStr_, "%.10G", ans_);
    std::memcpy(answer, ansStr_, std::strlen(ansStr_) + 1);
    return 1;
}

void Parser::getToken()
{
    tokenType_ = NONE;
    token_[0] = '\0';
    while (isBlank(expr_[pos_]))
        ++pos_;

    const char* e = expr_ + pos_;
    size_t n = 0;
    auto take = [&] {
        if (n + 1 < tokenLength)
            token_[n] = expr_[pos_];
        ++n;
        ++pos_;
    };

    if (*e == '\0') {
        tokenType_ = DELIMITER;
    } else if (*e == '-' || *e == '(' || *e == ')') {
        tokenType_ = DELIMITER;
        take();
    } else if (isOperatorChar(*e)) {
        tokenType_ = DELIMITER;
        while (isOperatorChar(expr_[pos_]))
            take();
    } else if (isDigitDot(*e)) {
        tokenType_ = NUMBER;
        while (isDigitDot(expr_[pos_]))
            take();
        if (expr_[pos_] == 'E' || expr_[pos_] == 'e') {
            take();
            if (expr_[pos_] == '+' || expr_[pos_] == '-')
                take();
            while (isDigit(expr_[pos_]))
                take();
        }
    } else if (isAlpha(*e)) {
        while (isAlpha(expr_[pos_]) || isDigit(expr_[pos_]))
            take();
        size_t look = pos_;
        while (isBlank(expr_[look]))
            ++look;
        tokenType_ = expr_[look] == '(' ? FUNCTION : VARIABLE;
    } else {
        tokenType_ = UNKNOWN;
        while (expr_[pos_] != '\0')
            take();
    }
    token_[n < tokenLength ? n : tokenLength - 1] = '\0';

    if (n >= tokenLength) {
        // A token this long belongs to no sensible expression: give it up.
        tooLong_ = true;
        pos_ = std::strlen(expr_);
        tokenType_ = DELIMITER;
        token_[0] = '\0';
    }
}

bool Parser::isToken(const char* text) const
{
    return tokenType_ == DELIMITER && std::strcmp(token_, text) == 0;
}

int Parser::get_operator_id(const char* text)
{
    static const char* const texts[] = {"<>", "<", ">", "<=", ">=", "+", "-", "*", "/", "%", "||", "^", "!"};
    for (int i = 0; i < static_cast<int>(sizeof texts / sizeof texts[0]); ++i)
        if (std::strcmp(text, texts[i]) == 0)
            return UNEQUAL + i;
    return -1;
}

double Parser::eval_operator(int op, double lhs, double rhs)
{
    switch (op) {
    case AND: return toInt32(lhs) & toInt32(rhs);
    case OR: return toInt32(lhs) | toInt32(rhs);
    case BITSHIFTLEFT: return shiftLeft(toInt32(lhs), toInt32(rhs));
    case BITSHIFTRIGHT: return shiftRight(toInt32(lhs), toInt32(rhs));
    case EQUAL: return lhs == rhs;
    case UNEQUAL: return lhs != rhs;
    case SMALLER: return lhs < rhs;
    case LARGER: return lhs > rhs;
    case SMALLEREQ: return lhs <= rhs;
    case LARGEREQ: return lhs >= rhs;
    case PLUS: return lhs + rhs;
    case MINUS: return lhs - rhs;
    case MULTIPLY: return lhs * rhs;
    case DIVIDE: return lhs / rhs;
    case MODULUS: return remainder32(toInt32(lhs), toInt32(rhs));
    case XOR: return toInt32(lhs) ^ toInt32(rhs);
    case POW: return std::pow(lhs, rhs);
    case FACTORIAL: return factorial(lhs);
    default: return 0;
    }
}

double Parser::eval_function(const char* name, double value)
{
    char fn[tokenLength];
    myToupper(fn, sizeof fn, name);
    struct Fn {
        const char* name;
        double (*f)(double);
    };
    static const Fn fns[] = {
        {"ABS", [](double v) { return std::fabs(v); }},
        {"EXP", [](double v) { return std::exp(v); }},
        {"SIGN", sign},
        {"SQRT", [](double v) { return std::sqrt(v); }},
        {"LOG", [](double v) { return std::log(v); }},
        {"LOG10", [](double v) { return std::log10(v); }},
        {"SIN", [](double v) { return std::sin(v); }},
        {"COS", [](double v) { return std::cos(v); }},
        {"TAN", [](double v) { return std::tan(v); }},
        {"ASIN", [](double v) { return std::asin(v); }},
        {"ACOS", [](double v) { return std::acos(v); }},
        {"ATAN", [](double v) { return std::atan(v); }},
        {"FACTORIAL", factorial},
    };
    for (const Fn& f : fns)
        if (std::strcmp(fn, f.name) == 0)
            return f.f(value);
    return 0;
}

// Level 1: assignment "name = expression".
double Parser::parse_level1()
{
    if (tokenType_ == VARIABLE) {
        char name[tokenLength];
        std::memcpy(name, token_, sizeof name);
        size_t savedPos = pos_;
        int savedType = tokenType_;
        bool savedTooLong = tooLong_;
        getToken();
        if (isToken("=")) {
            getToken();
            double ans = parse_level2();
            userVar_.add(name, ans);
            return ans;
        }
        pos_ = savedPos;
        tokenType_ = savedType;
        tooLong_ = savedTooLong;
        std::memcpy(token_, name, sizeof token_);
    }
    return parse_level2();
}

// Level 2: bitwise and, or, shifts.
double Parser::parse_level2()
{
    double ans = parse_level3();
    for (;;) {
        int op;
        if (isToken("&"))
            op = AND;
        else if (isToken("|"))
            op = OR;
        else if (isToken("<<"))
            op = BITSHIFTLEFT;
        else if (isToken(">>"))
            op = BITSHIFTRIGHT;
        else
            return ans;
        getToken();
        ans = eval_operator(op, ans, parse_level3());
    }
}

// Level 3: comparisons.
double Parser::parse_level3()
{
    double ans = parse_level4();
    for (;;) {
        int op = -1;
        if (isToken("="))
            op = EQUAL;
        else if (tokenType_ == DELIMITER)
            op = get_operator_id(token_);
        if (op != EQUAL && (op < UNEQUAL || op > LARGEREQ))
            return ans;
        getToken();
        ans = eval_operator(op, ans, parse_level4());
    }
}

// Level 4: addition, subtraction.
double Parser::parse_level4()
{
    double ans = parse_level5();
    for (;;) {
        int op = tokenType_ == DELIMITER ? get_operator_id(token_) : -1;
        if (op != PLUS && op != MINUS)
            return ans;
        getToken();
        ans = eval_operator(op, ans, parse_level5());
    }
}

// Level 5: multiplication, division, remainder, exclusive or.
double Parser::parse_level5()
{
    double ans = parse_level6();
    for (;;) {
        int op = tokenType_ == DELIMITER ? get_operator_id(token_) : -1;
        if (op != MULTIPLY && op != DIVIDE && op != MODULUS && op != XOR)
            return ans;
        getToken();
        ans = eval_operator(op, ans, parse_level6());
    }
}

// Level 6: power, left to right.
double Parser::parse_level6()
{
    double ans = parse_level7();
    while (isToken("^")) {
        getToken();
        ans = eval_operator(POW, ans, parse_level7());
    }
    return ans;
}

// Level 7: postfix factorial.
double Parser::parse_level7()
{
    double ans = parse_level8();
    while (isToken("!")) {
        getToken();
        ans = eval_operator(FACTORIAL, ans, 0);
    }
    return ans;
}

// Level 8: prefix minus.
double Parser::parse_level8()
{
    if (isToken("-")) {
        getToken();
        return -parse_level9();
    }
    return parse_level9();
}

// Level 9: operands. Where no operand stands (an operator, the end, an unknown
// token) the operand is 0 and the token is left for the caller.
double Parser::parse_level9()
{
    if (isToken("("))
        return parenthesised();

    if (tokenType_ == FUNCTION) {
        char name[tokenLength];
        std::memcpy(name, token_, sizeof name);
        getToken();  // the "(" that made the name a function
        return eval_function(name, parenthesised());
    }

    if (tokenType_ == NUMBER) {
        double value = std::strtod(token_, nullptr);
        getToken();
        return value;
    }

    if (tokenType_ == VARIABLE) {
        char upper[tokenLength];
        myToupper(upper, sizeof upper, token_);
        double value = 0;
        if (std::strcmp(upper, "E") == 0)
            value = kE;
        else if (std::strcmp(upper, "PI") == 0)
            value = kPi;
        else if (!userVar_.get_value(token_, value))
            value = 0;
        getToken();
        return value;
    }

    return 0;
}

// "(" expression ")": the closing token is skipped unchecked, so a missing ")" at
// the end of the text is accepted.
double Parser::parenthesised()
{
    getToken();
    double ans = parse_level2();
    getToken();
    return ans;
}
