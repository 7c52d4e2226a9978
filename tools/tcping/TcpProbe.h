#pragma once
// tcping: tests that a host accepts TCP connections on a port.
//
//   tcping [{opts}] <host> [<port>]
//
//   -n <count>     probes to send [4]
//   -w <seconds>   time to wait for each connection [2]; fractions allowed
//   -i <seconds>   pause between probes [1]; fractions allowed
//   -s             stop at the first probe that connects
//
// Each probe prints one line; a summary follows. Exit codes: 0 at least one probe
// connected; 1 none did, or the host could not be resolved; 2 bad command line.

#include <string>
#include <vector>

namespace tcping {

struct Options {
    std::string host;
    std::string port = "80";
    int count = 4;
    double waitSeconds = 2.0;
    double intervalSeconds = 1.0;
    bool stopOnSuccess = false;
};

/// Reads the command line (without the program name) into options; an empty text
/// when it is sound, else what is wrong with it.
std::string parseArgs(const std::vector<std::string>& args, Options& options);

/// Connects once to any address of host and port within waitSeconds. Returns
/// "open", "refused", "timeout" or the resolver's complaint.
std::string probe(const std::string& host, const std::string& port, double waitSeconds);

}  // namespace tcping
