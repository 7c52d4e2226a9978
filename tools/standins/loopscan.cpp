// loopscan <COM> -rdl | -rads | -wm=<n> -wrl=<n>:<n> -wmm=<n> -wlm=<0|1> -rl=<mask>:
// drives the HART multiplexer behind a COM port (see LoopScan.h).

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "LoopScan.h"
#include "StandIn.h"
#include "VirtualCom.h"

namespace {

int run(int argc, char** argv)
{
    standin::logCall(argc, argv);
    std::string error;
    std::optional<loopscan::Request> request =
        loopscan::parseArguments(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!request) {
        std::cerr << "loopscan: " << error << "\nUsage: " << loopscan::usageLine << "\n";
        return 1;
    }
    if (!standin::validComName(request->com)) {
        std::cerr << "Bad COM port name " << request->com << "\n";
        return 1;
    }
    std::optional<std::string> dir = standin::comDirectory();
    if (!dir)
        return 1;
    const std::string path = *dir + request->com;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::cerr << "Cannot open " << request->com << "\n";
        return 1;
    }
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    // What the line carried before this run is none of its business.
    tcflush(fd, TCIFLUSH);
    std::optional<std::vector<std::string>> lines = loopscan::run(*request, fd, error);
    close(fd);
    if (!lines) {
        std::cerr << error << "\n";
        return 1;
    }
    for (const std::string& line : *lines)
        std::cout << line << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return standin::finishOutput("loopscan", run(argc, argv));
}
