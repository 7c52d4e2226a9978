// This program's own layer for Linux: paths, files, the working directory and the
// environment, tools run by fork and exec, the registry as a settings file and the
// installed-software listing as files.

#include "Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "TextFile.h"

namespace platform {

std::string joinPath(const std::string& a, const std::string& b)
{
    return a + pathSeparator + b;
}

std::string directoryPart(const std::string& path)
{
    size_t sep = path.find_last_of(pathSeparator);
    if (sep == std::string::npos)
        return std::string();
    return sep == 0 ? std::string(1, pathSeparator) : path.substr(0, sep);
}

std::string namePart(const std::string& path)
{
    size_t sep = path.find_last_of(pathSeparator);
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string withExtension(const std::string& path, const std::string& extension)
{
    size_t sep = path.find_last_of(pathSeparator);
    size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart)
        return path + "." + extension;
    return path.substr(0, dot + 1) + extension;
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directoryExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool changeWorkingDirectory(const std::string& dir)
{
    return ::chdir(dir.c_str()) == 0;
}

void setEnvironment(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace platform

// ---------------------------------------------------------------------------
// Tools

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
    int nullIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The child reports a failed chdir or exec through this pipe; a successful
    // exec closes it without a word.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        closeIfOpen(outFd);
        closeIfOpen(captureRead);
        closeIfOpen(nullIn);
        return result;
    }

    const char* workDir = command.workingDirectory.empty() ? nullptr : command.workingDirectory.c_str();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (nullIn >= 0)
            ::dup2(nullIn, 0);
        if (outFd >= 0)
            ::dup2(outFd, 1);
        int err = 0;
        if (workDir && ::chdir(workDir) != 0)
            err = errno;
        if (err == 0) {
            ::execv(path.c_str(), argv.data());
            err = errno;
        }
        (void)!::write(status[1], &err, sizeof err);
        ::_exit(127);
    }
    closeIfOpen(outFd);
    closeIfOpen(nullIn);
    ::close(status[1]);
    if (pid < 0) {
        closeIfOpen(captureRead);
        ::close(status[0]);
        return result;
    }

    std::string captured;
    if (captureRead >= 0) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(captureRead, buf, sizeof buf);
            if (n > 0)
                captured.append(buf, static_cast<size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        closeIfOpen(captureRead);
    }
    int childErr = 0;
    ssize_t got;
    do {
        got = ::read(status[0], &childErr, sizeof childErr);
    } while (got < 0 && errno == EINTR);
    ::close(status[0]);

    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof childErr))
        return result;  // never started
    if (WIFEXITED(wstatus))
        result.exitCode = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.exitCode = 128 + WTERMSIG(wstatus);
    if (command.output == ToolCommand::Output::Capture)
        result.lines = textfile::decodeLines(captured);
    return result;
}

// ---------------------------------------------------------------------------
// Registry

namespace {

std::string folded(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text)
{
    size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos)
        return std::string();
    size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

}  // namespace

RegistryFile::RegistryFile()
{
    const char* path = std::getenv("KV3_REGISTRY");
    std::vector<std::string> lines;
    if (path && *path && textfile::readLines(path, lines))
        parse(lines);
}

RegistryFile::RegistryFile(const std::string& path)
{
    std::vector<std::string> lines;
    if (textfile::readLines(path, lines))
        parse(lines);
}

RegistryFile RegistryFile::fromLines(const std::vector<std::string>& lines)
{
    RegistryFile file(std::string{});
    file.parse(lines);
    return file;
}

void RegistryFile::parse(const std::vector<std::string>& lines)
{
    std::string key;
    for (const std::string& raw : lines) {
        std::string line = trimmed(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            key = folded(trimmed(line.substr(1, line.size() - 2)));
            if (std::find(keys_.begin(), keys_.end(), key) == keys_.end())
                keys_.push_back(key);
            continue;
        }
        size_t eq = line.find('=');
        if (key.empty() || eq == std::string::npos)
            continue;
        values_.push_back({key, folded(trimmed(line.substr(0, eq))), trimmed(line.substr(eq + 1))});
    }
}

std::string RegistryFile::fullKey(Hive hive, const std::string& key)
{
    return folded(std::string(hive == Hive::CurrentUser ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") + key);
}

bool RegistryFile::keyExists(Hive hive, const std::string& key) const
{
    return std::find(keys_.begin(), keys_.end(), fullKey(hive, key)) != keys_.end();
}

std::optional<std::string> RegistryFile::value(Hive hive, const std::string& key, const std::string& name) const
{
    std::string k = fullKey(hive, key);
    std::string n = folded(name);
    std::optional<std::string> found;
    for (const Value& v : values_)
        if (v.key == k && v.name == n)
            found = v.text;  // the last one written counts
    return found;
}

// ---------------------------------------------------------------------------
// Installed software

std::vector<std::string> SoftwareListingFiles::lines(View view)
{
    std::vector<std::string> out;
    const char* dir = std::getenv("KV3_INSTALLED_SOFTWARE");
    if (!dir || !*dir)
        return out;
    const char* name = view == View::Native ? "Uninstall.txt" : "Wow6432Node-Uninstall.txt";
    textfile::readLines(platform::joinPath(dir, name), out);
    return out;
}
