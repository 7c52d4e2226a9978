#pragma once
// Takes the place of the shell for the commands the gateway runs (clock setting,
// mounts, the web server's files) while it lives: records every command and
// answers with what the test gives, so that no test changes the machine.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CommandRunner.h"

namespace testsupport {

class CommandRecorder {
public:
    using Answer = std::function<int(const std::string& command)>;

    /// answer decides each command's result (0 without one).
    explicit CommandRecorder(Answer answer = {}) : answer_(std::move(answer))
    {
        previous_ = CommandRunner::replace([this](const std::string& command) {
            {
                std::lock_guard lock(mutex_);
                commands_.push_back(command);
            }
            return answer_ ? answer_(command) : 0;
        });
    }
    ~CommandRecorder() { CommandRunner::replace(std::move(previous_)); }
    CommandRecorder(const CommandRecorder&) = delete;
    CommandRecorder& operator=(const CommandRecorder&) = delete;

    std::vector<std::string> commands() const
    {
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    Answer answer_;
    CommandRunner::Runner previous_;
};

}  // namespace testsupport
