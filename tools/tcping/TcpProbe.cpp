#include "TcpProbe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace tcping {

namespace {

bool readNumber(const std::string& text, double low, double high, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value) && value >= low && value <= high;
}

}  // namespace

std::string parseArgs(const std::vector<std::string>& args, Options& options)
{
    std::vector<std::string> plain;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-s") {
            options.stopOnSuccess = true;
        } else if (arg == "-n" || arg == "-w" || arg == "-i") {
            if (i + 1 == args.size())
                return "option " + arg + " needs a value";
            double value = 0;
            const bool count = arg == "-n";
            if (!readNumber(args[++i], count ? 1 : 0, count ? 1e6 : 3600, value) ||
                (count && value != std::floor(value)))
                return "bad value '" + args[i] + "' for " + arg;
            if (count)
                options.count = static_cast<int>(value);
            else if (arg == "-w")
                options.waitSeconds = value;
            else
                options.intervalSeconds = value;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option '" + arg + "'";
        } else {
            plain.push_back(arg);
        }
    }
    if (plain.empty() || plain.size() > 2)
        return "give a host and optionally a port";
    options.host = plain[0];
    if (plain.size() == 2)
        options.port = plain[1];
    return "";
}

std::string probe(const std::string& host, const std::string& port, double waitSeconds)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses); rc != 0)
        return gai_strerror(rc);

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(waitSeconds));
    std::string outcome = "refused";
    for (addrinfo* a = addresses; a != nullptr && outcome != "open"; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            // The wait is shared by every address of the host, as one probe.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLOUT, 0};
            if (left.count() > 0 && poll(&p, 1, static_cast<int>(left.count())) == 1) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                rc = error == 0 ? 0 : -1;
            } else {
                outcome = "timeout";
            }
        }
        if (rc == 0)
            outcome = "open";
        close(fd);
    }
    freeaddrinfo(addresses);
    return outcome;
}

}  // namespace tcping
