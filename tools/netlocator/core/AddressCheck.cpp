#include "AddressCheck.h"

namespace {

bool whiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads one number at pos; true when it is from 0 to 255.
bool readNumber(const std::string& text, size_t& pos)
{
    while (pos < text.size() && whiteSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    if (pos == text.size() || !digit(text[pos]))
        return false;
    unsigned value = 0;
    for (; pos < text.size() && digit(text[pos]); ++pos)
        if (value <= 255)
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    return value <= 255 && (!negative || value == 0);
}

}  // namespace

bool isValidAddress(const std::string& text)
{
    if (text.size() > maxAddressText)
        return false;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (pos == text.size() || text[pos++] != '.'))
            return false;
        if (!readNumber(text, pos))
            return false;
    }
    return true;
}
