#include "AppDb.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassArgs.h"
#include "ClassDbase.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "DevicePaths.h"
#include "FileReplace.h"
#include "ResultCodes.h"

namespace {

using namespace app::db;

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

// The preset file is replaced only by a complete, synced new one: a power cut or a
// full disk during a save leaves the old file, never a cut or empty one.
int replaceFile(const std::string& path, const std::string& content)
{
    const int error = FileReplace::replace(path, content, app::db::name);
    if (error == 0)
        return result::ok;
    tdebug(3, "%s: Cannot write %s: %s", app::db::name, path.c_str(), FileReplace::reason(error).c_str());
    return result::saveNotOpened;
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
        // Leftovers of saves cut by a power cut or a kill.
        FileReplace::removeLeftovers(getKV3Dir(), "", app::db::name);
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
