// zkmbprint <host> -f=<mode>: prints the gateway's Modbus map MBMAP1 as its map
// builder prints it (mode 2: the map lines), asked through the remote shell. Only
// the map lines are printed; a shell that does not answer, or an answer that holds
// anything but map lines, or none, is a failure.

#include <algorithm>
#include <iostream>

#include "StandIn.h"

namespace {

// A map line: a register kind in capitals and at least six further fields.
bool isMapLine(const std::string& line)
{
    size_t comma = line.find(',');
    if (comma == std::string::npos || comma == 0)
        return false;
    for (size_t i = 0; i < comma; ++i)
        if (line[i] < 'A' || line[i] > 'Z')
            return false;
    return std::count(line.begin(), line.end(), ',') >= 6;
}

}  // namespace

int main(int argc, char** argv)
{
    return standin::runTool(
        argc, argv, "zkmbprint", {"zkmbprint <host> -f=<mode>", {standin::number("-f=", 0, 99)}, 1, 1},
        [](const standin::Host& host, const standin::CommandLine& commandLine) {
            const std::string mode = std::to_string(commandLine.number("-f=").value_or(2));
            standin::RemoteShell shell;
            if (!shell.open(host))
                return 1;
            std::optional<std::vector<std::string>> lines = shell.run("mb -p=" + mode + " MBMAP1");
            if (!lines) {
                std::cerr << "No answer from " << host.name << "\n";
                return 1;
            }
            std::vector<std::string> map;
            for (const std::string& line : *lines) {
                if (line.empty())
                    continue;
                if (!isMapLine(line)) {
                    std::cerr << host.name << ": " << line << "\n";
                    return 1;
                }
                map.push_back(line);
            }
            if (map.empty()) {
                std::cerr << host.name << " printed no map\n";
                return 1;
            }
            for (const std::string& line : map)
                std::cout << line << "\n";
            return 0;
        });
}
