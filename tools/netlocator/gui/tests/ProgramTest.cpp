// The real netlocator program on the test's display: it shows its window, searches
// once through zknet2 and ends with 0 on a close request; conflicting software ends
// it with 0 after the message and before any search.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GuiTest.h"
#include "ToolRunner.h"
#include "TestSupport.h"

namespace {

using guitest::pressUntilEnd;
using guitest::ProgramProcess;
using guitest::waitForWindow;
using testsupport::TempDir;

std::vector<std::pair<std::string, std::string>> environment(const TempDir& dir, const std::string& listing)
{
    dir.write("software/Uninstall.txt", listing);
    dir.write("net.state", "KV3-DEMO 00:1A:2B:00:00:03 127.0.0.1 255.0.0.0 127.0.0.254 127.0.0.254 Disabled\n");
    const char* path = std::getenv("PATH");
    return {{"KV3_INSTALLED_SOFTWARE", dir.path() + "software"},
            {"KV3_NET_STATE", dir.file("net.state")},
            {"KV3_STANDIN_LOG", dir.file("calls.log")},
            {"PATH", std::string(STANDINS_DIR) + ":" + (path ? path : "/usr/bin:/bin")},
            {"HOME", dir.path()}};
}

// The call log once it holds text (or after the time).
std::string waitForCalls(const TempDir& dir, const std::string& text, int seconds = guitest::loadedMachineWaitMs / 1000)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string calls;
    while (std::chrono::steady_clock::now() < until) {
        calls = dir.exists("calls.log") ? dir.read("calls.log") : std::string();
        if (calls.find(text) != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return calls;
}

TEST(Program, SearchesOnceAndACloseRequestEndsIt)
{
    TempDir dir;
    ProgramProcess program(NL_PROGRAM, {"-x", "ignored"}, environment(dir, "Some Other Software\r\n"));
    std::string window = waitForWindow(program.pid(), "Network configuration utility");
    ASSERT_FALSE(window.empty());
    EXPECT_NE(waitForCalls(dir, "zknet2\t").find("\targ=-s\n"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the search's closing wait
    EXPECT_EQ(pressUntilEnd(program, window, "alt+F4"), 0);
}

TEST(Program, AMissingSearchToolIsReportedInFront)
{
    // zknet2 is nowhere on PATH: the message comes in front of everything, with no
    // progress dialog left over it, and the user's Return answers it.
    TempDir dir;
    auto env = environment(dir, "Some Other Software\r\n");
    for (auto& [name, value] : env)
        if (name == "PATH")
            value = "/usr/bin:/bin";
    ProgramProcess program(NL_PROGRAM, {}, env);
    const std::string window = waitForWindow(program.pid(), "Network configuration utility");
    ASSERT_FALSE(window.empty());
    // The message box shows the default caption.
    const std::string message = waitForWindow(program.pid(), "Message");
    ASSERT_FALSE(message.empty());
    EXPECT_TRUE(guitest::settleUntil([&] { return guitest::activeWindow() == message; }));
    EXPECT_EQ(guitest::topWindow(), message);
    EXPECT_TRUE(guitest::visibleWindows(program.pid(), "Search").empty());
    guitest::screenshot(NL_SCREENSHOT_DIR, "netlocator-error-message.png");

    ProcessToolRunner runner;
    ToolCommand enter;
    enter.program = "xdotool";
    enter.args = {"key", "Return"};
    EXPECT_EQ(runner.run(enter).exitCode, 0);
    EXPECT_TRUE(guitest::settleUntil([&] { return guitest::visibleWindows(program.pid(), "Message").empty(); }));
    EXPECT_EQ(program.waitForEnd(1), -1);  // answered, the program goes on
    EXPECT_EQ(pressUntilEnd(program, window, "alt+F4"), 0);
}

TEST(Program, ConflictingSoftwareEndsItBeforeTheSearch)
{
    TempDir dir;
    ProgramProcess program(NL_PROGRAM, {}, environment(dir, "QOV Tools 2.0\r\n"));
    ASSERT_FALSE(waitForWindow(program.pid(), "Network configuration utility").empty());  // shown first
    std::string message = waitForWindow(program.pid(), "Software Version Conflict");
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(pressUntilEnd(program, message, "Return"), 0);
    EXPECT_FALSE(dir.exists("calls.log"));
}

}  // namespace
