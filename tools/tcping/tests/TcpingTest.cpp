// The port probe against loopback ports that listen and that do not.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AppRunner.h"
#include "RunProgram.h"

namespace {

using testsupport::runProgram;

// A loopback port that accepts connections (the kernel completes them from the
// backlog; nobody needs to accept).
class Listener {
public:
    Listener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(listen(fd_, 16), 0);
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(fd_); }
    std::string port() const { return std::to_string(port_); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

testsupport::ProgramRun tcping(std::vector<std::string> args)
{
    args.insert(args.begin(), TCPING_PROGRAM);
    return runProgram(args);
}

TEST(Tcping, AListeningPortAnswersTheProbeAsTheBuildToolSendsIt)
{
    Listener listener;
    const auto run = tcping({"-s", "-n", "4", "-w", "1", "127.0.0.1", listener.port()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // -s: the first success ends the probing.
    EXPECT_NE(run.out.find("Port is open"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 probes sent."), std::string::npos) << run.out;
}

TEST(Tcping, AClosedPortOrAnUnknownHostFails)
{
    const std::string closed = std::to_string(testsupport::freeLoopbackPort(SOCK_STREAM));
    auto run = tcping({"-s", "-n", "3", "-w", "1", "-i", "0", "127.0.0.1", closed});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("3 probes sent."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0 successful, 3 failed."), std::string::npos) << run.out;

    run = tcping({"-n", "1", "-w", "1", "no-such-host.invalid", "22"});
    EXPECT_EQ(run.exitCode, 1) << run.out;
}

TEST(Tcping, RefusesBadCommandLines)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-n"}, {"-n", "0", "h"}, {"-n", "1.5", "h"}, {"-w", "x", "h"}, {"-q", "h"}, {"h", "1", "2"},
    };
    for (const auto& args : cases) {
        const auto run = tcping(args);
        EXPECT_EQ(run.exitCode, 2) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(run.err.rfind("tcping: ", 0), 0u) << run.err;
    }
}

}  // namespace
