#pragma once
// The expression evaluator behind computed ini values: a recursive-descent parser
// over doubles with integer bit operators, comparisons, factorial, named functions,
// the constants E and PI and assignable variables.
//
// Precedence, lowest first: assignment (name = ...), & | << >>, = <> < > <= >=,
// + -, * / % ||, ^ (left to right), postfix !, prefix -, operands.

#include <cstddef>
#include <string>
#include <vector>

class Variablelist {
public:
    static constexpr size_t nameLength = 32;  // at most nameLength - 2 characters are kept

    /// Sets the variable (name compared without regard to case), replacing its value.
    void add(const char* name, double value);
    /// Index of the variable, or -1.
    int get_id(const char* name) const;
    /// True and the value when the variable exists.
    bool get_value(const char* name, double& value) const;

private:
    struct Variable {
        char name[nameLength];
        double value;
    };
    std::vector<Variable> vars_;
};

class Parser {
public:
    static constexpr size_t exprLength = 256;   // 255 characters and the NUL
    static constexpr size_t tokenLength = 32;   // 31 characters and the NUL
    static constexpr size_t answerLength = 256;

    Parser();

    /// Evaluates expr; on success writes the result ("%.10G") into answer, which must
    /// hold answerLength characters, and returns 1. On failure answer is empty and
    /// the result is 0.
    [[nodiscard]] int parse(const char* expr, char* answer);

    enum TokenType { NONE = -1, DELIMITER = 0, NUMBER = 1, VARIABLE = 2, FUNCTION = 3, UNKNOWN = 4 };
    enum Operator {
        AND = 0, OR, BITSHIFTLEFT, BITSHIFTRIGHT, EQUAL, UNEQUAL, SMALLER, LARGER, SMALLEREQ, LARGEREQ,
        PLUS, MINUS, MULTIPLY, DIVIDE, MODULUS, XOR, POW, FACTORIAL
    };

    /// Operator number of the texts of UNEQUAL to FACTORIAL; -1 for any other text.
    static int get_operator_id(const char* text);
    /// Applies an operator; an unknown number gives 0.
    static double eval_operator(int op, double lhs, double rhs);
    /// Applies a named function (name in any case); an unknown name gives 0.
    static double eval_function(const char* name, double value);

private:
    void getToken();
    bool isToken(const char* text) const;
    double parse_level1();
    double parse_level2();
    double parse_level3();
    double parse_level4();
    double parse_level5();
    double parse_level6();
    double parse_level7();
    double parse_level8();
    double parse_level9();
    double parenthesised();

    char expr_[exprLength] = {};
    size_t pos_ = 0;
    char token_[tokenLength] = {};
    int tokenType_ = NONE;
    bool tooLong_ = false;  // a name or number token longer than tokenLength - 1
    double ans_ = 0;
    char ansStr_[answerLength] = {};
    Variablelist userVar_;
};

/// n! in doubles for the argument truncated to a whole number (see the source).
double factorial(double value);
/// 1, -1 or 0.
double sign(double value);
/// Copies src into dst (dstSize bytes with the NUL) in upper case.
void myToupper(char* dst, size_t dstSize, const char* src);

/// A double truncated to a 32-bit signed integer the way the device's ARM core does
/// it: values beyond the range give the nearest limit, NaN gives 0.
int toInt32(double value);
