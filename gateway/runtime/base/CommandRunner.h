#pragma once
// Every shell command the gateway runs (date, hwclock, mount, reboot...) passes
// through here, so that tests can take the place of the shell.

#include <functional>
#include <string>

namespace CommandRunner {

using Runner = std::function<int(const std::string& command)>;

/// Runs the command as system() does and returns system()'s result.
int run(const std::string& command);

/// Replaces the runner; an empty one restores system(). Returns the previous one.
Runner replace(Runner runner);

}  // namespace CommandRunner
