// pointenum <address> -f=<mode>: prints every tag of the gateway as pointfetch
// does (mode 4: its verbose blocks), read over intercom. The address names a host
// of the host table (its intercom port) or any gateway (KV3_INTERCOM_PORT or 503).

#include <exception>
#include <iostream>

#include "StandIn.h"
#include "TagClient.h"
#include "TagConsole.h"

int main(int argc, char** argv)
{
    standin::logCall(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> plain = standin::plainArguments(args);
    if (plain.size() != 1 || standin::unknownOption(args, {"-f="})) {
        std::cerr << "Usage: pointenum <address> -f=<mode>\n";
        return 1;
    }
    int mode = 4;
    if (std::optional<std::string> f = standin::optionValue(args, "-f="))
        mode = *f == "1" ? 1 : *f == "2" ? 2 : 4;
    std::string address = plain[0];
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
            std::cerr << "Cannot connect to " << plain[0] << "\n";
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
