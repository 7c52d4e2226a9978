#include "AppIni.h"

#include <sstream>
#include <string>

#include "ClassInifile.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "DevicePaths.h"
#include "InitLib.h"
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
    const Args& args = ini.thread->args;
    bool named = false;
    for (int i = 1; i < args.argc; ++i) {
        std::string arg = args.getArgv(i);
        if (arg.empty())
            continue;  // two blanks in a row are no file name
        if (arg[0] != '-') {
            if (!named)
                ini.name = arg;
            named = true;
        } else if (arg == "-?") {
            ini.thread->putString(usage(*ini.thread));
            return result::badOption;
        } else if (arg.starts_with("-d=")) {
            ini.description = arg.substr(3);
        } else if (arg.starts_with("-f=")) {
            ini.name = arg.substr(3);
        } else if (arg.starts_with("-l")) {
            ini.load = true;
        } else if (arg.starts_with("-p")) {
            ini.print = true;
        } else if (arg.starts_with("-u")) {
            ini.unload = true;
        } else {
            return result::badOption;
        }
    }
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
    thread->logStarted();
    IniApp ini{thread};
    InitLib::lock();
    int result = parseArgs(ini);
    thread->initDone(result);
    if (result == result::ok)
        result = work(ini);
    return thread->finish(result);
}
