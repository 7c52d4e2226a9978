#pragma once
// Text helpers of the operators: the wildcard match of MATCH and the one-value
// formatting of PRINTF and SPRINTV. Pure functions, no interpreter state.

#include <string>
#include <string_view>

#include "KeslScript.h"

namespace kesl {

/// Wildcard match, case-sensitive: "?" takes any one character, "*" as the last
/// pattern character any rest (also none); a "*" before further pattern tries that
/// rest at every position of the text that is not its end.
bool _cmpnam(std::string_view pattern, std::string_view text);

/// printf-style formatting of fmt with the single value v (none when v is null).
/// The first integer conversion (d i o u x X c) or floating conversion (f F e E g G
/// a A) takes the value, converted to fit it; "%%" gives "%"; every other "%"
/// sequence (a second conversion, %s, %n, %p, "*" widths, widths or precisions
/// above 1024, a format that ends inside one, any conversion without a value) is
/// written as it stands. The script's text is never handed to the C library as a
/// format.
std::string formatValue(std::string_view fmt, const KeslValue* v);

}  // namespace kesl
