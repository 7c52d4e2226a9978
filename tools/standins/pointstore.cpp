// pointstore <address> <tag> <value> -f=<element>: writes one element of one tag
// of the gateway through its remote shell's tag tool. The tag name and the value
// travel as words of one command line: a name of anything but letters, digits,
// ":", "_" and ".", or a value with a blank or a control character, is refused.

#include <iostream>

#include "StandIn.h"

namespace {

bool plainWord(const std::string& text, bool tagName)
{
    if (text.empty())
        return false;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F)
            return false;
        if (tagName && !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' ||
                         c == '_' || c == '.'))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    return standin::runTool(
        argc, argv, "pointstore",
        [](const standin::Host& host, const auto& args, const auto& plain) {
            std::string element = standin::optionValue(args, "-f=").value_or("0");
            if (plain.size() != 3 || !plainWord(plain[1], true) || !plainWord(plain[2], false) || element.empty() ||
                element.find_first_not_of("0123456789") != std::string::npos) {
                std::cerr << "Usage: pointstore <address> <tag> <value> -f=<element>\n";
                return 1;
            }
            standin::RemoteShell shell;
            if (!shell.open(host))
                return 1;
            std::optional<std::vector<std::string>> lines =
                shell.run("tag -w " + plain[1] + "." + element + " " + plain[2]);
            if (!lines)
                return 1;
            for (const std::string& line : *lines)
                if (line.find("rror") != std::string::npos) {
                    std::cerr << line << "\n";
                    return 1;
                }
            return 0;
        },
        false);
}
