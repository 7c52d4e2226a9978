#include "ClassDbValue.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

#include "Conversions.h"

namespace dbconv {

int toInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0)
        return INT_MAX;
    if (value <= -2147483649.0)
        return INT_MIN;
    return static_cast<int>(value);
}

int toInt(const std::string& text)
{
    return fromString(text);
}

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

double toDouble(const std::string& text)
{
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t mantissa = i;
    while (i < n && isDigit(text[i]))
        ++i;
    const size_t intDigits = i - mantissa;
    size_t fracDigits = 0;
    if (i < n && text[i] == '.') {
        size_t j = i + 1;
        while (j < n && isDigit(text[j]))
            ++j;
        fracDigits = j - i - 1;
        if (intDigits + fracDigits > 0)
            i = j;
    }
    if (intDigits + fracDigits == 0)
        return 0.0;
    size_t end = i;
    long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        bool negativeExp = false;
        if (j < n && (text[j] == '+' || text[j] == '-')) {
            negativeExp = text[j] == '-';
            ++j;
        }
        const size_t digits = j;
        for (; j < n && isDigit(text[j]); ++j)
            if (exponent < 100000)
                exponent = exponent * 10 + (text[j] - '0');
        if (j > digits) {
            end = j;
            if (negativeExp)
                exponent = -exponent;
        } else {
            exponent = 0;  // "1e" or "1e+": the number ends before the "e"
        }
    }

    double value = 0.0;
    auto result = std::from_chars(text.data() + mantissa, text.data() + end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow or underflow: tell them apart by the decimal magnitude of the first
        // significant digit.
        size_t first = 0;
        const size_t digitsTotal = intDigits + fracDigits;
        auto digitAt = [&](size_t k) { return text[mantissa + k + (k >= intDigits ? 1 : 0)]; };
        while (first < digitsTotal && digitAt(first) == '0')
            ++first;
        long magnitude = exponent + static_cast<long>(intDigits) - static_cast<long>(first) - 1;
        value = magnitude >= 0 ? HUGE_VAL : 0.0;
    }
    return negative ? -value : value;
}

std::string toText(int value)
{
    return std::to_string(value);
}

std::string toText(double value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

std::string toPresetText(double value)
{
    char buf[40];
    // 17 significant digits tell every double apart.
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, value);
        if (!std::isfinite(value) || toDouble(buf) == value)
            break;
    }
    return buf;
}

}  // namespace dbconv

template <class T>
DbValue<T>::DbValue(Types type, const std::string& name, const std::string& description,
                    const std::vector<T>& values, unsigned short attr, uint32_t group, unsigned short stat)
    : Dbase(type, name, description, attr, group, stat),
      count_(static_cast<uint32_t>(values.size())),
      cells_(values.size() > 1 ? new DbCell<T>[values.size()] : &single_)
{
    for (size_t i = 0; i < values.size(); ++i)
        cells_[i].init(values[i]);
}

template <class T>
DbValue<T>::~DbValue()
{
    // Out of the index before the cells and watches go.
    unregister();
    if (cells_ != &single_)
        delete[] cells_;
}

template <class T>
void DbValue<T>::watch(Thread* thread, int element, unsigned long mode, unsigned long cookie, T lo, T hi)
{
    watches_.add({element, mode, std::move(lo), std::move(hi), thread, cookie});
}

template <class T>
int DbValue<T>::unwatch(Thread* thread)
{
    return watches_.remove(thread);
}

template <class T>
int DbValue<T>::getWatchCount() const
{
    return watches_.count();
}

template class DbValue<int>;
template class DbValue<double>;
template class DbValue<std::string>;
