#include "TextFormat.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

std::string formatText(const char* format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    return big;
}

std::optional<long> wholeNumber(const std::string& text, long low, long high)
{
    const bool negative = low < 0 && !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long value = negative ? -std::strtol(digits.c_str(), nullptr, 10) : std::strtol(digits.c_str(), nullptr, 10);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}
