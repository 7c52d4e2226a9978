#pragma once
// Starting a program in a forked child, for runProgram and ChildProcess.
//
// Tests start programs from many threads at once. Under the emulator a child forked
// beside many threads can stop for good on one of the emulator's own locks before
// it reaches its exec: nothing of the program has run, and whoever reads its output
// waits for ever. spawnProgram returns only once its child has reached its exec (or
// ended); a child still the test's own image after a while is killed and forked
// again, which costs nothing, since nothing of the program ran in it.
//
// The child runs only what is safe between fork and exec: everything it needs is
// made before the fork.

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct SpawnRequest {
    std::string program;             ///< the path given to execve
    std::vector<std::string> argv;   ///< argv[0] included
    std::vector<std::string> env;    ///< the whole environment, "NAME=value"
    int in = -1, out = -1, err = -1; ///< descriptors for 0, 1 and 2; -1 keeps this process's
    std::string dir;                 ///< working directory; empty: this process's
    bool ownGroup = false;           ///< the child leads a process group of its own
    int realTimePriority = 0;        ///< SCHED_RR at this priority where the right is there
    /// How long a child may take to reach its exec before it is looked at. One that
    /// is only slow and is killed for it has run nothing of its program either.
    int execWaitMs = 10000;
    /// For the tests of this helper: the first try's child never reaches its exec,
    /// as one the emulator stopped.
    bool firstTryStalls = false;
};

/// This process's environment with changes: a value set, or (nullptr) unset.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, const std::string*>>& changes);

/// Forks the child and returns its pid once it has reached its exec or ended; -1
/// (errno set) when no child could be made or every try stopped before its exec.
/// A program that cannot be run ends its child with 127 (126: no such directory).
pid_t spawnProgram(const SpawnRequest& request);

}  // namespace testsupport
