// pointenum <address> -f=<mode>: prints every tag of the gateway as pointfetch
// does (mode 4: its verbose blocks), read over intercom. The address names a host
// of the host table (its intercom port) or any gateway (KV3_INTERCOM_PORT or 503).

#include <exception>
#include <iostream>

#include "StandIn.h"
#include "TagClient.h"
#include "TagConsole.h"

namespace {

int run(int argc, char** argv)
{
    standin::logCall(argc, argv);
    standin::CommandLine line;
    const standin::ToolLine toolLine{"pointenum <address> -f=<mode>", {standin::number("-f=", 0, 9)}, 1, 1};
    if (!standin::parseToolLine(std::vector<std::string>(argv + 1, argv + argc), "pointenum", toolLine, line))
        return 1;
    const long f = line.number("-f=").value_or(4);
    const int mode = f == 1 ? 1 : f == 2 ? 2 : 4;
    const std::string& target = line.plain()[0];
    std::string address = target;
    int port = intercomPort();
    if (std::optional<standin::Host> host = standin::findHost(address, false)) {
        if (std::optional<int> code = standin::injectedFailure(*host, "pointenum"))
            return *code;
        if (std::optional<std::string> output = standin::injectedOutput(*host, "pointenum")) {
            std::cout << *output;
            return 0;
        }
        address = "127.0.0.1";
        if (host->intercomPort > 0)
            port = host->intercomPort;
    }
    try {
        TagClient client;
        client.host = address;
        client.port = port;
        client.useMarker = true;
        client.Connect();
        if (!client.IsConnected()) {
            std::cerr << "Cannot connect to " << target << "\n";
            return 2;
        }
        if (client.ListAll() == 0) {
            std::cerr << "No tags\n";
            return 3;
        }
        if (!client.ReadValues(-1)) {
            std::cerr << "Reading tags failed\n";
            return 4;
        }
        for (const auto& [name, tag] : client.Tags())
            PrintTag(tag, std::cout, mode);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return standin::finishOutput("pointenum", run(argc, argv));
}
