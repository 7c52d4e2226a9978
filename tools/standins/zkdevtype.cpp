// zkdevtype <host>: prints the gateway's product, its firmware (the version that
// zkfirmware recorded for the host) and its template set (the revision of the
// configuration in its device directory, else the version the host's "templates"
// file records), one line each.

#include <iostream>

#include "StandIn.h"
#include "TextFile.h"

int main(int argc, char** argv)
{
    const standin::ToolLine toolLine{"zkdevtype <host>", {}, 1, 1};
    return standin::runTool(argc, argv, "zkdevtype", toolLine, [](const standin::Host& host, const auto&) {
        std::vector<std::string> lines;
        std::string firmware;
        if (textfile::readLines(host.directory + "firmware", lines) && !lines.empty())
            firmware = lines[0];
        std::string templates;
        lines.clear();
        if (textfile::readLines(host.deviceDir + "app.ini", lines))
            for (const std::string& line : lines)
                if (line.rfind("REVISION=", 0) == 0 && templates.empty())
                    templates = line.substr(9);
        lines.clear();
        if (templates.empty() && textfile::readLines(host.directory + "templates", lines) && !lines.empty())
            templates = lines[0];
        std::cout << "Product   : KV3+ Intelligent HART Gateway\n"
                  << "Firmware  : KV3main-v" << firmware << "-linux\n"
                  << "Templates : kvxtemplates-v" << templates << "-linux\n";
        return 0;
    });
}
