#pragma once
// Scripts for the built-in and debugger tests, written as statements of one start
// function: expression words joined with +, references to variables, constants,
// and PRINTF of values for scripts that run as apps and report on their console.

#include <cstdint>
#include <string>
#include <vector>

#include "KeslImage.h"

namespace kesltest {

using Words = std::vector<uint32_t>;

inline Words operator+(Words a, const Words& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Words ref(uint32_t variable)
{
    return {testsupport::V(variable), testsupport::OP(testsupport::op::ADDRESSOF)};
}

inline Words op(uint32_t code)
{
    return {testsupport::OP(code)};
}

struct Script {
    testsupport::KeslImage im;
    uint32_t main = im.function("main", 'I');
    uint32_t format = im.text("_fmt", "%d ");
    uint32_t formatDouble = im.text("_fmtd", "%g ");

    Script() { im.begin(main); }

    Words I(int32_t value) { return {testsupport::K(im.intConst(value))}; }
    Words D(double value) { return {testsupport::K(im.doubleConst(value))}; }
    Words V(uint32_t variable) { return {testsupport::V(variable)}; }
    uint32_t integer(const std::string& name, uint32_t elements = 1)
    {
        return im.variable(name, testsupport::KeslImage::INT, 1, elements);
    }
    uint32_t number(const std::string& name) { return im.variable(name, testsupport::KeslImage::DOUBLE); }
    uint32_t text(const std::string& name, const std::string& value, uint32_t size = 0)
    {
        return im.text(name, value, size);
    }

    void stmt(const Words& words) { im.stmtExpr(im.expression(words)); }
    /// variable = value of words
    void let(uint32_t variable, const Words& words) { stmt(V(variable) + words + op(testsupport::op::ASSIGN)); }
    /// Prints the value of words and a blank ("%d " or "%g ").
    void print(const Words& words, bool asDouble = false)
    {
        stmt(ref(asDouble ? formatDouble : format) + words + op(testsupport::op::PRINTF));
    }
    /// Prints the text of a variable.
    void printText(uint32_t variable) { stmt(ref(variable) + op(testsupport::op::PRINT)); }

    /// The file, the start function ended by a return.
    std::string bytes()
    {
        im.ret();
        return im.bytes();
    }
};

}  // namespace kesltest
