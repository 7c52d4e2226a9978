// Tools run by fork and exec from an argument vector.

#include "ToolRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Paths.h"
#include "TextFile.h"

namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A bare name is looked up in PATH here, before fork, so that the child only
// calls functions that are safe between fork and exec.
std::string resolveProgram(const std::string& program)
{
    if (program.empty())
        return std::string();
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (isExecutableFile(candidate))
            return candidate;
        start = end + 1;
    }
    return std::string();
}

void closeIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The forked child's part: only calls that are safe between fork and exec, no
// allocation. Puts in, out and err (where open) on stdin, stdout and stderr, moves
// to workDir and starts the program; a failed chdir or exec sends its errno down
// statusFd.
[[noreturn]] void execChild(const char* path, char* const* argv, int in, int out, int err, const char* workDir,
                            int statusFd)
{
    if (in >= 0)
        ::dup2(in, 0);
    if (out >= 0)
        ::dup2(out, 1);
    if (err >= 0)
        ::dup2(err, 2);
    int error = 0;
    if (workDir && ::chdir(workDir) != 0)
        error = errno;
    if (error == 0) {
        ::execv(path, argv);
        error = errno;
    }
    (void)!::write(statusFd, &error, sizeof error);
    ::_exit(127);
}

// Starts a program that is left to run: an intermediate child starts it in a
// session of its own and ends at once, so the program never becomes a child of
// ours that nobody waits for. Its exec failure comes back through a pipe.
ToolResult startDetached(const std::string& path, std::vector<char*>& argv, const char* workDir)
{
    ToolResult result;
    int nullIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int nullOut = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int status[2];
    if (nullIn < 0 || nullOut < 0 || ::pipe2(status, O_CLOEXEC) != 0) {
        closeIfOpen(nullIn);
        closeIfOpen(nullOut);
        return result;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        pid_t program = ::fork();
        if (program == 0)
            execChild(path.c_str(), argv.data(), nullIn, nullOut, -1, workDir, status[1]);
        if (program < 0) {
            int err = errno;
            (void)!::write(status[1], &err, sizeof err);
        }
        ::_exit(0);
    }
    ::close(nullIn);
    ::close(nullOut);
    ::close(status[1]);
    if (pid < 0) {
        ::close(status[0]);
        return result;
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    int childErr = 0;
    ssize_t got;
    do {
        got = ::read(status[0], &childErr, sizeof childErr);
    } while (got < 0 && errno == EINTR);
    ::close(status[0]);
    if (got != static_cast<ssize_t>(sizeof childErr))
        result.exitCode = 0;
    return result;
}

}  // namespace

ToolResult ProcessToolRunner::run(const ToolCommand& command)
{
    ToolResult result;
    std::string path = resolveProgram(command.program);
    if (path.empty())
        return result;

    std::vector<std::string> argStore;
    argStore.push_back(command.program);
    argStore.insert(argStore.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!command.wait)
        return startDetached(path, argv, command.workingDirectory.empty() ? nullptr : command.workingDirectory.c_str());

    int outFd = -1;
    int captureRead = -1;
    if (command.output == ToolCommand::Output::ToFile) {
        std::string file = command.outputFile;
        if (!file.empty() && file[0] != '/' && !command.workingDirectory.empty())
            file = platform::joinPath(command.workingDirectory, file);
        outFd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (outFd < 0)
            return result;
    } else if (command.output == ToolCommand::Output::Capture) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return result;
        captureRead = fds[0];
        outFd = fds[1];
    } else {
        outFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    int errorRead = -1;
    int errorFd = -1;
    if (command.captureErrors) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            closeIfOpen(outFd);
            closeIfOpen(captureRead);
            return result;
        }
        errorRead = fds[0];
        errorFd = fds[1];
    }
    int nullIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The child reports a failed chdir or exec through this pipe; a successful
    // exec closes it without a word.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        closeIfOpen(outFd);
        closeIfOpen(captureRead);
        closeIfOpen(errorFd);
        closeIfOpen(errorRead);
        closeIfOpen(nullIn);
        return result;
    }

    const char* workDir = command.workingDirectory.empty() ? nullptr : command.workingDirectory.c_str();
    pid_t pid = ::fork();
    if (pid == 0)
        execChild(path.c_str(), argv.data(), nullIn, outFd, errorFd, workDir, status[1]);
    closeIfOpen(outFd);
    closeIfOpen(errorFd);
    closeIfOpen(nullIn);
    ::close(status[1]);
    if (pid < 0) {
        closeIfOpen(captureRead);
        closeIfOpen(errorRead);
        ::close(status[0]);
        return result;
    }

    // Both pipes are read as they fill: a program that writes much to one while
    // the other is waited on would otherwise never end.
    std::string captured, errors;
    struct Stream {
        int& fd;
        std::string& text;
    } streams[] = {{captureRead, captured}, {errorRead, errors}};
    for (;;) {
        pollfd ready[2];
        Stream* readyStream[2];
        nfds_t count = 0;
        for (Stream& stream : streams) {
            if (stream.fd >= 0) {
                ready[count] = {stream.fd, POLLIN, 0};
                readyStream[count++] = &stream;
            }
        }
        if (count == 0)
            break;
        const int r = ::poll(ready, count, whileWaiting ? 50 : -1);
        if (r == 0 || (r < 0 && errno == EINTR)) {
            if (whileWaiting)
                whileWaiting();
            continue;
        }
        if (r < 0) {
            for (Stream& stream : streams)
                closeIfOpen(stream.fd);
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (ready[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(ready[i].fd, buf, sizeof buf);
            if (n > 0)
                readyStream[i]->text.append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                closeIfOpen(readyStream[i]->fd);
        }
    }
    int childErr = 0;
    ssize_t got;
    do {
        got = ::read(status[0], &childErr, sizeof childErr);
    } while (got < 0 && errno == EINTR);
    ::close(status[0]);

    int wstatus = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &wstatus, whileWaiting ? WNOHANG : 0);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        if (done == 0) {
            whileWaiting();
            ::poll(nullptr, 0, 50);
        }
    }
    if (got == static_cast<ssize_t>(sizeof childErr))
        return result;  // never started
    if (WIFEXITED(wstatus))
        result.exitCode = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.exitCode = 128 + WTERMSIG(wstatus);
    if (command.output == ToolCommand::Output::Capture)
        result.lines = textfile::decodeLines(captured);
    if (command.captureErrors)
        result.errorLines = textfile::decodeLines(errors);
    return result;
}
