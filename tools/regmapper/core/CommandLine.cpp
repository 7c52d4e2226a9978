#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace regmapper {

namespace {

struct OptionSpec {
    const char* shortName;
    const char* longName;
    const char* help;
    bool number;
};

constexpr OptionSpec kOptions[] = {
    {"d", "json", "Path to of the database JSON file", false},
    {"m", "modbus", "Path to the modbus defintion file", false},
    {"s", "swap", "swap flags = (SwapBytes << 1) | (SwapWords << 2) | (SwapLongs << 3)", true},
};

bool readNumber(const std::string& text, long& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    value = v;
    return true;
}

}  // namespace

std::string usageText()
{
    std::string text = "Usage: regmapper [-h] [-d <str>] [-m <str>] [-s <num>]\n";
    text += "  -h, --help          \tshow this help message\n";
    for (const OptionSpec& o : kOptions) {
        std::string left = std::string("  -") + o.shortName + ", --" + o.longName + (o.number ? "=<num>" : "=<str>");
        left.resize(std::max<size_t>(left.size(), 22), ' ');
        text += left + "\t" + o.help + "\n";
    }
    return text;
}

CommandLineResult parseCommandLine(const std::vector<std::string>& args)
{
    CommandLineResult result;
    CommandLineValues values;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string name;
        std::string value;
        bool hasValue = false;
        bool isLong = false;
        if (arg.rfind("--", 0) == 0) {
            isLong = true;
            name = arg.substr(2);
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
                hasValue = true;
            }
        } else if (arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/')) {
            name = arg.substr(1, 1);
            if (arg.size() > 2) {
                value = arg.substr(arg[2] == '=' || arg[2] == ':' ? 3 : 2);
                hasValue = true;
            }
        } else {
            result.usage = usageText();
            return result;
        }
        if ((isLong && name == "help") || (!isLong && (name == "h" || name == "?"))) {
            result.usage = usageText();
            return result;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& o : kOptions)
            if (name == (isLong ? o.longName : o.shortName))
                spec = &o;
        if (spec == nullptr) {
            result.usage = usageText();
            return result;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                result.usage = usageText();
                return result;
            }
            value = args[++i];
        }
        if (spec->number) {
            if (!readNumber(value, values.swap)) {
                result.usage = usageText();
                return result;
            }
        } else if (spec->shortName[0] == 'd') {
            values.jsonPath = value;
        } else {
            values.modbusPath = value;
        }
    }
    result.parsed = true;
    result.values = values;
    return result;
}

DefaultSwaps defaultSwapsFor(long swap)
{
    return {0, 0, 0, static_cast<uint8_t>((swap >> 1) & 1), static_cast<uint8_t>((swap >> 2) & 1),
            static_cast<uint8_t>((swap >> 3) & 1)};
}

}  // namespace regmapper
