// zknet2 -s | zknet2 <address> -dhcp -r |
// zknet2 <address> -ip=<a.b.c.d> -netmask=<a.b.c.d> -gateway=<a.b.c.d> -r
//
// The gateways on the network are the lines of the state file named by
// KV3_NET_STATE, seven words each as -s prints them: device, MAC address, IP
// address, subnet mask, default gateway, DNS address and DHCP state ("Enabled"
// when on). -s prints the file as it is. The other forms change the line of the
// gateway with that IP address and restart it: -dhcp turns DHCP on (the server
// hands the gateway its old address again), -ip= with -netmask= and -gateway=
// sets fixed settings and turns DHCP off ("Disabled"). Values that are not four
// numbers from 0 to 255 joined by dots are refused, as are forms without -r.
// A file fail-zknet2 beside the state file makes every call end with the code it
// holds; bad-zknet2 there is printed in place of the search's output.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Paths.h"
#include "StandIn.h"
#include "TextFile.h"

namespace {

constexpr int wordsPerGateway = 7;
constexpr int ipColumn = 2;

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        out.push_back(word);
    return out;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : " ") + p;
    return out;
}

// Four numbers of one to three digits, each at most 255, joined by dots.
bool dottedQuad(const std::string& text)
{
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (pos >= text.size() || text[pos++] != '.'))
            return false;
        size_t start = pos;
        int value = 0;
        while (pos < text.size() && pos - start < 3 && std::isdigit(static_cast<unsigned char>(text[pos])))
            value = value * 10 + (text[pos++] - '0');
        if (pos == start || value > 255)
            return false;
    }
    return pos == text.size();
}

std::optional<std::string> readWhole(const std::string& path)
{
    std::string bytes;
    if (!textfile::readFile(path, bytes))
        return std::nullopt;
    return bytes;
}

const char* const usageLine = "zknet2 -s | zknet2 <address> -dhcp -r | "
                              "zknet2 <address> -ip=<a.b.c.d> -netmask=<a.b.c.d> -gateway=<a.b.c.d> -r";

void usage()
{
    std::cerr << "Usage: " << usageLine << "\n";
}

// The new words of a gateway's line for the change the arguments ask for; nothing
// after a message when they ask for none that is sound.
std::optional<std::vector<std::string>> changed(std::vector<std::string> gateway, const standin::CommandLine& line)
{
    const bool dhcp = line.has("-dhcp");
    const bool restart = line.has("-r");
    std::optional<std::string> ip = line.text("-ip=");
    std::optional<std::string> netmask = line.text("-netmask=");
    std::optional<std::string> router = line.text("-gateway=");
    if (!restart || dhcp == (ip || netmask || router)) {
        usage();
        return std::nullopt;
    }
    if (dhcp) {
        gateway[6] = "Enabled";
        return gateway;
    }
    for (const std::optional<std::string>& value : {ip, netmask, router}) {
        if (!value || !dottedQuad(*value)) {
            std::cerr << "Bad address " << (value ? *value : std::string("(none)")) << "\n";
            return std::nullopt;
        }
    }
    gateway[2] = *ip;
    gateway[3] = *netmask;
    gateway[4] = *router;
    gateway[6] = "Disabled";
    return gateway;
}

int run(int argc, char** argv)
{
    standin::logCall(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The search (-s and nothing else) or a change of one gateway.
    const bool search = std::find(args.begin(), args.end(), "-s") != args.end();
    const std::vector<standin::Option> changeOptions = {standin::flag("-dhcp"), standin::flag("-r"),
                                                        standin::text("-ip="), standin::text("-netmask="),
                                                        standin::text("-gateway=")};
    const standin::ToolLine searchLine{usageLine, {standin::flag("-s")}, 0, 0};
    const standin::ToolLine changeLine{usageLine, changeOptions, 1, 1};
    standin::CommandLine commandLine;
    if (!standin::parseToolLine(args, "zknet2", search ? searchLine : changeLine, commandLine))
        return 1;

    std::string state = platform::environment("KV3_NET_STATE");
    if (state.empty()) {
        std::cerr << "zknet2: KV3_NET_STATE names no state file\n";
        return 1;
    }
    std::string faults = state.substr(0, state.find_last_of('/') + 1);
    if (std::optional<std::string> code = readWhole(faults + "fail-zknet2"))
        return std::atoi(code->c_str());

    if (search) {
        std::optional<std::string> output = readWhole(faults + "bad-zknet2");
        if (!output)
            output = readWhole(state);
        if (!output) {
            std::cerr << "Cannot read " << state << "\n";
            return 1;
        }
        std::cout << *output;
        return 0;
    }

    const std::string& address = commandLine.plain()[0];
    std::vector<std::string> lines;
    if (!textfile::readLines(state, lines)) {
        std::cerr << "Cannot read " << state << "\n";
        return 1;
    }
    for (std::string& line : lines) {
        std::vector<std::string> gateway = words(line);
        if (gateway.size() != wordsPerGateway || gateway[ipColumn] != address)
            continue;
        std::optional<std::vector<std::string>> next = changed(gateway, commandLine);
        if (!next)
            return 1;
        line = joined(*next);
        std::string error;
        if (!textfile::writeLines(state, lines, error)) {
            std::cerr << error << "\n";
            return 1;
        }
        std::cout << "Restarting " << address << "\n";
        return 0;
    }
    std::cerr << "No device at " << address << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    return standin::finishOutput("zknet2", run(argc, argv));
}
