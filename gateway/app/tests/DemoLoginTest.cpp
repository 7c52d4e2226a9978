// The demo's login against a guesser that hangs up after each wrong password and
// comes back on a new connection: its address keeps its pause, while an engineer of
// another address (Debian's telnet client) logs in at once.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "AppRshell.h"
#include "DemoGateway.h"
#include "Flood.h"
#include "RunProgram.h"
#include "Startup.h"
#include "TestSupport.h"

namespace {

using testsupport::DemoGateway;

// A connection from source that types the demo's user name and password at once,
// before any login screen, and hangs up (ends its output); everything the gateway
// sent until it closed the connection.
std::string guess(uint16_t port, const std::string& source, const std::string& password)
{
    const int fd = testsupport::connectFrom(source, port);
    EXPECT_GE(fd, 0) << source;
    if (fd < 0)
        return "";
    EXPECT_TRUE(testsupport::writeAll(fd, "engineer\r" + password + "\r"));
    shutdown(fd, SHUT_WR);
    std::string text = testsupport::readToEnd(fd, 60000);
    close(fd);
    return text;
}

// Counted by what the gateway does, not by time: the pause (set before the gateway
// is forked) outlasts the test, so the guesser's address may have its one attempt
// only. Every other guess after it is the right password: had the gateway checked
// any of them, its shell would have opened.
TEST(DemoLogin, AGuesserThatHangsUpGetsNoAttemptDuringItsPause)
{
    app::rshell::failedLoginPauseMs = 600000;
    DemoGateway demo(KV3_SOURCE_DIR, gatewayMain);
    ASSERT_TRUE(demo.start()) << demo.error() << "\n" << demo.log();
    const std::string guesser = "127.0.0.3";

    const std::string first = guess(demo.rshellPort(), guesser, "wrong");
    EXPECT_NE(first.find("Username : engineer\r\nPassword : *****"), std::string::npos) << first;
    EXPECT_EQ(first.find("rshell: "), std::string::npos) << first;

    int screens = 0;
    int shells = 0;
    std::string last;
    for (int attempt = 1; attempt <= 20; ++attempt) {
        last = guess(demo.rshellPort(), guesser, attempt % 2 == 0 ? "demo" : "wrong");
        screens += last.find("Username : ") != std::string::npos;
        shells += last.find("rshell: ") != std::string::npos;
    }
    EXPECT_EQ(screens, 0) << "login screens while the address pauses; the last connection got:\n" << last;
    EXPECT_EQ(shells, 0) << "right passwords checked while the address pauses";

    // The limit only ends a test that fails: without a pause of its own the login
    // needs no time.
    const testsupport::ProgramRun engineer = testsupport::runProgram(
        {"expect", TELNET_FROM_SCRIPT, "127.0.0.2", std::to_string(demo.rshellPort()), "engineer", "demo", "60"});
    EXPECT_EQ(engineer.exitCode, 0) << engineer.out << engineer.err << demo.log();
    EXPECT_NE(engineer.out.find("logged in after 1 attempts"), std::string::npos) << engineer.out;
}

}  // namespace
