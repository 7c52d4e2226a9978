// The stand-ins' command lines: the arguments after the program name, separated by
// NUL bytes (an argument vector holds none), taken apart by the options of zkreboot
// and of loopscan, the tools with the most kinds of option; and the same arguments
// after the host as pointfetch takes them, whose number options are read alike.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzLines.h"
#include "StandIn.h"
#include "TagConsole.h"

namespace {

void check(const std::vector<std::string>& args, const std::vector<standin::Option>& options, size_t mostPlain)
{
    standin::CommandLine line;
    std::string error;
    if (!line.parse(args, options, mostPlain, error)) {
        if (error.empty())
            std::abort();
        return;
    }
    if (line.plain().size() > mostPlain)
        std::abort();
    size_t given = 0;
    for (const standin::Option& o : options) {
        if (!line.has(o.name))
            continue;
        ++given;
        if (o.kind == standin::Option::NUMBER) {
            const std::optional<long> n = line.number(o.name);
            if (!n || *n < o.low || *n > o.high)
                std::abort();
        }
    }
    // Every argument is a plain one or exactly one option.
    if (line.plain().size() + given != args.size())
        std::abort();
}

// pointfetch's command line: a number option it takes holds a number in its range.
void checkConsole(const std::vector<std::string>& args)
{
    std::vector<const char*> argv = {"pointfetch", "127.0.0.1"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    CommandLine line;
    if (line.parse(static_cast<int>(argv.size()), argv.data(), true) != CommandLine::RUN)
        return;
    const ConsoleSettings& s = line.settings;
    if (s.element < -1 || s.element > 254)
        std::abort();
    for (int ms : {s.connectTimeout, s.responseTimeout, s.dataTimeout})
        if (ms < -999999999 || ms > 999999999)
            std::abort();
    for (const std::string& arg : args) {
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || arg.empty() || arg[0] != '-' || arg.starts_with("-f="))
            continue;
        // Every character of a number option's value after an optional "-" is a digit.
        const size_t digits = eq + 1 + (eq + 1 < arg.size() && arg[eq + 1] == '-' ? 1 : 0);
        if (digits >= arg.size() || arg.find_first_not_of("0123456789", digits) != std::string::npos)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::vector<std::string> args = fuzzLines(std::string_view(reinterpret_cast<const char*>(data), size), '\0');
    check(args, {standin::number("-s=", 1, 3600), standin::flag("-w"), standin::number("-a=", 0, 255)}, 1);
    check(args,
          {standin::flag("-rdl"), standin::flag("-rads"), standin::number("-wm=", 0, 255), standin::text("-wrl="),
           standin::number("-wmm=", 0, 255), standin::number("-wlm=", 0, 1), standin::number("-rl=", 0, 0xFFFF)},
          1);
    checkConsole(args);
    return 0;
}
