// The configuration build's shell on POSIX systems: the command interpreter's file
// commands done with the file system library, outside programs started with their
// argument vector through the search path, never through a command line.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "ForgeFiles.h"
#include "ForgeShell.h"
#include "TextFile.h"
#include "WriteAll.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// flock locks, held as long as their descriptors are open: a process that ends,
// killed or not, lets them go. The descriptors are not handed to the programs started.
class FlockLock : public ForgeLock {
public:
    explicit FlockLock(std::vector<int> fds) : fds_(std::move(fds)) {}
    FlockLock(const FlockLock&) = delete;
    FlockLock& operator=(const FlockLock&) = delete;
    ~FlockLock() override
    {
        for (const int fd : fds_)
            ::close(fd);
    }

private:
    std::vector<int> fds_;
};

// Locks the open descriptors fds in turn, which the lock then owns; they are closed
// when no lock is taken.
LockResult takeFlocks(std::vector<int> fds, bool wait, std::unique_ptr<ForgeLock>& lock, std::string& reason)
{
    for (const int fd : fds) {
        int rc = 0;
        do
            rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
        while (rc != 0 && errno == EINTR);
        if (rc == 0)
            continue;
        const int error = errno;
        for (const int taken : fds)
            ::close(taken);
        if (error == EWOULDBLOCK)
            return LockResult::BUSY;
        reason = std::strerror(error);
        return LockResult::REFUSED;
    }
    lock = std::make_unique<FlockLock>(std::move(fds));
    return LockResult::TAKEN;
}

// True when the mode lets a class of users (owner, group, others) write into a
// directory, making, replacing and deleting its entries, who may not read it: such
// a user cannot open it to lock it.
bool admitsBlindWriters(mode_t mode)
{
    for (const int shift : {6, 3, 0})
        if ((mode >> shift & S_IRWXO) == (S_IWOTH | S_IXOTH))
            return true;
    return false;
}

// The lock file of a directory that someone may write into without reading it,
// made (for every user to lock) when there is none; -1 with errno when it cannot be
// opened. Opened for writing where it may be: a file system that locks through its
// server wants it so.
int openDirectoryLockFile(const std::string& path)
{
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);  // whatever this user's umask
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && (errno == EACCES || errno == EISDIR))
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)  // else deleted since: made anew
            return fd;
    }
}

class PosixShell : public ForgeShell {
public:
    char separator() const override { return '/'; }

    std::optional<std::string> getEnv(const std::string& name) const override
    {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::string tempDirectory() const override
    {
        // Absolute, as TEMP always is: commands that run in other directories
        // receive the staging directory too.
        const auto dir = getEnv("TMPDIR");
        std::error_code ec;
        const fs::path absolute = fs::absolute(dir && !dir->empty() ? *dir : "/tmp", ec);
        return ec ? "" : absolute.lexically_normal().string();
    }

    std::string homeDirectory() const override { return getEnv("HOME").value_or(""); }

    bool isPrivateDirectory(const std::string& path) const override
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
               (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }

    int execute(const Command& command, bool quiet, std::string& reason) override
    {
        reason.clear();
        return command.kind == Command::PROGRAM ? runProgram(command, quiet, reason)
                                                : fileCommand(command, quiet, reason);
    }

    bool replaceFile(const std::string& temporary, const std::string& target, std::string& reason) override
    {
        return textfile::placeFile(temporary, target, reason);
    }

    std::string directoryIdentity(const std::string& dir) const override
    {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0)
            return dir;
        return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
               std::to_string(static_cast<unsigned long long>(st.st_ino));
    }

    LockResult lockDirectory(const std::string& dir, bool wait, std::unique_ptr<ForgeLock>& lock,
                             std::string& reason) override
    {
        // A directory is locked open for reading, which a user who may write into
        // it but not read it cannot do; the system locks nothing opened for its path
        // alone. Where its mode lets such users write, every run takes its lock file
        // too, after the directory itself where it may read it (one order for all),
        // so that the runs of every user take turns there. A run that may read the
        // directory but neither write into it nor find a lock file there (a release
        // packing it) takes the directory's own lock only.
        std::vector<int> fds;
        const auto refuse = [&fds, &reason](const std::string& why) {
            for (const int fd : fds)
                ::close(fd);
            reason = why;
            return LockResult::REFUSED;
        };
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int openError = errno;
        if (fd >= 0)
            fds.push_back(fd);
        struct stat st {};
        const bool blindWriters =
            (fd >= 0 ? ::fstat(fd, &st) : ::stat(dir.c_str(), &st)) == 0 && admitsBlindWriters(st.st_mode);
        if (fd < 0 && (openError != EACCES || !blindWriters))
            return refuse(std::strerror(openError));
        if (blindWriters) {
            const std::string path = dir + "/" + directoryLockName;
            const int file = openDirectoryLockFile(path);
            const int error = errno;
            if (file >= 0) {
                fds.push_back(file);
                if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode))
                    return refuse("[" + path + "] is not a file");
            } else if (fds.empty() || (error != EACCES && error != EPERM && error != EROFS)) {
                return refuse(std::strerror(error));
            }
        }
        return takeFlocks(std::move(fds), wait, lock, reason);
    }

    LockResult lockFile(const std::string& path, bool wait, std::unique_ptr<ForgeLock>& lock,
                        std::string& reason) override
    {
        // Opened for writing: a file system that locks through its server wants it so.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            reason = std::strerror(errno);
            return LockResult::REFUSED;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            ::close(fd);
            reason = "not a file of this user's own";
            return LockResult::REFUSED;
        }
        return takeFlocks({fd}, wait, lock, reason);
    }

private:
    static fs::path inDirectory(const Command& command, const std::string& path)
    {
        const fs::path p(path);
        return command.directory.empty() || p.is_absolute() ? p : fs::path(command.directory) / p;
    }

    // The command interpreter prints why a command failed; the build takes it as
    // the reason it gives the user.
    static int failed(bool quiet, const std::string& what, std::string& reason)
    {
        if (!quiet)
            std::cerr << what << "\n";
        reason = what;
        return 1;
    }

    int runProgram(const Command& command, bool quiet, std::string& reason)
    {
        if (command.args.empty())
            return failed(quiet, "cfgforge: no program to run", reason);
        const std::string name = command.args[0].text();

        int outputFd = -1;
        if (!command.output.empty()) {
            const std::string path = inDirectory(command, command.output).string();
            outputFd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (command.append ? O_APPEND : O_TRUNC),
                            0666);
            if (outputFd < 0)
                return failed(quiet, "cannot write [" + path + "]: " + std::strerror(errno), reason);
        }

        // A quiet program's error output is kept aside, in memory (the disk may be
        // full): when it fails, what it said is the reason.
        const int errorsFd = quiet ? memfd_create("cfgforge-errors", MFD_CLOEXEC) : -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (outputFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        else if (quiet)
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (errorsFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, errorsFd, 2);
        else if (quiet)
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (!command.directory.empty())
            posix_spawn_file_actions_addchdir_np(&actions, command.directory.c_str());

        std::vector<std::string> texts;
        for (const Argument& arg : command.args)
            texts.push_back(arg.text());
        std::vector<char*> argv;
        for (std::string& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);

        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (outputFd >= 0)
            close(outputFd);
        if (rc != 0) {
            if (errorsFd >= 0)
                close(errorsFd);
            // Told as a POSIX shell tells a program it cannot find: in the user's
            // sight, or as the reason of a quiet command.
            const std::string why = "'" + name + "' cannot be run: " + std::strerror(rc);
            if (quiet)
                reason = why;
            else
                std::cerr << why << "\n";
            return 127;
        }

        int code = -1;
        while (code < 0) {
            int status = 0;
            if (waitpid(pid, &status, 0) >= 0)
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            else if (errno != EINTR)
                code = 1;
        }
        if (errorsFd >= 0) {
            if (code != 0)
                reason = whatItSaid(errorsFd);
            close(errorsFd);
        }
        return code;
    }

    // The lines a program wrote to its error output (the first few kilobytes), joined
    // by blanks.
    static std::string whatItSaid(int fd)
    {
        std::string text(4096, '\0');
        const ssize_t n = pread(fd, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        std::string said;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find_first_of("\r\n", start);
            if (end == std::string::npos)
                end = text.size();
            const size_t first = text.find_first_not_of(" \t", start);
            if (first < end) {
                const size_t last = text.find_last_not_of(" \t", end - 1);
                said += (said.empty() ? "" : " ") + text.substr(first, last + 1 - first);
            }
            start = end + 1;
        }
        return said;
    }

    int fileCommand(const Command& command, bool quiet, std::string& reason)
    {
        std::vector<fs::path> paths;
        for (const Argument& arg : command.args)
            paths.push_back(inDirectory(command, arg.text()));
        const size_t needed = command.kind == Command::COPY || command.kind == Command::COPY_OVER ||
                                      command.kind == Command::MOVE_OVER
                                  ? 2
                                  : 1;
        if (paths.size() != needed)
            return failed(quiet, "The syntax of the command is incorrect.", reason);

        std::error_code ec;
        switch (command.kind) {
        case Command::COPY:
            if (paths[0].filename() == "*")
                return copyAll(paths[0].parent_path(), paths[1], quiet, reason);
            return copyFile(paths[0], paths[1], quiet, reason);
        case Command::COPY_OVER:
            return copyOver(paths[0], paths[1], quiet, reason);
        case Command::DELETE:
            if (!fs::is_regular_file(fs::symlink_status(paths[0], ec)) || !fs::remove(paths[0], ec))
                return failed(quiet, "Could not find " + paths[0].string(), reason);
            return 0;
        case Command::REMOVE_TREE:
            // A link is removed itself, never what it points at.
            if (fs::remove_all(paths[0], ec) == static_cast<std::uintmax_t>(-1) || ec)
                return failed(quiet, "The directory " + paths[0].string() + " cannot be removed: " + ec.message(),
                              reason);
            return 0;
        case Command::MAKE_DIR:
            if (fs::exists(fs::symlink_status(paths[0], ec)))
                return failed(quiet, "A subdirectory or file " + paths[0].string() + " already exists.", reason);
            // This user's alone, as everything in a per-user TEMP is: what is
            // gathered in it goes to a gateway.
            if (fs::create_directories(paths[0], ec))
                fs::permissions(paths[0], fs::perms::owner_all, fs::perm_options::replace, ec);
            else if (!ec)
                ec = std::make_error_code(std::errc::file_exists);
            if (ec)
                return failed(quiet, "The directory " + paths[0].string() + " cannot be made: " + ec.message(), reason);
            return 0;
        case Command::MOVE_OVER:
            return moveFile(paths[0], paths[1], quiet, reason);
        case Command::PROGRAM:
            break;
        }
        return 1;
    }

    static fs::path target(const fs::path& source, const fs::path& destination)
    {
        std::error_code ec;
        return fs::is_directory(destination, ec) ? destination / source.filename() : destination;
    }

    static int copyFile(const fs::path& source, const fs::path& destination, bool quiet, std::string& reason)
    {
        std::error_code ec;
        if (!fs::is_regular_file(source, ec))
            return failed(quiet, "The system cannot find the file " + source.string(), reason);
        const int error = copyBytes(source, target(source, destination));
        return error != 0 ? failed(quiet, "Cannot copy " + source.string() + ": " + std::strerror(error), reason) : 0;
    }

    // The file's bytes and permissions into destination; 0, or the system's reason.
    // The library's copy turns a write that a full disk cut short into EIO.
    static int copyBytes(const fs::path& source, const fs::path& destination)
    {
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return errno;
        struct stat st {};
        if (::fstat(in, &st) != 0) {
            const int error = errno;
            ::close(in);
            return error;
        }
        const mode_t mode = st.st_mode & 07777;
        const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
        if (out < 0) {
            const int error = errno;
            ::close(in);
            return error;
        }
        struct stat was {};
        int error = ::fstat(out, &was) != 0 ? errno : 0;
        // A file copied onto itself would be emptied first.
        if (error == 0 && was.st_dev == st.st_dev && was.st_ino == st.st_ino)
            error = EEXIST;
        if (error == 0 && (::ftruncate(out, 0) != 0 || ::fchmod(out, mode) != 0))
            error = errno;
        std::vector<char> buffer(64 * 1024);
        while (error == 0) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (n < 0) {
                if (errno != EINTR)
                    error = errno;
                continue;
            }
            errno = 0;
            if (!writeAll(out, buffer.data(), static_cast<size_t>(n)))
                error = errno != 0 ? errno : EIO;
        }
        if (::close(out) != 0 && error == 0)
            error = errno;
        ::close(in);
        return error;
    }

    static int copyOver(const fs::path& source, const fs::path& destination, bool quiet, std::string& reason)
    {
        std::error_code ec;
        if (!fs::is_regular_file(source, ec))
            return failed(quiet, "The system cannot find the file " + source.string(), reason);
        std::string error;
        if (!textfile::copyFile(source.string(), target(source, destination).string(), error))
            return failed(quiet, error, reason);
        return 0;
    }

    // Every file of the directory, not its sub-directories.
    static int copyAll(const fs::path& directory, const fs::path& destination, bool quiet, std::string& reason)
    {
        std::error_code ec;
        int copied = 0;
        int result = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
            if (!entry.is_regular_file(ec))
                continue;
            std::string why;
            if (copyFile(entry.path(), destination, quiet, why) != 0 && result == 0) {
                result = 1;
                reason = why;
            }
            ++copied;
        }
        if (ec || copied == 0)
            return failed(quiet, "The system cannot find the file " + (directory / "*").string(), reason);
        return result;
    }

    static int moveFile(const fs::path& source, const fs::path& destination, bool quiet, std::string& reason)
    {
        std::error_code ec;
        if (!fs::is_regular_file(source, ec))
            return failed(quiet, "The system cannot find the file " + source.string(), reason);
        const fs::path to = target(source, destination);
        fs::rename(source, to, ec);
        if (ec == std::errc::cross_device_link) {
            std::string error;
            return forgefiles::moveAcross(source.string(), to.string(), error) ? 0 : failed(quiet, error, reason);
        }
        return ec ? failed(quiet, "Cannot move " + source.string() + ": " + ec.message(), reason) : 0;
    }
};

}  // namespace

std::unique_ptr<ForgeShell> makeHostShell()
{
    return std::make_unique<PosixShell>();
}

bool forgefiles::moveAcross(const std::string& source, const std::string& destination, std::string& error)
{
    if (!textfile::copyFile(source, destination, error))
        return false;
    std::error_code ec;
    if (!fs::remove(source, ec)) {
        error = "Cannot delete " + source + ": " + (ec ? ec.message() : "not found");
        return false;
    }
    return true;
}
