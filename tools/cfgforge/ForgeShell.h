#pragma once
// What the configuration build needs of the machine it runs on: the command
// interpreter that runs its commands, the path separator, and the environment
// variables that name the temporary and home directories. Everything that differs
// between Windows and other systems is here; the build itself (CfgForge) is plain
// C++ over this interface.
//
// On Windows a shell hands commandText(command, quiet) to the C runtime's system
// (cmd.exe) after changing into command.directory, and takes TEMP (the user's own,
// so any directory in it is private), and HOMEDRIVE followed by HOMEPATH. The
// shell of other systems (ForgeShellPosix.cpp) carries out the interpreter's file
// commands itself (MKDIR makes a directory for this user alone), starts programs
// with an argument vector through the search path, and takes TMPDIR (else /tmp,
// which other users share) and HOME. Its COPY /Y, and MOVE /Y onto another file
// system, replace a file only once the new one is whole, as the PC layer writes
// files (ForgeFiles.h). Its locks are flock locks on an open directory or lock file,
// which the system lets go with the process; a directory that some users may write
// into but not read (a drop directory, d-wx-wx-wx) is locked by its lock file too.

#include <memory>
#include <optional>
#include <string>

#include "ForgeCommand.h"

/// A lock a run holds on a place where other runs of the build would write too:
/// released when the object goes, or by the system when the process ends however
/// it ends (a run that was killed holds nothing). The programs the run starts do
/// not hold it.
class ForgeLock {
public:
    virtual ~ForgeLock() = default;
};

/// In a directory that someone may write into without reading it: the file whose
/// lock stands for the directory's (ForgeShell::lockDirectory).
inline constexpr const char* directoryLockName = ".cfgforge.lock";

enum class LockResult {
    TAKEN,    ///< held by the lock object
    BUSY,     ///< another run holds it (only without waiting)
    REFUSED,  ///< the system cannot lock it, or it may not be used; the reason says why
};

class ForgeShell {
public:
    virtual ~ForgeShell() = default;

    /// The separator of the directories of a path.
    virtual char separator() const = 0;
    /// An environment variable; nullopt when it is not set.
    virtual std::optional<std::string> getEnv(const std::string& name) const = 0;
    /// The user's temporary directory, which receives the staging directory;
    /// empty when there is none.
    virtual std::string tempDirectory() const = 0;
    /// The user's home directory, against which the home-relative option resolves
    /// directories; empty when it is not known.
    virtual std::string homeDirectory() const = 0;
    /// True when path is a directory, not a link, that no other user can change:
    /// one where the files of a configuration may be gathered before they are
    /// packed.
    virtual bool isPrivateDirectory(const std::string& path) const = 0;
    /// Runs the command to its end and returns its exit code, as the command
    /// interpreter reports it: 0 for success. Quiet: its output and errors are
    /// discarded (an output file still receives the standard output). reason: why
    /// the command could not be carried out, with the system's reason ("No space
    /// left on device"), when the shell knows it (the work of a file command, a
    /// program's output file that cannot be opened, what a quiet program that
    /// failed wrote to its error output, its lines joined by blanks, where the
    /// shell keeps it aside as this system's does); else empty, as for a program
    /// that ran and failed in the user's sight.
    virtual int execute(const Command& command, bool quiet, std::string& reason) = 0;
    /// Puts the complete file temporary in place of target: its content reaches the
    /// disk first, then it is renamed over target, so that target holds either its
    /// earlier content or the new one whole (Windows: MoveFileEx with
    /// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Elsewhere as the PC layer
    /// replaces every file (textfile::placeFile): the replaced file's mode, owner and
    /// group are kept, a link is followed and stays, a device or a pipe is written.
    /// Afterwards temporary is gone; on failure target is as it was, and reason holds
    /// the system's reason.
    virtual bool replaceFile(const std::string& temporary, const std::string& target, std::string& reason) = 0;
    /// What tells the directory from every other, whatever path names it (a bind
    /// mount, a link): its device and inode (Windows: the volume's serial number and
    /// the file index); the path itself when the system cannot tell.
    virtual std::string directoryIdentity(const std::string& dir) const = 0;
    /// Takes the lock of a directory that the run writes into (its output
    /// directory), waiting for the run that holds it when wait is set. It needs
    /// only what writing into the directory needs: where users may write into it
    /// who may not read it, its lock file (directoryLockName, made when there is
    /// none and left in place) stands for it as well, for every run of every user.
    virtual LockResult lockDirectory(const std::string& dir, bool wait, std::unique_ptr<ForgeLock>& lock,
                                     std::string& reason) = 0;
    /// Takes the lock that a lock file stands for, the file made for this user alone
    /// when there is none, waiting as lockDirectory does. A lock file that is not
    /// this user's own, or that others can write, is refused: in a shared temporary
    /// directory another user could hold it for ever. A lock file left behind by a
    /// run that ended is no one's lock.
    virtual LockResult lockFile(const std::string& path, bool wait, std::unique_ptr<ForgeLock>& lock,
                                std::string& reason) = 0;
};

/// The shell of the system this program was built for.
std::unique_ptr<ForgeShell> makeHostShell();
