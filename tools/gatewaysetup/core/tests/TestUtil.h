#pragma once
// Small helpers of the gatewaysetup core tests.

#include <string>
#include <vector>

/// The text with every "\n" made "\r\n": golden files are written with LF in the
/// test source and compared with the CR LF the program writes.
inline std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

/// The text split at "\n" (a final "\n" ends the last line).
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
