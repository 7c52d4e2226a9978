#pragma once
// Running a program of this machine to its end, as the PC tools' tests run the
// tools themselves: argument vector, working directory, environment changes, and
// its standard output and error collected apart.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ProgramRun {
    int exitCode = -1;  ///< -1: not started or ended by a signal
    std::string out;
    std::string err;
};

/// One change of the environment: the variable's new value, or unset.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

/// Runs argv (argv[0] searched through PATH when it holds no "/", the PATH of the
/// changed environment) in directory dir (empty: this process's) with the
/// environment of this process changed by env, its standard input empty, to its
/// end.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& dir = "",
                      const std::vector<EnvChange>& env = {});

}  // namespace testsupport
