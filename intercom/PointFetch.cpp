// pointfetch: reads tags of one gateway once over intercom and prints them. The
// tags are named on the command line, listed in a file, or (with neither) all the
// gateway's tags.

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "StandardOutput.h"
#include "TagClient.h"
#include "TagConsole.h"

namespace {

enum Exit { OK = 0, NO_FILE = 1, NO_CONNECTION = 2, NO_TAG = 3, NO_VALUES = 4, NO_OUTPUT = 5, UNKNOWN_OPTION = 6 };

int ShowUsage()
{
    std::cout << "\n"
              << "Syntax:    pointfetch <opts> <hostname> <tagname> <tagname> ...\n"
              << "Function:  Read tag(s) from remote device.\n"
              << "Arguments: \n"
              << "    hostname    Hostname\n"
              << "    tagname     Tagname to read\n"
              << "Options:   \n"
              << "    -?             Show options\n"
              << "    -s             Show stats\n"
              << "    -f=<file>      Get list of tags from <file>\n"
              << "    -fn=<field>    Get field <field> only, 0 to max-1 [All]\n"
              << "    -np            Don't print tag list\n"
              << "    -pv            Print tag value only\n"
              << "    -toc=<ms>      Set connection time-out in ms [1000]\n"
              << "    -tor=<ms>      Set response time-out in ms [0]\n"
              << "    -tod=<ms>      Set data time-out in ms [0]\n"
              << "    -v             Verbose\n"
              << "\n";
    return OK;
}

// The connection's failure and its error code, when there is one.
int noConnection(const std::string& what, const TagClient& client)
{
    std::cout << "Error: " << what << client.host;
    if (client.LastError() != 0)
        std::cout << " - " << client.LastError();
    std::cout << "\n";
    return NO_CONNECTION;
}

int run(const CommandLine& line, TagClient& client)
{
    const ConsoleSettings& settings = line.settings;
    ApplyTimeouts(settings, client);

    int found = 0;
    for (int attempt = 0; attempt < 2 && found == 0; ++attempt) {
        client.host = line.host();
        client.port = intercomPort();
        client.useMarker = true;
        client.Connect();
        if (!client.IsConnected())
            return noConnection("Cannot open connection to device ", client);
        std::vector<std::string> names = line.names();
        if (names.empty() && !settings.listFile.empty() && !ReadNameFile(settings.listFile, names)) {
            std::cout << "\n"
                      << "Error: Cannot open file '" << settings.listFile << "'\n";
            return NO_FILE;
        }
        found = names.empty() ? client.ListAll() : client.LookupByName(names);
    }
    // A failed exchange closes the connection: the gateway closed it before it
    // answered (a flooded service does so at once), or its answer could not be
    // read. Its tags are unknown, not missing.
    if (found == 0 && !client.IsConnected())
        return noConnection("Lost connection to device ", client);
    if (found == 0) {
        std::cout << "\n"
                  << "Cannot find tag!\n";
        return NO_TAG;
    }

    // Only values that arrived are printed: a tag whose read failed holds zeros
    // from its look-up, which must not pass for its values.
    client.ReadValues(settings.element);
    size_t unread = 0;
    if (!settings.noPrint)
        std::cout << "\n";
    for (const auto& [name, tag] : client.Tags()) {
        if (!tag.valuesRead)
            ++unread;
        else if (!settings.noPrint)
            PrintTag(tag, std::cout, settings.printMode);
    }
    if (unread > 0)
        std::cout << "\n"
                  << "Error: Cannot read the values of " << unread << " tag(s)\n";
    if (settings.stats || settings.verbose)
        PrintStatistics(std::cout, client, found);
    return unread > 0 ? NO_VALUES : OK;
}

int fetch(int argc, char** argv)
{
    if (argc < 2)
        return ShowUsage();
    CommandLine line;
    switch (line.parse(argc, argv, true)) {
    case CommandLine::USAGE:
        return ShowUsage();
    case CommandLine::UNKNOWN_OPTION:
        std::cout << "Unknown option '" << line.badOption << "'\n";
        return UNKNOWN_OPTION;
    case CommandLine::RUN:
        break;
    }
    try {
        TagClient client;
        return run(line, client);
    } catch (const std::runtime_error& e) {
        std::cout << e.what() << "\n";
        return NO_CONNECTION;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    stdoutput::watch();
    const int exitCode = fetch(argc, argv);
    // Tags that were read but never reached the output were not fetched.
    if (std::string reason; !stdoutput::close(reason)) {
        std::cerr << "pointfetch: cannot write the output (" << reason << ")\n";
        return NO_OUTPUT;
    }
    return exitCode;
}
