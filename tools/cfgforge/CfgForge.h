#pragma once
// cfgforge: turns a generated configuration and the gateway templates into app.ini
// and the configuration archive that is uploaded to a gateway.
//
//   cfgforge [{opts}]      (the options and their defaults: usageText)
//
// Contract for a caller:
//   - run() is the whole program: it parses the command line, builds, and returns
//     the exit code: 0 build complete; 1 usage shown, bad option, missing
//     directory, a file that cannot be opened or written, an empty revision, a
//     revision tool failing, missing or giving no revision, inifile failing or
//     missing, a copy into the staging directory or the move to the archive
//     directory failing, archive not made, release archive not made whole; 3 the
//     host test failed (nothing has been touched then).
//   - A build that ends with 1 after its configuration step began leaves no
//     app.ini that inifile did not complete, and no archive of the configuration
//     (.7z or .bin) in the output directory, an earlier run's included. The archive
//     directory and the release archive stay as they were: the move into that
//     directory is the build's last step, and each file the build replaces (app.ini,
//     rev.txt, the .bin file, the release archive) is made whole under a temporary
//     name beside it (textfile::temporaryName: "." + its name + "~kv3tmp." + six
//     letters or digits) and renamed over it. A run into a directory deletes such
//     temporaries of the file it replaces there that a run stopped half-way left
//     (textfile::removeLeftTemporaries: no other name, none a live writer holds).
//   - Runs that write into one directory, or pack one that another writes into,
//     take turns: a run holds the lock (ForgeShell::lockDirectory) of its output
//     directory, of its archive directory with -c and -d, of its source directory
//     with a revision tool (-g, -gs) or -x, and with -x of the parent it packs (its
//     RELEASES) and of that parent's BUILD, FLASH0 and LINUX, from before it reads
//     or writes there to its end, and one that finds one held says "  Waiting for
//     another build into [<dir>] ... " and waits. Runs that share the temporary
//     directory share the staging directory and take turns the same way on its
//     lock file FLASH0.lock beside it, from before the staging directory is made
//     anew to the run's end. The staging lock comes first, then the directories'
//     in the order of what they are (ForgeShell::directoryIdentity), each once
//     however many paths name it, so that no run waits for itself and no two runs
//     each wait for the other. A directory that some users may write into but not
//     read (a drop directory) has its lock file .cfgforge.lock, which every run
//     takes as well, so that those users' runs take turns with everyone's. The
//     system lets the locks go when a run ends, killed or not; the lock files stay
//     and mean nothing by themselves.
//   - A message of a failure says why, with the system's reason ("No space left
//     on device") where the build or its shell knows it; a release archive that
//     7za cannot make, with what 7za said, or the template directories missing.
//   - Everything the build writes to the console goes to the console stream, each
//     line ended by "\n"; the programs it runs write to the process's own output.
//   - Every command goes through the ForgeShell given, described as a Command (an
//     argument vector, never a command line), and is first recorded in the file
//     that the environment variable ZK_LOG names, as one line "zkExecute: " and the
//     command interpreter's form of it (commandText).
//   - The build never changes the process's working directory: a command that runs
//     "in" a directory carries it (Command::directory); relative directories are
//     taken against the working directory of the start.
//   - Option values hold at most maxOptionValue characters and directories made
//     absolute at most maxDirectory; longer ones are refused with a message, never
//     cut.
//
// Files it makes: app.ini in the output directory ("[CONFIG]", "REVISION=" and the
// revision, then the expanded configuration that inifile appends to the temporary;
// CR LF line ends as the gateway's configuration files have them); rev.txt in the source directory
// with a revision tool (written as rev.txt.new and renamed into place once the
// tool has given a revision); <name>.bin in the output directory (a 7z archive of
// the flash directory's files, app.ini and the additional directory's files,
// nothing named .git* in it, nothing enciphered), moved to the archive directory on
// request; the release archive RELEASES/<name>-<revision>.7z in the parent of the
// starting directory, of that parent's BUILD, FLASH0 and LINUX (with -x the build
// runs in one of them, such as BUILD), or none when it cannot be made whole. The
// staging directory FLASH0 in the temporary directory is made anew by each run and
// left in place, with its lock file FLASH0.lock beside it; the archive is refused
// when another user can change that directory or owns that lock file. The lock file
// .cfgforge.lock of a directory it locks that some users may write into but not read.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ForgeCommand.h"
#include "ForgeShell.h"

namespace cfgforge {

inline constexpr int exitDone = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitHostFailed = 3;

inline constexpr size_t maxOptionValue = 127;
inline constexpr size_t maxDirectory = 254;

inline constexpr const char* revisionFile = "rev.txt";
/// What a revision tool writes, in the source directory, before it becomes rev.txt.
inline constexpr const char* newRevisionFile = "rev.txt.new";
inline constexpr const char* appIniFile = "app.ini";
inline constexpr const char* stagingName = "FLASH0";
/// Beside the staging directory: the lock of the runs that share it.
inline constexpr const char* stagingLockName = "FLASH0.lock";

enum class RevisionSource { NONE = 0, MERCURIAL = 1, SUBVERSION = 2, GIT = 3 };

/// The settings of one run, set by the options and by the steps.
struct Settings {
    std::string sourceDir = ".";  ///< rev.txt; working directory of the revision tools and inifile
    std::string host;             ///< gateway whose SSH port is tested; empty: no test
    std::string versionName = "Vx.x.x";
    std::string password;         ///< accepted and kept; no step uses it
    std::string outputDir = ".";
    std::string appIniPath;       ///< set when app.ini is made
    std::string additionalDir;    ///< empty: no additional files
    std::string flashDir = ".";
    std::string archiveName;
    std::string archiveDir;       ///< empty: the archive stays in the output directory
    std::string stagingDir;       ///< set by ResetTempDir
    std::string revision;         ///< first line of rev.txt
    std::string includeDir = ".";

    RevisionSource revisionSource = RevisionSource::NONE;
    bool homeRelative = false;
    bool revisionSuffix = false;
    bool archive = false;
    bool release = false;
};

/// The usage text, each line ended by "\n", an empty line before and after.
std::string usageText();

class CfgForge {
public:
    CfgForge(ForgeShell& shell, std::ostream& console);

    /// The program: args holds the program's name first.
    int run(const std::vector<std::string>& args);

    const Settings& settings() const { return settings_; }

    // The steps. An int result is 0 to go on, else the exit code to end with.

    /// Reads every argument; plainArguments counts those that are not options.
    int ParseOptions(const std::vector<std::string>& args, int& plainArguments);
    /// Prints the usage text; 1.
    int ShowUsage();
    int TestHost();
    /// Takes the staging directory's lock (waiting for a run that holds it), then
    /// makes the directory anew.
    void ResetTempDir();
    /// Takes the locks of the directories the run writes into or packs, waiting
    /// for a run that holds one.
    int LockDirectories();
    int GenerateRevisionFile();
    /// GenerateRevisionFile (with a revision source), CreateIniFile and, with the
    /// archive flag, CreateConfigArchive (without the move to the archive
    /// directory, which run() makes after the release archive).
    int BuildConfiguration();
    int CreateIniFile();
    int CreateConfigArchive();
    /// The archive's name: the archive name, with -r followed by "-" and the
    /// revision; empty when the revision cannot be part of a file name.
    std::string ArchiveBaseName() const;
    /// Deletes the configuration archive (.7z and .bin) from the output directory:
    /// after a failed build none may pass for the configuration asked for.
    void DiscardArchive() const;
    /// Copies base + ".7z" to base + ".bin" and deletes the .7z file; true when both
    /// commands succeed, else reason holds why when the shell knows it.
    bool RenameArchive(const std::string& baseName, std::string& reason);
    /// Moves the .bin file into the archive directory: the build's last step.
    int MoveArchive();
    int CreateReleaseArchive();
    /// Deletes an archive that an earlier run left behind (dir/file), so that 7za
    /// starts a new one.
    void RemoveStaleArchive(const std::string& dir, const std::string& file) const;
    /// A name for a new file beside dir/file that no file has: textfile's
    /// temporary name of file with six random letters or digits, the temporary
    /// names of every file the build replaces (its copies and moves make them the
    /// same way).
    std::string TemporaryName(const std::string& dir, const std::string& file) const;
    /// Deletes the temporaries of dir/file that a run stopped half-way left in dir
    /// (files named exactly as TemporaryName makes them, nothing else, none that a
    /// live writer holds locked).
    void RemoveLeftovers(const std::string& dir, const std::string& file) const;

    bool DirectoryExists(const std::string& path) const;
    /// Whether the directory holds a file (sub-directories do not count).
    bool HoldsFiles(const std::string& dir) const;
    /// path under the user's home directory; empty when that is not known.
    std::string HomeRelativePath(const std::string& path) const;
    /// The absolute form of an existing directory; empty when there is none.
    std::string AbsolutePath(const std::string& path) const;
    /// Logs the command and runs it; its exit code.
    int zkExecute(const Command& command, bool quiet);
    /// The same, with why a command that failed could not be carried out, where the
    /// shell knows it (ForgeShell::execute).
    int zkExecute(const Command& command, bool quiet, std::string& reason);
    /// Appends one line to the file named by ZK_LOG, when it is set and opens.
    void AppendLog(const std::string& line) const;

private:
    int requireDirectory(std::string& path);
    /// lockDirectory (directory) or lockFile, told on the console when it waits for
    /// another run that builds into place.
    LockResult awaitLock(bool directory, const std::string& path, const std::string& place,
                         std::unique_ptr<ForgeLock>& lock, std::string& reason);
    int readRevision(std::string& line);
    std::string inSource(const std::string& file) const;
    /// ": " and the reason, or nothing when there is none.
    static std::string told(const std::string& reason);
    bool fitsFileName(const std::string& text) const;

    ForgeShell& shell_;
    std::ostream& console_;
    Settings settings_;
    char sep_;
    bool stagingFresh_ = false;  ///< the staging directory was made anew by this run
    std::string stagingRefused_;  ///< why the staging directory was not made anew, when known
    std::unique_ptr<ForgeLock> stagingLock_;
    std::vector<std::unique_ptr<ForgeLock>> directoryLocks_;
};

}  // namespace cfgforge
