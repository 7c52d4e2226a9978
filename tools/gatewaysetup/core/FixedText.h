#pragma once
// A text field of a fixed capacity, as the project record keeps its texts: at most
// N - 1 bytes of UTF-8 and a NUL. A text that does not fit is cut at the last whole
// character that fits, never inside a multi-byte sequence, so that the file writer
// never emits a broken character.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

/// The length of the longest prefix of text, at most maxBytes long, that ends on a
/// character boundary of UTF-8 (a cut never leaves a lead byte without its
/// continuation bytes).
size_t utf8CutLength(std::string_view text, size_t maxBytes);

template <size_t N>
class FixedText {
public:
    static_assert(N >= 1);
    static constexpr size_t capacity = N;
    static constexpr size_t maxBytes = N - 1;

    FixedText() { bytes_.fill('\0'); }
    FixedText(std::string_view text) { set(text); }  // NOLINT: texts assign like strings

    FixedText& operator=(std::string_view text)
    {
        set(text);
        return *this;
    }

    void set(std::string_view text)
    {
        // Up to the first NUL only: the field is a C text.
        text = text.substr(0, text.find('\0'));
        size_t n = utf8CutLength(text, maxBytes);
        bytes_.fill('\0');
        text.copy(bytes_.data(), n);
    }
    void clear() { bytes_.fill('\0'); }

    const char* c_str() const { return bytes_.data(); }
    std::string_view view() const { return std::string_view(bytes_.data()); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return bytes_[0] == '\0'; }

    bool operator==(std::string_view text) const { return view() == text; }
    bool operator==(const FixedText& other) const { return view() == other.view(); }

private:
    std::array<char, N> bytes_;
};
