#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "Spawn.h"

namespace testsupport {

ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& dir,
                      const std::vector<EnvChange>& env)
{
    ProgramRun run;
    if (argv.empty())
        return run;

    std::vector<std::pair<std::string, const std::string*>> changes;
    for (const auto& [name, value] : env)
        changes.emplace_back(name, value ? &*value : nullptr);
    SpawnRequest request;
    request.program = argv[0];
    request.argv = argv;
    request.env = environmentWith(changes);
    request.dir = dir;
    // execve searches no PATH: the child's own is searched here.
    if (request.program.find('/') == std::string::npos) {
        std::string path = "/usr/bin:/bin";
        for (const std::string& variable : request.env)
            if (variable.compare(0, 5, "PATH=") == 0)
                path = variable.substr(5);
        size_t from = 0;
        for (;;) {
            const size_t colon = path.find(':', from);
            std::string candidate = path.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
            candidate = (candidate.empty() ? "." : candidate) + "/" + argv[0];
            if (access(candidate.c_str(), X_OK) == 0) {
                request.program = candidate;
                break;
            }
            if (colon == std::string::npos)
                break;
            from = colon + 1;
        }
    }

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    request.in = null;
    request.out = out[1];
    request.err = err[1];
    const pid_t pid = spawnProgram(request);
    const int spawnError = errno;
    if (null >= 0)
        close(null);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        run.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawnError);
        return run;
    }

    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int openPipes = 2;
    while (openPipes > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --openPipes;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace testsupport
