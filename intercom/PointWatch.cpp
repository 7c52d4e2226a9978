// pointwatch: watches tags of one gateway over intercom. It looks the tags up once
// per connection, then reads and prints them about once a second until it is
// stopped (Ctrl-C), reconnecting by itself after a lost connection, or until its
// output cannot be written.

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SocketLayer.h"
#include "StandardOutput.h"
#include "TagClient.h"
#include "TagConsole.h"

namespace {

constexpr int exitCode = 1;  // usage, unknown option, unreadable list file, output not written
constexpr uint32_t cyclePause = 1000;
constexpr uint32_t reconnectPause = 5000;

int ShowUsage()
{
    std::cout << "\n"
              << "Syntax:    pointwatch <opts> <hostname> <tagname> <tagname> ...\n"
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
              << "    -toc=<ms>      Set connection time-out in ms [1000]\n"
              << "    -tor=<ms>      Set response time-out in ms [0]\n"
              << "    -tod=<ms>      Set data time-out in ms [0]\n"
              << "    -v             Verbose\n"
              << "\n";
    return exitCode;
}

// The text of the element read this cycle of the named tag: element 0 when every
// element is read or the tag has not the element asked for.
bool GetValueText(const TagClient& client, const std::string& name, int element, std::string& out)
{
    auto it = client.Tags().find(name);
    if (it == client.Tags().end())
        return false;
    const TagInfo tag = it->second;
    const int i = element >= 0 && element < tag.elements ? element : 0;
    out = ValueText(tag, i);
    return true;
}

// Whatever a cycle printed is out before the pause: the watch ends by being
// stopped, and its output often goes to a pipe. False when the output could not
// be written: a watch that nobody can read would run on unseen.
bool pause(uint32_t ms)
{
    if (std::string reason; !stdoutput::flush(reason))
        return false;
    sockets::sleep(ms);
    return true;
}

// Ends only when the output could not be written.
int watch(const CommandLine& line, const std::vector<std::string>& names, TagClient& client)
{
    const ConsoleSettings& settings = line.settings;
    int found = 0;
    for (;;) {
        if (!client.IsConnected()) {
            std::cout << "Opening device " << line.host() << "\n";
            client.host = line.host();
            client.port = intercomPort();
            client.useMarker = true;
            client.Connect();
            if (!client.IsConnected()) {
                std::cout << "Cannot connect to " << client.host << "\n";
                if (!pause(reconnectPause))
                    return exitCode;
                continue;
            }
            found = names.empty() ? client.ListAll() : client.LookupByName(names);
        }
        if (found == 0) {
            std::cout << "\n"
                      << "Cannot find any tags!\n";
            if (!pause(cyclePause))
                return exitCode;
            continue;
        }
        std::cout << "Reading tags!\n";
        if (client.ReadValues(settings.element) == 0) {
            std::cout << "Reading tags failed!\n";
            if (!pause(cyclePause))
                return exitCode;
            continue;
        }
        if (!settings.noPrint) {
            std::string text;
            for (const auto& [name, tag] : client.Tags())
                if (GetValueText(client, name, settings.element, text))
                    std::cout << name << " = " << text << "\n";
        }
        if (settings.stats || settings.verbose)
            PrintStatistics(std::cout, client, found);
        if (!pause(cyclePause))
            return exitCode;
    }
}

int run(int argc, char** argv)
{
    if (argc < 2)
        return ShowUsage();
    CommandLine line;
    switch (line.parse(argc, argv, false)) {
    case CommandLine::USAGE:
        return ShowUsage();
    case CommandLine::UNKNOWN_OPTION:
        std::cout << "Unknown option '" << line.badOption << "'\n";
        return exitCode;
    case CommandLine::RUN:
        break;
    }
    std::vector<std::string> names = line.names();
    const std::string& file = line.settings.listFile;
    if (names.empty() && !file.empty() && !ReadNameFile(file, names)) {
        std::cout << "\n"
                  << "Error: Cannot open file '" << file << "'\n";
        return exitCode;
    }
    try {
        TagClient client;
        ApplyTimeouts(line.settings, client);
        return watch(line, names, client);
    } catch (const std::runtime_error& e) {
        std::cout << e.what() << "\n";
        return exitCode;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    stdoutput::watch();
    const int code = run(argc, argv);
    // The watch's own end: its output failed, and this tells why.
    if (std::string reason; !stdoutput::close(reason)) {
        std::cerr << "pointwatch: cannot write the output (" << reason << ")\n";
        return exitCode;
    }
    return code;
}
