// zkgetfile <host> <remote file> <local file> [-c]: copies a file of the gateway
// (its device directory "KV3/..." or its web directory "/var/www/html/...") to a
// local file, written whole; -c compares the copy.

#include <iostream>

#include "StandIn.h"

int main(int argc, char** argv)
{
    return standin::runTool(
        argc, argv, "zkgetfile", {"zkgetfile <host> <remote file> <local file> [-c]", {standin::flag("-c")}, 3, 3},
        [](const standin::Host& host, const standin::CommandLine& line) {
            const auto& plain = line.plain();
            std::optional<std::string> source = standin::gatewayPath(host, plain[1]);
            if (!source) {
                std::cerr << "Refused remote path " << plain[1] << "\n";
                return 1;
            }
            return standin::copyWhole(*source, plain[2], line.has("-c")) ? 0 : 1;
        });
}
