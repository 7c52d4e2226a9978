#pragma once
// regmapper's command line: three options, each with a value, written with "-" or
// "/" (short) or "--" (long):
//   -d, --json=<str>    the database JSON
//   -m, --modbus=<str>  the map file
//   -s, --swap=<num>    (SwapBytes << 1) | (SwapWords << 2) | (SwapLongs << 3),
//                       the byte order of Numeric tags copied from the database
// A parse error or a help request gives the usage text and none of the values.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace regmapper {

struct CommandLineValues {
    std::string jsonPath;
    std::string modbusPath;
    long swap = 0;
};

struct CommandLineResult {
    bool parsed = false;     ///< false: show usage; the values stay the defaults
    std::string usage;       ///< the usage text when not parsed
    CommandLineValues values;
};

/// args without the program name.
CommandLineResult parseCommandLine(const std::vector<std::string>& args);

/// The usage message.
std::string usageText();

/// The six default byte-order flags: SwapBytes, SwapWords, SwapLongs for Integer
/// tags, then for Numeric tags.
using DefaultSwaps = std::array<uint8_t, 6>;
/// Integer flags 0; Numeric flags from bits 1, 2 and 3 of the swap value.
DefaultSwaps defaultSwapsFor(long swap);

}  // namespace regmapper
