// Starting programs from tests: a child that never reaches its exec (as the
// emulator can leave one forked beside many threads) is killed and forked again,
// and the program runs once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Spawn.h"
#include "TestSupport.h"

namespace {

TEST(Spawn, AChildStoppedBeforeItsExecIsForkedAgainAndTheProgramRunsOnce)
{
    testsupport::TempDir dir;
    const std::string counter = dir.file("runs");
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    testsupport::SpawnRequest request;
    request.program = "/bin/sh";
    request.argv = {"sh", "-c", "echo ran >>" + counter + "; echo ran"};
    request.env = testsupport::environmentWith({});
    request.out = out[1];
    // Long enough for a child that only comes late (the emulator forking beside a
    // loaded machine's other tests) to reach its exec: the stalled first try costs
    // this much once.
    request.execWaitMs = 3000;
    request.firstTryStalls = true;
    const pid_t pid = testsupport::spawnProgram(request);
    close(out[1]);
    ASSERT_GT(pid, 0);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, "ran\n");
    EXPECT_EQ(dir.read("runs"), "ran\n");
}

}  // namespace
