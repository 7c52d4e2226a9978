#include "CommandRunner.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex& runnerMutex()
{
    static std::mutex m;
    return m;
}

CommandRunner::Runner& currentRunner()
{
    static CommandRunner::Runner r;
    return r;
}

}  // namespace

namespace CommandRunner {

int run(const std::string& command)
{
    Runner runner;
    {
        std::lock_guard lock(runnerMutex());
        runner = currentRunner();
    }
    if (runner)
        return runner(command);
    return std::system(command.c_str());
}

Runner replace(Runner runner)
{
    std::lock_guard lock(runnerMutex());
    Runner previous = std::move(currentRunner());
    currentRunner() = std::move(runner);
    return previous;
}

}  // namespace CommandRunner
