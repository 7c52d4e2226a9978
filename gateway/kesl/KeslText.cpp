#include "KeslText.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "KeslInterpreter.h"

namespace kesl {

// Row by row from the end of the pattern: next[t] says whether the rest of the
// pattern after the current character matches the text from t on. Polynomial in the
// lengths, where trying every position recursively would be exponential in the
// number of "*".
bool _cmpnam(std::string_view pattern, std::string_view text)
{
    const size_t n = text.size();
    std::vector<char> next(n + 1, 0), cur(n + 1, 0);
    next[n] = 1;
    for (size_t pi = pattern.size(); pi-- > 0;) {
        const char c = pattern[pi];
        cur[n] = 0;
        if (c == '*' && pi + 1 == pattern.size()) {
            std::fill(cur.begin(), cur.end(), 1);
        } else if (c == '*') {
            char any = 0;
            for (size_t t = n; t-- > 0;) {
                any = any || next[t];
                cur[t] = any;
            }
        } else if (c == '?') {
            for (size_t t = 0; t < n; ++t)
                cur[t] = next[t + 1];
        } else {
            for (size_t t = 0; t < n; ++t)
                cur[t] = text[t] == c && next[t + 1];
        }
        next.swap(cur);
    }
    return next[0] != 0;
}

namespace {

constexpr unsigned maxField = 1024;

// Digits at fmt[j...] appended to conversion; false when the number exceeds maxField.
bool field(std::string_view fmt, size_t& j, std::string& conversion)
{
    unsigned value = 0;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
        value = value * 10 + static_cast<unsigned>(fmt[j] - '0');
        if (value > maxField)
            return false;
        conversion += fmt[j++];
    }
    return true;
}

// The conversion is built here from checked flags, field widths and a conversion
// letter that fits T: never the script's text itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class T>
std::string formatted(const std::string& conversion, T value)
{
    int n = std::snprintf(nullptr, 0, conversion.c_str(), value);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), conversion.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}
#pragma GCC diagnostic pop

}  // namespace

std::string formatValue(std::string_view fmt, const KeslValue* v)
{
    std::string out;
    bool used = v == nullptr;
    size_t i = 0;
    while (i < fmt.size()) {
        if (fmt[i] != '%') {
            out += fmt[i++];
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        std::string conversion = "%";
        size_t j = i + 1;
        while (j < fmt.size() && std::strchr("-+ #0", fmt[j]) && fmt[j] != '\0')
            conversion += fmt[j++];
        bool sound = field(fmt, j, conversion);
        if (sound && j < fmt.size() && fmt[j] == '.') {
            conversion += fmt[j++];
            sound = field(fmt, j, conversion);
        }
        // Length modifiers are dropped: the value goes in as int or double.
        while (sound && j < fmt.size() && fmt[j] != '\0' && std::strchr("hlLqjzt", fmt[j]))
            ++j;
        const char conv = sound && j < fmt.size() ? fmt[j] : '\0';
        const bool integer = conv != '\0' && std::strchr("diouxXc", conv);
        const bool floating = conv != '\0' && std::strchr("fFeEgGaA", conv);
        if (!used && (integer || floating)) {
            conversion += conv;
            if (floating)
                out += formatted(conversion, asDouble(*v));
            else if (conv == 'd' || conv == 'i' || conv == 'c')
                out += formatted(conversion, static_cast<int>(asInt(*v)));
            else
                out += formatted(conversion, static_cast<unsigned>(asInt(*v)));
            used = true;
            i = j + 1;
            continue;
        }
        const size_t end = conv != '\0' ? j + 1 : (j < fmt.size() ? j : fmt.size());
        out.append(fmt.substr(i, end - i));
        i = end > i ? end : i + 1;
    }
    return out;
}

}  // namespace kesl
