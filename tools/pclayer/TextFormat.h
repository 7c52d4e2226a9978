#pragma once
// Numbers and texts of the PC programs: printf-style formatting into a std::string
// (the file formats and list texts are given as printf formats), and the one
// reader of a whole number that the command lines' number options share.

#include <optional>
#include <string>

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// A whole decimal number from low to high, of at most 9 digits: the digits alone,
/// after a "-" only where low is below 0. Nothing for any other text (a blank, a
/// "+", anything after the digits), so that "10x" or "1e1" is never read as 10 or 1.
std::optional<long> wholeNumber(const std::string& text, long low, long high);
