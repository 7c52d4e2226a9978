// zkputfile <host> <local file> <remote file> [-c]: copies a local file to the
// gateway (its device directory "KV3/..." or its web directory "/var/www/html/..."),
// written whole; -c compares the copy. The local file is read before anything is
// made on the gateway, and directories made for a copy that then fails are removed.

#include <filesystem>
#include <iostream>

#include "Paths.h"
#include "StandIn.h"

namespace {

namespace fs = std::filesystem;

// Makes the directories of path that do not exist yet; those it made, deepest first.
std::vector<fs::path> makeDirectories(const fs::path& path)
{
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path dir = path; !dir.empty() && dir != dir.root_path() && !fs::exists(dir, ec);
         dir = dir.parent_path())
        missing.push_back(dir);
    std::vector<fs::path> made;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, ec))
            break;
        made.insert(made.begin(), *it);
    }
    return made;
}

}  // namespace

int main(int argc, char** argv)
{
    return standin::runTool(
        argc, argv, "zkputfile", {"zkputfile <host> <local file> <remote file> [-c]", {standin::flag("-c")}, 3, 3},
        [](const standin::Host& host, const standin::CommandLine& line) {
            const auto& plain = line.plain();
            std::optional<std::string> destination = standin::gatewayPath(host, plain[2]);
            if (!destination) {
                std::cerr << "Refused remote path " << plain[2] << "\n";
                return 1;
            }
            std::optional<std::string> bytes = standin::readSource(plain[1]);
            if (!bytes)
                return 1;
            const std::vector<fs::path> made = makeDirectories(platform::directoryPart(*destination));
            if (standin::writeCopy(*bytes, *destination, line.has("-c")))
                return 0;
            std::error_code ec;
            for (const fs::path& dir : made)
                fs::remove(dir, ec);
            return 1;
        });
}
