// The expression evaluator behind computed ini values: the input is one expression
// (or several, one a line, evaluated by one parser so that assigned variables carry
// over).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ClassParser.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Parser parser;
    for (std::string_view line : fuzz::split(input, "\n")) {
        const std::string expression(line);  // a NUL inside ends it early, as in C
        char answer[Parser::answerLength];
        std::memset(answer, 'x', sizeof answer);
        if (parser.parse(expression.c_str(), answer) == 1 && std::strlen(answer) >= Parser::answerLength)
            std::abort();
    }
    return 0;
}
