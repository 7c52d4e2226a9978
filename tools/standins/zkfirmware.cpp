// zkfirmware <host> KV3main-v<version>: "installs" the named firmware image of the
// working directory: the image must be there; the version is recorded for
// zkdevtype.

#include <iostream>

#include "Paths.h"
#include "StandIn.h"
#include "TextFile.h"

int main(int argc, char** argv)
{
    return standin::runTool(
        argc, argv, "zkfirmware", {"zkfirmware <host> KV3main-v<version>", {}, 2, 2},
        [](const standin::Host& host, const standin::CommandLine& line) {
            const auto& plain = line.plain();
            const std::string prefix = "KV3main-v";
            if (plain[1].rfind(prefix, 0) != 0 || plain[1].find('/') != std::string::npos) {
                std::cerr << "Usage: zkfirmware <host> KV3main-v<version>\n";
                return 1;
            }
            if (!platform::fileExists(plain[1])) {
                std::cerr << "No firmware image " << plain[1] << " here\n";
                return 1;
            }
            std::string error;
            if (!textfile::writeLines(host.directory + "firmware", {plain[1].substr(prefix.size())}, error)) {
                std::cerr << error << "\n";
                return 1;
            }
            return 0;
        });
}
