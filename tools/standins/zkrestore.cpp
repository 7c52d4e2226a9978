// zkrestore <host> <name>: installs the configuration archive <name>.bin of the
// working directory into the gateway's device directory. The archive is checked
// with 7za first: only plain files directly in it (no "/", "..", directory or
// link) are taken. The configuration is installed whole or not at all: when one
// of its files cannot be installed, the device directory stays as it was. The
// gateway is not restarted: zkreboot does that.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "Paths.h"
#include "StandIn.h"
#include "TextFile.h"
#include "ToolRunner.h"

namespace {

struct Entry {
    std::string path;
    std::string attributes;
    bool folder = false;
};

// The entries of "7za l -slt": blocks of "Name = value" lines after the line of
// dashes that ends the archive's own block.
std::vector<Entry> entriesOf(const std::vector<std::string>& lines)
{
    std::vector<Entry> entries;
    bool listing = false;
    for (const std::string& line : lines) {
        if (line == "----------") {
            listing = true;
            continue;
        }
        if (!listing)
            continue;
        if (line.rfind("Path = ", 0) == 0)
            entries.push_back({line.substr(7), "", false});
        else if (!entries.empty() && line.rfind("Attributes = ", 0) == 0)
            entries.back().attributes = line.substr(13);
        else if (!entries.empty() && line.rfind("Folder = ", 0) == 0)
            entries.back().folder = line.substr(9) == "+";
    }
    return entries;
}

bool acceptable(const Entry& e)
{
    if (e.path.empty() || e.path == "." || e.path == ".." || e.path.find('/') != std::string::npos ||
        e.path.find('\\') != std::string::npos || e.folder)
        return false;
    // A link shows as "l" at the start of the mode the attributes carry.
    return e.attributes.find(" l") == std::string::npos && e.attributes.find('D') == std::string::npos;
}

}  // namespace

int main(int argc, char** argv)
{
    const standin::ToolLine toolLine{"zkrestore <host> <configuration name>", {}, 2, 2};
    return standin::runTool(argc, argv, "zkrestore", toolLine, [](const standin::Host& host, const auto& line) {
        const auto& plain = line.plain();
        if (plain[1].find('/') != std::string::npos) {
            std::cerr << "Usage: zkrestore <host> <configuration name>\n";
            return 1;
        }
        const std::string archive = plain[1] + ".bin";
        if (!platform::fileExists(archive)) {
            std::cerr << "No " << archive << " here\n";
            return 1;
        }
        ProcessToolRunner tools;
        ToolCommand list{"7za", {"l", "-slt", archive}, "", ToolCommand::Output::Capture, ""};
        ToolResult listed = tools.run(list);
        if (listed.exitCode != 0) {
            std::cerr << archive << " is no archive\n";
            return 1;
        }
        std::vector<Entry> entries = entriesOf(listed.lines);
        if (entries.empty()) {
            std::cerr << archive << " is empty\n";
            return 1;
        }
        for (const Entry& e : entries)
            if (!acceptable(e)) {
                std::cerr << archive << ": refused entry " << e.path << "\n";
                return 1;
            }

        std::string base = platform::environment("TMPDIR");
        std::string scratch = (base.empty() ? std::string("/tmp") : base) + "/zkrestore.XXXXXX";
        if (!mkdtemp(scratch.data())) {
            std::cerr << "Cannot make a scratch directory\n";
            return 1;
        }
        int code = 0;
        ToolCommand extract{"7za", {"x", "-y", "-o" + scratch, archive}, "", ToolCommand::Output::Capture, ""};
        if (tools.run(extract).exitCode != 0) {
            std::cerr << "Cannot unpack " << archive << "\n";
            code = 1;
        }
        std::vector<textfile::FileContent> files;
        for (const Entry& e : entries) {
            if (code != 0)
                break;
            struct stat st {};
            std::string unpacked = scratch + "/" + e.path;
            std::optional<std::string> bytes;
            if (::lstat(unpacked.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                !(bytes = standin::readSource(unpacked))) {
                std::cerr << "Cannot install " << e.path << "\n";
                code = 1;
                break;
            }
            files.push_back({host.deviceDir + e.path, std::move(*bytes)});
        }
        std::string error;
        size_t failed = 0;
        if (code == 0 && !textfile::writeFiles(files, error, failed)) {
            std::cerr << error << "\nCannot install " << entries[failed].path << "\n";
            code = 1;
        }
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
        return code;
    });
}
