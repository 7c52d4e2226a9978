// The demo's login against guessers: one that hangs up after each wrong password and
// comes back on a new connection keeps its address's pause, and guessers of a
// hundred addresses waiting out their pauses keep no one out; an engineer of another
// address (Debian's telnet client) logs in.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AppRshell.h"
#include "DemoGateway.h"
#include "Flood.h"
#include "RunProgram.h"
#include "Startup.h"
#include "TestSupport.h"

namespace {

using testsupport::DemoGateway;

// The gateway is forked with the login's times as the test sets them; the next
// test's gateway gets the defaults again.
class DemoLogin : public ::testing::Test {
protected:
    void TearDown() override
    {
        app::rshell::loginGraceMs = app::rshell::defaultLoginGraceMs;
        app::rshell::failedLoginPauseMs = app::rshell::defaultFailedLoginPauseMs;
    }
};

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
TEST_F(DemoLogin, AGuesserThatHangsUpGetsNoAttemptDuringItsPause)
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

// A guesser on every login place, each of an address of its own, typing the user name
// and a wrong password with CR LF line ends at each "Username : ": each login waits
// out its address's pause with the LF of its last line unread; the pause and the
// grace time outlast the test, so no place comes free by itself. A login from a new
// address gets a place from one of them and reaches its shell. The limit only ends a
// test that fails.
TEST_F(DemoLogin, GuessersWaitingOutTheirPausesGiveWayToALoginFromANewAddress)
{
    app::rshell::failedLoginPauseMs = 600000;
    app::rshell::loginGraceMs = 600000;
    DemoGateway demo(KV3_SOURCE_DIR, gatewayMain);
    ASSERT_TRUE(demo.start()) << demo.error() << "\n" << demo.log();
    std::vector<std::string> guessers;
    for (int i = 1; i <= app::rshell::maxLogins; ++i)
        guessers.push_back("127.0.1." + std::to_string(i));
    testsupport::FloodPattern guessing{"engineer\r\nwrong\r\n"};
    guessing.prompt = "Username : ";
    // Given way, a guesser comes back after a while, as a new connection.
    guessing.intervalMs = 200;
    testsupport::Flood flood(demo.rshellPort(), guessers, static_cast<int>(guessers.size()), guessing);
    ASSERT_TRUE(testsupport::waitUntil([&flood] { return flood.answered() >= app::rshell::maxLogins; }, 120000))
        << flood.answered() << " guesses typed\n" << demo.log();

    const testsupport::ProgramRun engineer = testsupport::runProgram(
        {"expect", TELNET_FROM_SCRIPT, "127.0.0.2", std::to_string(demo.rshellPort()), "engineer", "demo", "60"});
    EXPECT_EQ(engineer.exitCode, 0) << engineer.out << engineer.err << demo.log();
    EXPECT_NE(engineer.out.find("logged in after"), std::string::npos) << engineer.out;
}

}  // namespace
