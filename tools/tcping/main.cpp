// tcping: tests that a host accepts TCP connections on a port (TcpProbe.h).

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "TcpProbe.h"

int main(int argc, char** argv)
{
    tcping::Options options;
    const std::string problem = tcping::parseArgs(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!problem.empty()) {
        std::fprintf(stderr, "tcping: %s\n", problem.c_str());
        std::fprintf(stderr, "Syntax:    tcping [-s] [-n <count>] [-w <seconds>] [-i <seconds>] <host> [<port>]\n");
        return 2;
    }

    int connected = 0;
    int sent = 0;
    for (int i = 0; i < options.count; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(options.intervalSeconds));
        const auto start = std::chrono::steady_clock::now();
        const std::string outcome = tcping::probe(options.host, options.port, options.waitSeconds);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++sent;
        const char* text = outcome == "open"      ? "Port is open"
                           : outcome == "refused" ? "Connection refused"
                           : outcome == "timeout" ? "No response"
                                                  : outcome.c_str();
        std::printf("Probing %s:%s/tcp - %s - time=%.3fms\n", options.host.c_str(), options.port.c_str(), text, ms);
        std::fflush(stdout);
        if (outcome == "open") {
            ++connected;
            if (options.stopOnSuccess)
                break;
        } else if (outcome != "refused" && outcome != "timeout") {
            break;  // the host is not known: no further probe can do better
        }
    }
    std::printf("\nPing statistics for %s:%s\n     %d probes sent.\n     %d successful, %d failed.\n",
                options.host.c_str(), options.port.c_str(), sent, connected, sent - connected);
    return connected > 0 ? 0 : 1;
}
