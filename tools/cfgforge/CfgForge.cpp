#include "CfgForge.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <utility>

#include "TextFile.h"

namespace cfgforge {

namespace {

constexpr const char* kUsage[] = {
    "Syntax:    cfgforge [{opts}]",
    "Function:  Build configuration app.ini file and archive",
    "Arguments: ",
    "    None",
    "Options:   ",
    "    -?             Show options",
    "    -h=<host>      Auto select machine type",
    "    -d=<path>      Archive directory path",
    "    -s=<path>      Source directory path [.]",
    "    -f=<path>      Flash directory path [.]",
    "    -i=<path>      Include directory path [.]",
    "    -o=<path>      Output directory path [.]",
    "    -a=<path>      Additionl files directory path",
    "    -c=<name>      Create archive file with <name>",
    "    -p=<password>  Use password in preference to default",
    "    -g             Generate revision file (Mecurial)",
    "    -gs            Generate revision file (Subversion)",
    "    -gt            Generate revision file (Git)",
    "    -h             Make include, output and additionl directories relative to users HOME directoy",
    "    -r             Append revision level to archive file name",
    "    -v=<version>   Version name",
    "    -x             Create build/flash archive",
};

constexpr int kDefaultSshPort = 22;
// The gateway reads its configuration files with CR LF line ends as well as LF;
// app.ini is written as the configuration tools write every file for it.
constexpr const char* kIniLineEnd = "\r\n";

// The first line of a file, without its line end; false when it cannot be opened or
// read, with the system's reason where asked for.
bool readFirstLine(const std::string& path, std::string& line, std::string* reason = nullptr)
{
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    line.clear();
    if (in)
        std::getline(in, line);
    if (!in && !in.eof()) {
        if (reason)
            *reason = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Writes content as the file at path, in place of what it held; false with the
// system's reason when the file cannot be opened, written or closed whole.
bool writeWholeFile(const std::string& path, const std::string& content, std::string& reason)
{
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        reason = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    int failure = 0;
    if (std::fwrite(content.data(), 1, content.size(), file) != content.size() || std::fflush(file) != 0)
        failure = errno != 0 ? errno : EIO;
    if (std::fclose(file) != 0 && failure == 0)
        failure = errno != 0 ? errno : EIO;
    if (failure != 0)
        reason = std::strerror(failure);
    return failure == 0;
}

// The characters of the unique part of a temporary name, as mkstemp makes it
// (textfile::temporaryName).
constexpr char kTemporaryCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTemporaryUnique = 6;

// A decimal number at the start of the text, as the C library's atoi reads it
// (0 when there is none), held to the range of int.
int leadingNumber(const std::string& text)
{
    const char* p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const long long value = std::strtoll(p, nullptr, 10);
    return static_cast<int>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
}

}  // namespace

std::string usageText()
{
    std::string text = "\n";
    for (const char* line : kUsage)
        text += std::string(line) + "\n";
    return text + "\n";
}

CfgForge::CfgForge(ForgeShell& shell, std::ostream& console)
    : shell_(shell), console_(console), sep_(shell.separator())
{
}

int CfgForge::run(const std::vector<std::string>& args)
{
    int plainArguments = 0;
    if (int rc = ParseOptions(args, plainArguments); rc != 0)
        return rc;

    console_ << "\nBUILDING CONFIGURATION\n\n";
    if (!settings_.host.empty())
        if (int rc = TestHost(); rc != 0)
            return rc;
    ResetTempDir();

    Settings& s = settings_;
    if (s.homeRelative) {
        s.includeDir = HomeRelativePath(s.includeDir);
        s.outputDir = HomeRelativePath(s.outputDir);
    }
    std::string* const directories[] = {&s.sourceDir, &s.flashDir, &s.includeDir, &s.outputDir};
    for (std::string* dir : directories) {
        if (!DirectoryExists(*dir)) {
            console_ << "Directory [" << *dir << "] does not exist! \n";
            return exitFailed;
        }
    }
    for (std::string* dir : directories)
        if (int rc = requireDirectory(*dir); rc != 0)
            return rc;
    if (!s.archiveDir.empty())
        if (int rc = requireDirectory(s.archiveDir); rc != 0)
            return rc;
    if (!s.additionalDir.empty()) {
        if (s.homeRelative)
            s.additionalDir = HomeRelativePath(s.additionalDir);
        if (int rc = requireDirectory(s.additionalDir); rc != 0)
            return rc;
    }

    if (int rc = LockDirectories(); rc != 0)
        return rc;
    // The move into the archive directory comes last: a run that fails leaves
    // that directory as it was.
    int rc = BuildConfiguration();
    if (rc == 0 && s.release)
        rc = CreateReleaseArchive();
    if (rc == 0 && s.archive && !s.archiveDir.empty())
        rc = MoveArchive();
    if (rc != 0) {
        // Whatever .bin file stands in the output directory now is not this
        // configuration's: none may pass for it.
        if (s.archive)
            DiscardArchive();
        return rc;
    }

    console_ << "\nBUILD COMPLETE\n";
    return exitDone;
}

int CfgForge::ParseOptions(const std::vector<std::string>& args, int& plainArguments)
{
    struct ValueOption {
        char letter;
        std::string Settings::*setting;
    };
    // Tried in this order.
    static const ValueOption valueOptions[] = {
        {'h', &Settings::host},       {'d', &Settings::archiveDir},  {'s', &Settings::sourceDir},
        {'f', &Settings::flashDir},   {'i', &Settings::includeDir},  {'o', &Settings::outputDir},
        {'a', &Settings::additionalDir}, {'c', &Settings::archiveName}, {'p', &Settings::password},
        {'v', &Settings::versionName},
    };

    plainArguments = 0;
    for (const std::string& arg : args) {
        if (arg.empty() || arg[0] != '-') {
            ++plainArguments;
            continue;
        }
        if (arg == "-?")
            return ShowUsage();

        // "-x=" and every character up to a carriage return; nothing behind the
        // "=" is no value.
        const ValueOption* matched = nullptr;
        std::string value;
        for (const ValueOption& option : valueOptions) {
            if (arg.size() > 3 && arg[1] == option.letter && arg[2] == '=' && arg[3] != '\r') {
                matched = &option;
                value = arg.substr(3, arg.find('\r', 3) - 3);
                break;
            }
        }
        if (matched) {
            if (value.size() > maxOptionValue) {
                console_ << "Option value too long '" << arg << "'\n";
                return exitFailed;
            }
            settings_.*(matched->setting) = value;
            if (matched->letter == 'c')
                settings_.archive = true;
        } else if (arg == "-gt") {
            settings_.revisionSource = RevisionSource::GIT;
        } else if (arg == "-gs") {
            settings_.revisionSource = RevisionSource::SUBVERSION;
        } else if (arg == "-g") {
            settings_.revisionSource = RevisionSource::MERCURIAL;
        } else if (arg == "-h") {
            settings_.homeRelative = true;
        } else if (arg == "-r") {
            settings_.revisionSuffix = true;
        } else if (arg == "-x") {
            settings_.release = true;
        } else {
            console_ << "Unknown option '" << arg << "'\n";
            return exitFailed;
        }
    }
    return 0;
}

int CfgForge::ShowUsage()
{
    console_ << usageText();
    return exitFailed;
}

int CfgForge::TestHost()
{
    console_ << "  Testing host ... ";
    const auto portText = shell_.getEnv("ZK_SSH_PORT");
    const int port = portText ? leadingNumber(*portText) : kDefaultSshPort;
    const Command tcping = Command::program(
        {"tcping", "-s", "-n", "4", "-w", "1", Argument(settings_.host), Argument(std::to_string(port))});
    if (zkExecute(tcping, true) != 0) {
        console_ << "FAILED!\n";
        return exitHostFailed;
    }
    console_ << "OK\n";
    console_ << "  Host type ... " << "L" << "\n";
    settings_.flashDir = "LINUX";
    return 0;
}

void CfgForge::ResetTempDir()
{
    std::string temp = shell_.tempDirectory();
    if (temp.empty())
        return;
    if (temp.size() > 1 && temp.back() == sep_)
        temp.pop_back();
    const std::string path = temp + sep_ + stagingName;
    settings_.stagingDir = path;
    // A staging directory that was not made anew may hold the files of an earlier
    // run, or be filling with another's: the archive step refuses it.
    const std::string lockPath = temp + sep_ + stagingLockName;
    std::string reason;
    if (awaitLock(false, lockPath, path, stagingLock_, reason) != LockResult::TAKEN) {
        stagingRefused_ = "cannot lock [" + lockPath + "]: " + reason;
        return;
    }
    if (DirectoryExists(path))
        zkExecute(Command::file(Command::REMOVE_TREE, {path}), true);
    stagingFresh_ = zkExecute(Command::file(Command::MAKE_DIR, {path}), true, reason) == 0;
    if (!stagingFresh_)
        stagingRefused_ = reason;
}

int CfgForge::LockDirectories()
{
    const Settings& s = settings_;
    std::vector<std::string> dirs = {s.outputDir};
    // A release's name comes from the source directory's rev.txt, which it packs.
    if (s.revisionSource == RevisionSource::MERCURIAL || s.revisionSource == RevisionSource::SUBVERSION || s.release)
        dirs.push_back(s.sourceDir);
    if (s.archive && !s.archiveDir.empty())
        dirs.push_back(s.archiveDir);
    if (s.release) {
        if (const std::string tree = AbsolutePath(".."); !tree.empty()) {
            dirs.push_back(tree);  // its RELEASES
            for (const char* packed : {"BUILD", "FLASH0", "LINUX"})
                if (const std::string dir = AbsolutePath(tree + sep_ + packed); !dir.empty())
                    dirs.push_back(dir);
        }
    }
    // All at once, each directory once however many paths name it (a lock taken
    // twice would wait for itself), and in the order of what they are: a run that
    // took one at its step, holding its output directory's, could wait for one that
    // waits for it.
    std::vector<std::pair<std::string, std::string>> byIdentity;
    for (const std::string& dir : dirs)
        byIdentity.emplace_back(shell_.directoryIdentity(dir), dir);
    std::sort(byIdentity.begin(), byIdentity.end());
    byIdentity.erase(std::unique(byIdentity.begin(), byIdentity.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }),
                     byIdentity.end());
    for (const auto& [identity, dir] : byIdentity) {
        std::string reason;
        std::unique_ptr<ForgeLock> lock;
        if (awaitLock(true, dir, dir, lock, reason) != LockResult::TAKEN) {
            console_ << "Cannot lock directory [" << dir << "]" << told(reason) << "\n";
            return exitFailed;
        }
        directoryLocks_.push_back(std::move(lock));
    }
    return 0;
}

LockResult CfgForge::awaitLock(bool directory, const std::string& path, const std::string& place,
                               std::unique_ptr<ForgeLock>& lock, std::string& reason)
{
    const auto take = [&](bool wait) {
        return directory ? shell_.lockDirectory(path, wait, lock, reason) : shell_.lockFile(path, wait, lock, reason);
    };
    LockResult result = take(false);
    if (result == LockResult::BUSY) {
        console_ << "  Waiting for another build into [" << place << "] ... \n";
        console_.flush();
        result = take(true);
    }
    return result;
}

int CfgForge::BuildConfiguration()
{
    if (settings_.revisionSource != RevisionSource::NONE)
        if (int rc = GenerateRevisionFile(); rc != 0)
            return rc;
    if (int rc = CreateIniFile(); rc != 0)
        return rc;
    if (settings_.archive)
        return CreateConfigArchive();
    return 0;
}

int CfgForge::GenerateRevisionFile()
{
    const bool subversion = settings_.revisionSource == RevisionSource::SUBVERSION;
    std::string tool;
    Command command;
    switch (settings_.revisionSource) {
    case RevisionSource::MERCURIAL:
        tool = "hg";
        command = Command::program({"hg", "log", "-r", ".", "--template", "{latesttag}.{latesttagdistance}.{rev}"},
                                   settings_.sourceDir);
        break;
    case RevisionSource::SUBVERSION:
        tool = "svnversion";
        command = Command::program({"svnversion", "-n"}, settings_.sourceDir);
        break;
    case RevisionSource::GIT:  // rev.txt is taken as it stands
    case RevisionSource::NONE:
        return 0;
    }

    // The tool writes beside rev.txt, which keeps its revision until a new one is
    // whole.
    const std::string output = inSource(newRevisionFile);
    std::string reason;
    const int rc = zkExecute(command.sendOutputTo(newRevisionFile, false, false), false, reason);
    std::string line;
    const bool read = readFirstLine(output, line);
    std::error_code ec;
    const auto fail = [&](const std::string& why) {
        std::filesystem::remove(output, ec);
        console_ << "Cannot generate revision file [" << inSource(revisionFile) << "]: " << why << "\n";
        return exitFailed;
    };
    // A tool that never ran (its output file could not be made) is told by why.
    if (rc != 0)
        return fail(reason.empty() ? tool + " ended with " + std::to_string(rc) : reason);
    // svnversion says why it has no revision (such as "Unversioned directory") where
    // the revision would stand, and ends with 0; a revision begins with its number.
    if (!read || line.empty() || (subversion && !std::isdigit(static_cast<unsigned char>(line[0]))))
        return fail("no revision from " + tool + (line.empty() ? "" : " [" + line + "]"));
    if (subversion && !writeWholeFile(output, settings_.versionName + "-" + line, reason))
        return fail("cannot write [" + output + "]: " + reason);
    if (!shell_.replaceFile(output, inSource(revisionFile), reason))
        return fail("cannot rename [" + output + "] to it: " + reason);
    return 0;
}

int CfgForge::CreateIniFile()
{
    console_ << "  Creating ini file ... \n";
    if (int rc = readRevision(settings_.revision); rc != 0)
        return rc;
    console_ << "  Rev=" << settings_.revision << "\n";
    if (settings_.revision.empty()) {
        console_ << "No revision in file [" << inSource(revisionFile) << "]\n";
        return exitFailed;
    }

    // app.ini is made whole under a temporary name and only then takes the place
    // of the earlier one, which a failed build leaves as it was. It stays locked
    // until then, so that no clean-up takes it for one that a killed run left.
    settings_.appIniPath = settings_.outputDir + sep_ + appIniFile;
    textfile::Temporary held;
    std::string reason;
    std::error_code ec;
    if (!held.make(settings_.outputDir, appIniFile, reason) ||
        !writeWholeFile(held.path(),
                        std::string("[CONFIG]") + kIniLineEnd + "REVISION=" + settings_.revision + kIniLineEnd,
                        reason)) {
        if (!held.path().empty())
            std::filesystem::remove(held.path(), ec);
        console_ << "Cannot write file [" << settings_.appIniPath << "]: " << reason << "\n";
        return exitFailed;
    }
    const std::string& temporary = held.path();
    const Command inifile =
        Command::program({"inifile", Argument("-p=", settings_.includeDir, true)}, settings_.sourceDir)
            .sendOutputTo(temporary, true, true);
    if (zkExecute(inifile, false, reason) != 0) {
        // What inifile wrote is not the whole configuration: no gateway may get it.
        std::filesystem::remove(temporary, ec);
        console_ << "Cannot create ini file [" << settings_.appIniPath << "]" << told(reason) << "\n";
        return exitFailed;
    }
    if (!shell_.replaceFile(temporary, settings_.appIniPath, reason)) {
        console_ << "Cannot write file [" << settings_.appIniPath << "]: " << reason << "\n";
        return exitFailed;
    }
    return 0;
}

std::string CfgForge::ArchiveBaseName() const
{
    const Settings& s = settings_;
    if (!s.revisionSuffix)
        return s.archiveName;
    return fitsFileName(s.revision) ? s.archiveName + "-" + s.revision : "";
}

int CfgForge::CreateConfigArchive()
{
    const Settings& s = settings_;
    const std::string base = ArchiveBaseName();
    if (base.empty() && s.revisionSuffix) {
        console_ << "Revision [" << s.revision << "] cannot be part of a file name\n";
        return exitFailed;
    }
    if (s.stagingDir.empty()) {
        console_ << "Cannot create archive file [" << base << "] without a temporary directory\n";
        return exitFailed;
    }
    if (!stagingFresh_) {
        console_ << "Cannot create archive file [" << base << "] without a new staging directory [" << s.stagingDir
                 << "]" << told(stagingRefused_) << "\n";
        return exitFailed;
    }
    // The temporary directory may be shared (/tmp): a FLASH0 that another user made
    // first, and that could not be removed, or that others can write to, would let
    // them slip files into the configuration a gateway runs.
    if (!shell_.isPrivateDirectory(s.stagingDir)) {
        console_ << "Cannot create archive file [" << base << "] in [" << s.stagingDir
                 << "], which other users can change\n";
        return exitFailed;
    }

    const std::string all = std::string(1, sep_) + "*";
    // A directory without files has nothing to copy; the command interpreter
    // would report that as a failure.
    std::vector<std::string> sources;
    if (HoldsFiles(s.flashDir))
        sources.push_back(s.flashDir + all);
    sources.push_back(s.appIniPath);
    if (!s.additionalDir.empty() && HoldsFiles(s.additionalDir))
        sources.push_back(s.additionalDir + all);
    std::string reason;
    for (const std::string& source : sources) {
        if (zkExecute(Command::file(Command::COPY, {source, s.stagingDir}), true, reason) != 0) {
            console_ << "Cannot copy [" << source << "] to [" << s.stagingDir << "]" << told(reason) << "\n";
            return exitFailed;
        }
    }

    console_ << "  Compressing archive ... \n";
    // 7za adds ".7z" only to a name without an extension of its own: a dotted name
    // such as config-1.2.34 gets it spelt out, so the archive is always base.7z.
    const size_t lastPart = base.find_last_of(std::string(1, sep_) + "/");
    const bool dotted = base.find('.', lastPart == std::string::npos ? 0 : lastPart + 1) != std::string::npos;
    const std::string archive = dotted ? base + ".7z" : base;
    // 7za's "a" adds to an archive that is already there: one left by a run that
    // failed after compressing would carry its old files into this configuration.
    RemoveStaleArchive(s.outputDir, base + ".7z");
    const Command sevenZip = Command::program(
        {"7za", "a", Argument("", archive, true), Argument("", s.stagingDir + all, true), "-xr!.git*"}, s.outputDir);
    if (zkExecute(sevenZip, true, reason) != 0) {
        console_ << "Cannot create archive file [" << base << "] from source files [" << s.stagingDir << all
                 << "]" << told(reason) << "\n";
        return exitFailed;
    }

    console_ << "  Encrypting archive ... \n";
    if (!RenameArchive(base, reason)) {
        console_ << "Cannot encrypt archive file [" << base << "]" << told(reason) << "\n";
        return exitFailed;
    }
    return 0;
}

int CfgForge::MoveArchive()
{
    const Settings& s = settings_;
    const std::string bin = ArchiveBaseName() + ".bin";
    RemoveLeftovers(s.archiveDir, bin);
    std::string reason;
    if (zkExecute(Command::file(Command::MOVE_OVER, {bin, s.archiveDir}, s.outputDir), true, reason) != 0) {
        console_ << "Cannot move archive file [" << bin << "] to [" << s.archiveDir << "]" << told(reason) << "\n";
        return exitFailed;
    }
    return 0;
}

void CfgForge::DiscardArchive() const
{
    const std::string base = ArchiveBaseName();
    if (base.empty())
        return;
    RemoveStaleArchive(settings_.outputDir, base + ".7z");
    RemoveStaleArchive(settings_.outputDir, base + ".bin");
}

bool CfgForge::HoldsFiles(const std::string& dir) const
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            return true;
    return false;
}

bool CfgForge::RenameArchive(const std::string& baseName, std::string& reason)
{
    const std::string& dir = settings_.outputDir;
    RemoveLeftovers(dir, baseName + ".bin");
    if (zkExecute(Command::file(Command::COPY_OVER, {baseName + ".7z", baseName + ".bin"}, dir), true, reason) != 0)
        return false;
    return zkExecute(Command::file(Command::DELETE, {baseName + ".7z"}, dir), true, reason) == 0;
}

int CfgForge::CreateReleaseArchive()
{
    if (!fitsFileName(settings_.revision)) {
        console_ << "Revision [" << settings_.revision << "] cannot be part of a file name\n";
        return exitFailed;
    }
    const std::string releases = "RELEASES";
    const std::string file = settings_.archiveName + "-" + settings_.revision + ".7z";
    const std::string path = releases + sep_ + file;
    const std::string parent = "..";
    const std::string inParent = parent + sep_;
    std::error_code ec;
    const bool hadReleases = std::filesystem::exists(std::filesystem::symlink_status(inParent + releases, ec));
    if (hadReleases)
        RemoveLeftovers(inParent + releases, file);
    // 7za writes a name of its own, which takes the place of the earlier release
    // archive only once whole; its "a" would add to an archive already there, so
    // the name is one that no file has.
    const std::string temporary = releases + sep_ + TemporaryName(inParent + releases, file);
    const auto fail = [&](const std::string& why) {
        std::filesystem::remove(inParent + temporary, ec);
        if (!hadReleases)
            std::filesystem::remove(inParent + releases, ec);  // only when 7za left it empty
        const std::string where = AbsolutePath(parent);
        console_ << "Cannot create release archive [" << where << sep_ << path
                 << "] from directories [BUILD FLASH0 LINUX] of [" << where << "]" << told(why) << "\n";
        return exitFailed;
    };
    // 7za packs what it finds of the three directories and ends with 1 for any it
    // does not: such an archive is not the release. One that is missing is named
    // before 7za runs; what else fails 7za tells.
    std::string missing;
    for (const char* dir : {"BUILD", "FLASH0", "LINUX"})
        if (!DirectoryExists(inParent + dir))
            missing += (missing.empty() ? "" : " ") + std::string(dir);
    if (!missing.empty())
        return fail((missing.find(' ') == std::string::npos ? "missing directory " : "missing directories ") +
                    missing);
    // Made here rather than by 7za, which tells no reason when it cannot.
    if (!hadReleases && !std::filesystem::create_directory(inParent + releases, ec) && ec)
        return fail(ec.message());
    std::string reason;
    if (zkExecute(Command::program({"7za", "a", "-t7z", "-xr!ct.ini", "-xr!.gitignore",
                                    Argument("", temporary, true), "BUILD", "FLASH0", "LINUX"},
                                   parent),
                  true, reason) != 0)
        return fail(reason);
    if (!shell_.replaceFile(inParent + temporary, inParent + path, reason))
        return fail(reason);
    return 0;
}

void CfgForge::RemoveLeftovers(const std::string& dir, const std::string& file) const
{
    textfile::removeLeftTemporaries(dir, file);
}

std::string CfgForge::TemporaryName(const std::string& dir, const std::string& file) const
{
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kTemporaryCharacters - 2);
    for (;;) {
        std::string unique;
        for (size_t i = 0; i < kTemporaryUnique; ++i)
            unique += kTemporaryCharacters[pick(random)];
        std::string name = textfile::temporaryName(dir, file, unique);
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(dir + sep_ + name, ec)))
            return name;
    }
}

void CfgForge::RemoveStaleArchive(const std::string& dir, const std::string& file) const
{
    std::error_code ec;
    const std::filesystem::path name(file);
    const std::filesystem::path path = name.is_absolute() ? name : std::filesystem::path(dir) / name;
    if (std::filesystem::is_regular_file(path, ec))
        std::filesystem::remove(path, ec);
}

bool CfgForge::DirectoryExists(const std::string& path) const
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::string CfgForge::HomeRelativePath(const std::string& path) const
{
    const std::string home = shell_.homeDirectory();
    return home.empty() ? "" : home + sep_ + path;
}

std::string CfgForge::AbsolutePath(const std::string& path) const
{
    std::error_code ec;
    if (!DirectoryExists(path))
        return "";
    const std::filesystem::path absolute = std::filesystem::canonical(path, ec);
    return ec ? "" : absolute.string();
}

int CfgForge::zkExecute(const Command& command, bool quiet)
{
    std::string reason;
    return zkExecute(command, quiet, reason);
}

int CfgForge::zkExecute(const Command& command, bool quiet, std::string& reason)
{
    AppendLog("zkExecute: " + commandText(command, quiet) + "\n");
    // What the command prints follows what the build printed before it.
    console_.flush();
    return shell_.execute(command, quiet, reason);
}

void CfgForge::AppendLog(const std::string& line) const
{
    const auto path = shell_.getEnv("ZK_LOG");
    if (!path || path->empty())
        return;
    std::ofstream log(*path, std::ios::app);
    if (log)
        log << line;
}

int CfgForge::requireDirectory(std::string& path)
{
    const std::string absolute = AbsolutePath(path);
    if (absolute.empty()) {
        console_ << "Directory [" << path << "] does not exist! \n";
        return exitFailed;
    }
    if (absolute.size() > maxDirectory) {
        console_ << "Directory [" << absolute << "] path too long! \n";
        return exitFailed;
    }
    path = absolute;
    return 0;
}

int CfgForge::readRevision(std::string& line)
{
    std::string reason;
    if (!readFirstLine(inSource(revisionFile), line, &reason)) {
        console_ << "Cannot open file [" << inSource(revisionFile) << "]: " << reason << "\n";
        return exitFailed;
    }
    return 0;
}

std::string CfgForge::told(const std::string& reason)
{
    return reason.empty() ? "" : ": " + reason;
}

std::string CfgForge::inSource(const std::string& file) const
{
    return settings_.sourceDir + sep_ + file;
}

bool CfgForge::fitsFileName(const std::string& text) const
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || std::string("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string::npos)
            return false;
    return true;
}

}  // namespace cfgforge
