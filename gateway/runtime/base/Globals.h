#pragma once

namespace Globals {
/// End of every line of console text.
inline constexpr const char* nl = "\r\n";
}  // namespace Globals
