#pragma once
// A tool's output split into lines at '\n', as the PC programs' tool runner hands
// them over (the last line may be empty); with another separator, a command line's
// arguments split at NUL.

#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::string> fuzzLines(std::string_view text, char separator = '\n')
{
    std::vector<std::string> lines;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
