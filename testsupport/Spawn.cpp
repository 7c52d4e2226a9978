#include "Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

extern char** environ;

namespace testsupport {

namespace {

constexpr int kTries = 5;

// The kernel's name of a task: the last part of the path it was run from, cut to
// 15 characters; a forked child keeps its parent thread's until its exec.
constexpr size_t kTaskNameLength = 15;

std::string taskName(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

char taskState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

std::string nameAfterExec(const std::string& program)
{
    const size_t slash = program.rfind('/');
    return program.substr(slash == std::string::npos ? 0 : slash + 1, kTaskNameLength);
}

// Whether the child, still there after the wait, has not reached its exec: it
// still bears the name of the thread that forked it, where its program would have
// given it another.
bool stalledBeforeExec(pid_t pid, const std::string& forkerName, const std::string& program)
{
    if (forkerName == nameAfterExec(program))
        return false;  // cannot be told apart: taken for started
    const char state = taskState(pid);
    return state != 0 && state != 'Z' && taskName(pid) == forkerName;
}

// Waits until the report pipe ends (the child's exec closed its end, or the child
// ended) or ms pass; false when the time ran out.
bool reportEnds(int fd, int ms)
{
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char byte;
        const ssize_t n = read(fd, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing is ever written: a read that returns ends the wait.
        return true;
    }
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, const std::string*>>& changes)
{
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq)
            variables[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [name, value] : changes) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> text;
    for (const auto& [name, value] : variables)
        text.push_back(name + "=" + value);
    return text;
}

pid_t spawnProgram(const SpawnRequest& request)
{
    std::vector<std::string> args = request.argv;
    std::vector<char*> argp;
    for (auto& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);
    std::vector<std::string> env = request.env;
    std::vector<char*> envp;
    for (auto& variable : env)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    sched_param param{};
    param.sched_priority = request.realTimePriority;
    char forker[kTaskNameLength + 2] = "";
    prctl(PR_GET_NAME, forker, 0, 0, 0);

    for (int attempt = 1; attempt <= kTries; ++attempt) {
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0)
            return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            if (request.firstTryStalls && attempt == 1)
                for (;;)
                    pause();
            if (request.ownGroup)
                setpgid(0, 0);
            if (request.in >= 0)
                dup2(request.in, 0);
            if (request.out >= 0)
                dup2(request.out, 1);
            if (request.err >= 0)
                dup2(request.err, 2);
            if (!request.dir.empty() && chdir(request.dir.c_str()) != 0)
                _exit(126);
            if (request.realTimePriority > 0)
                sched_setscheduler(0, SCHED_RR, &param);  // refused without the right: runs as it comes
            execve(request.program.c_str(), argp.data(), envp.data());
            _exit(127);
        }
        close(report[1]);
        if (pid < 0) {
            const int error = errno;
            close(report[0]);
            errno = error;
            return -1;
        }
        // Both sides set the group, so that a signal to it cannot come before it exists.
        if (request.ownGroup)
            setpgid(pid, pid);
        // The report pipe can also be held by another thread's child until that one's
        // exec: when it does not end in time, the child itself is looked at.
        const bool ended = reportEnds(report[0], request.execWaitMs);
        close(report[0]);
        if (ended || !stalledBeforeExec(pid, forker, request.program))
            return pid;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::fprintf(stderr, "testsupport: the child started for %s stopped before its exec (try %d of %d)\n",
                     request.program.c_str(), attempt, kTries);
    }
    errno = ETIMEDOUT;
    return -1;
}

}  // namespace testsupport
