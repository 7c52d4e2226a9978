#include "AppDb.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassArgs.h"
#include "ClassDbase.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "DevicePaths.h"
#include "ResultCodes.h"
#include "WriteAll.h"

namespace {

using namespace app::db;

constexpr const char* kTempMark = ".tmp";

struct DbApp {
    Thread* owner;
    std::string name;  // the first argument without "-"; empty: each action's default
    bool load = false;
    bool info = false;
    bool print = false;
    bool nvr = false;
    bool restore = false;
    bool save = false;
    bool unload = false;
    bool verbose = false;
};

std::string usage(const Thread& thread)
{
    return Thread::usageText(thread.getName(), " [<opts>]", thread.getDescription(), {"    name      File/tag name"},
                             {"    -?        Show options", "    -i        Print info", "    -p        Print databases",
                              "    -l        Load from ini file <name> [master]",
                              "    -n        Restore NVR values [No]",
                              "    -r        Restore databases from <name> [dbsave.txt]",
                              "    -s        Save databases to <name> [dbsave.txt]", "    -u        Unload databases",
                              "    -v        Verbose"});
}

// Options count by their first two characters (-s and -save are the same); "-?"
// only as a whole.
int parseArgs(DbApp& db)
{
    const AppOptionTable options{{{"-i", AppOption::PREFIX, takeFlag(db.info)},
                                  {"-p", AppOption::PREFIX, takeFlag(db.print)},
                                  {"-l", AppOption::PREFIX, takeFlag(db.load)},
                                  {"-n", AppOption::PREFIX, takeFlag(db.nvr)},
                                  {"-r", AppOption::PREFIX, takeFlag(db.restore)},
                                  {"-s", AppOption::PREFIX, takeFlag(db.save)},
                                  {"-u", AppOption::PREFIX, takeFlag(db.unload)},
                                  {"-v", AppOption::PREFIX, takeFlag(db.verbose)}},
                                 [&db] { return usage(*db.owner); },
                                 takeFirst(db.name)};
    const int result = parseAppOptions(*db.owner, options);
    if (result != result::ok)
        return result;
    // The name becomes a file of the device directory: it must stay inside it.
    if ((db.save || db.restore) && !db.name.empty() && !DevicePaths::isSafeRelativeName(db.name)) {
        tdebug(3, "%s: Invalid file name %s", db.owner->getName().c_str(), db.name.c_str());
        return result::badOption;
    }
    return result::ok;
}

// A save writes "<file>.tmp<pid>_<n>" and renames it over the file. A save cut
// short by a power cut or a kill leaves that temporary file behind: the next save of
// the file, and the database load at start-up, remove such leftovers, or repeated
// cuts would fill the flash. Saves run one at a time, so a leftover is never the
// file of a save still running.
std::mutex saveMutex;

bool isDecimal(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// entry is a temporary file of a save of base (of any save when base is empty).
bool isSaveLeftover(std::string_view entry, std::string_view base)
{
    size_t mark = entry.rfind(kTempMark);
    if (mark == std::string_view::npos || mark == 0 || (!base.empty() && entry.substr(0, mark) != base))
        return false;
    std::string_view serial = entry.substr(mark + std::strlen(kTempMark));
    size_t underscore = serial.find('_');
    return underscore != std::string_view::npos && isDecimal(serial.substr(0, underscore)) &&
           isDecimal(serial.substr(underscore + 1));
}

void removeSaveLeftovers(const std::string& dir, const std::string& base)
{
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr)
        return;
    // readdir64: a 32-bit program's readdir fails on a file system whose entries
    // carry 64-bit numbers. unlink removes no folder of that name.
    while (const dirent64* entry = ::readdir64(d)) {
        if (!isSaveLeftover(entry->d_name, base))
            continue;
        const std::string path = dir + entry->d_name;
        if (::unlink(path.c_str()) == 0)
            tdebug(5, "%s: Removed unfinished save %s", app::db::name, path.c_str());
    }
    ::closedir(d);
}

int cannotWrite(const std::string& path, int error)
{
    tdebug(3, "%s: Cannot write %s: %s", app::db::name, path.c_str(),
           std::error_code(error, std::generic_category()).message().c_str());
    return result::saveNotOpened;
}

// The preset file is replaced only by a complete, synced new one: a power cut or a
// full disk during a save leaves the old file, never a cut or empty one.
int replaceFile(const std::string& path, const std::string& content)
{
    static std::atomic<unsigned> serial{0};
    const size_t slash = path.rfind('/') + 1;  // 0 without a folder
    const std::string dir = path.substr(0, slash);
    std::lock_guard lock(saveMutex);
    removeSaveLeftovers(dir, path.substr(slash));

    const std::string temp = path + kTempMark + std::to_string(getpid()) + "_" + std::to_string(serial++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return cannotWrite(path, errno);
    bool ok = writeAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return cannotWrite(path, error);
    }
    // The rename itself must reach the disk too.
    int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return result::ok;
}

// The whole file, or false when it cannot be opened or read.
bool readFile(const std::string& path, std::string& content)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

// A number tag's value that the text conversion does not read: the preset record of
// a NaN or an infinity, as printf writes them.
bool nonFinite(const std::string& text, double& value)
{
    static const struct {
        const char* text;
        double value;
    } kinds[] = {{"nan", std::numeric_limits<double>::quiet_NaN()},
                 {"-nan", -std::numeric_limits<double>::quiet_NaN()},
                 {"inf", std::numeric_limits<double>::infinity()},
                 {"-inf", -std::numeric_limits<double>::infinity()}};
    for (const auto& kind : kinds) {
        if (text == kind.text) {
            value = kind.value;
            return true;
        }
    }
    return false;
}

void restoreRecord(const std::string& word, bool nvr)
{
    Args fields(word, ',');
    if (fields.argc < 3)
        return;
    Dbase* tag = Dbase::findObject(fields.getArgv(1));
    if (tag == nullptr)
        return;
    if (tag->getAttr() == Dbase::NVR && !nvr)
        return;
    for (int i = 2; i < fields.argc && i - 2 < tag->getElements(); ++i) {
        const std::string field = fields.getArgv(i);
        double special = 0.0;
        if (tag->getType() == Dbase::NUM && nonFinite(field, special))
            tag->writeValue(special, i - 2, false, false);
        else
            tag->writeValue(field, i - 2, false, false);
    }
}

int work(const DbApp& db)
{
    int result = result::ok;
    if (db.load) {
        {
            std::lock_guard lock(saveMutex);
            removeSaveLeftovers(getKV3Dir(), "");
        }
        result = load(db.name);
    }
    if (db.save) {
        std::vector<std::string> notWhole;
        result = save(db.name, notWhole);
        for (const std::string& tag : notWhole)
            db.owner->putString(notWholeMessage(tag) + "\r\n");
    }
    if (db.restore)
        result = restore(db.name, db.nvr);
    if (db.info) {
        db.owner->putString("Number of databases objects: " + std::to_string(Dbase::getObjectCount()) + "\r\n");
        result = result::ok;
    }
    if (db.print) {
        if (db.owner->getStdIo() >= 0)
            Dbase::printObjects(db.owner->getStdIo());
        result = result::ok;
    }
    if (db.unload) {
        Dbase::deleteObjects();
        result = result::ok;
    }
    return result;
}

}  // namespace

std::string app::db::notWholeMessage(const std::string& tag)
{
    return "Tag " + tag + " not saved whole: a preset record cannot hold white space, \",\", \";\" or '\"' in a text";
}

int app::db::save(const std::string& fileName, std::vector<std::string>& notWhole)
{
    notWhole.clear();
    const std::string file = fileName.empty() ? defaultFile : fileName;
    if (!DevicePaths::isSafeRelativeName(file))
        return result::saveNotOpened;
    std::ostringstream records;
    std::vector<std::string> cut = Dbase::saveObjects(records);
    const int result = replaceFile(getKV3Dir() + file, records.str());
    if (result != result::ok)
        return result;
    for (const std::string& tag : cut)
        tdebug(4, "%s: %s", app::db::name, notWholeMessage(tag).c_str());
    notWhole = std::move(cut);
    return result;
}

int app::db::restore(const std::string& fileName, bool nvr)
{
    const std::string file = fileName.empty() ? defaultFile : fileName;
    if (!DevicePaths::isSafeRelativeName(file))
        return result::stopped;
    // Read it all first: a file that fails half-way changes nothing.
    std::string content;
    if (!readFile(getKV3Dir() + file, content))
        return result::stopped;
    // Records are words: white space separates them, wherever it stands.
    std::istringstream words(content);
    std::string word;
    while (words >> word)
        restoreRecord(word, nvr);
    return result::ok;
}

void* dbApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    DbApp db{thread, ""};
    AppCourse course;
    course.initialise = [&db] { return parseArgs(db); };
    // This app reports the end of its initialisation also after "-?" or a bad option.
    course.reported = [](int) { return true; };
    course.run = [&db] { return work(db); };
    return runAppCourse(thread, course);
}
