#include "AppIni.h"

#include <sstream>
#include <string>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassInifile.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "DevicePaths.h"
#include "ResultCodes.h"

namespace {

struct IniApp {
    Thread* thread;
    std::string name = app::ini::defaultName;
    std::string description = app::ini::defaultDesc;
    bool load = false;
    bool print = false;
    bool unload = false;
};

std::string usage(const Thread& thread)
{
    return Thread::usageText(thread.getName(), "{<opts>} {<filename>} {<opts>}", thread.getDescription(),
                             {"    filename     File name"},
                             {"    -?           Show options", "    -d=<str>     Ini file description",
                              "    -l           Load ini file", "    -p           Print ini file(s)",
                              "    -u           Unload ini file(s)"});
}

int parseArgs(IniApp& ini)
{
    bool named = false;
    auto takeName = [&ini, &named](const std::string& arg) {
        if (!named)
            ini.name = arg;
        named = true;
    };
    const AppOptionTable options{{{"-d=", AppOption::PREFIX, takeText(ini.description)},
                                  {"-f=", AppOption::PREFIX, takeText(ini.name)},
                                  {"-l", AppOption::PREFIX, takeFlag(ini.load)},
                                  {"-p", AppOption::PREFIX, takeFlag(ini.print)},
                                  {"-u", AppOption::PREFIX, takeFlag(ini.unload)}},
                                 [&ini] { return usage(*ini.thread); },
                                 takeName,
                                 result::badOption};
    const int result = parseAppOptions(*ini.thread, options);
    if (result != result::ok)
        return result;
    // The name becomes a file of the device directory: it must stay inside it.
    if (ini.load && !DevicePaths::isSafeRelativeName(ini.name)) {
        tdebug(3, "%s: Invalid file name %s", ini.thread->getName().c_str(), ini.name.c_str());
        return result::badOption;
    }
    return result::ok;
}

int work(IniApp& ini)
{
    if (ini.load)
        Inifile::create(ini.name, ini.description);  // a name already loaded stays as it is

    if (ini.unload && !Inifile::unload(ini.name))
        return result::iniNotLoaded;

    if (ini.print) {
        Inifile::Ptr file = Inifile::findInifile(ini.name);
        if (!file)
            return result::iniNotLoaded;
        std::ostringstream out;
        file->print(out);
        ini.thread->putString(out.str());
    }

    if (!ini.load && !ini.unload && !ini.print) {
        std::ostringstream out;
        Inifile::printTable(out);
        ini.thread->putString(out.str());
    }
    return result::ok;
}

}  // namespace

void* iniApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    IniApp ini{thread};
    AppCourse course;
    course.initialise = [&ini] { return parseArgs(ini); };
    course.run = [&ini] { return work(ini); };
    return runAppCourse(thread, course);
}
