// zkputfile <host> <local file> <remote file> [-c]: copies a local file to the
// gateway (its device directory "KV3/..." or its web directory "/var/www/html/..."),
// written whole; -c compares the copy.

#include <filesystem>
#include <iostream>

#include "Paths.h"
#include "StandIn.h"

int main(int argc, char** argv)
{
    return standin::runTool(
        argc, argv, "zkputfile", {"-c"},
        [](const standin::Host& host, const auto& args, const auto& plain) {
            if (plain.size() != 3) {
                std::cerr << "Usage: zkputfile <host> <local file> <remote file> [-c]\n";
                return 1;
            }
            std::optional<std::string> destination = standin::gatewayPath(host, plain[2]);
            if (!destination) {
                std::cerr << "Refused remote path " << plain[2] << "\n";
                return 1;
            }
            std::error_code ec;
            std::filesystem::create_directories(platform::directoryPart(*destination), ec);
            return standin::copyWhole(plain[1], *destination, standin::hasFlag(args, "-c")) ? 0 : 1;
        });
}
