#include "Conversions.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>

namespace {

size_t skipSpace(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    return i;
}

}  // namespace

std::string toString(int value)
{
    return std::to_string(value);
}

std::string toString(uint16_t value)
{
    return std::to_string(value);
}

int fromString(const std::string& text)
{
    size_t i = skipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

unsigned fromStringUnsigned(const std::string& text)
{
    size_t i = skipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > UINT_MAX)
            return UINT_MAX;
    }
    // As the stream reads it: a minus sign negates in unsigned arithmetic.
    return negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
}

unsigned fromStringHex(const std::string& text)
{
    size_t i = skipSpace(text);
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    unsigned long long value = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        unsigned char c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(text[i])));
        value = value * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : c - 'a' + 10);
        if (value > UINT_MAX)
            return UINT_MAX;
    }
    return static_cast<unsigned>(value);
}

std::string toStringHex(uint32_t value, int width)
{
    char digits[48];
    int w = width < 0 ? 0 : (width > 40 ? 40 : width);
    std::snprintf(digits, sizeof digits, "%0*x", w, value);
    return std::string("0x") + digits;
}
