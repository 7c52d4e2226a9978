#include "AppSetvers.h"

#include <fstream>
#include <string>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassDbase.h"
#include "ClassInifile.h"
#include "ClassThread.h"
#include "ClassVersion.h"
#include "DevicePaths.h"
#include "ResultCodes.h"

namespace {

using namespace app::setvers;

struct Setvers {
    Thread* thread;
    bool check = false;
    Inifile::Ptr master{};
    Dbase* title = nullptr;
    Dbase* product = nullptr;
    Dbase* version = nullptr;
    Dbase* firmware = nullptr;
    Dbase* serialno = nullptr;
    std::string titleText = defaultTitle;
};

std::string usage(const Thread& thread)
{
    return Thread::usageText(thread.getName(), " [<opts>]", thread.getDescription(), {},
                             {"    -?               Show options", "    -c               Check product code",
                              "    -t=<title>       Product title"});
}

std::string sysTag(const char* item)
{
    return std::string(dbSys) + ":" + item;
}

int findObjects(Setvers& s)
{
    s.master = Inifile::findInifile("master");
    if (!s.master)
        return result::iniNotLoaded;
    Dbase** tags[] = {&s.title, &s.product, &s.version, &s.firmware, &s.serialno};
    const char* items[] = {dbTitle, dbProduct, dbVersion, dbFirmware, dbSerialno};
    for (size_t i = 0; i < std::size(tags); ++i) {
        *tags[i] = Dbase::findObject(sysTag(items[i]));
        if (*tags[i] == nullptr)
            return result::objectMissing;
    }
    return result::ok;
}

// The database load fills a string tag's initial value with NULs up to its size:
// a tag that was never given a text holds nothing but them.
bool isEmptyText(const std::string& text)
{
    return text.find_first_not_of('\0') == std::string::npos;
}

void writeText(Dbase* tag, const std::string& text)
{
    tag->writeValue(text, 0, false, false);
}

int work(Setvers& s)
{
    std::string product;
    s.product->readValue(product, 0, false);
    if (isEmptyText(product)) {
        product = productCode;
        writeText(s.product, product);
    }

    if (s.check) {
        std::string cleaned = product;
        Inifile::clean(cleaned);
        if (cleaned != productCode) {
            s.thread->putString("Configuration [" + cleaned + "] does not match target [" + productCode +
                                "]!\r\n");
            return result::wrongProduct;
        }
    }

    writeText(s.title, s.titleText);
    writeText(s.version, Version::getProduct());
    writeText(s.firmware, Version::getVersion());
    writeText(s.serialno, serialNumber());
    return result::ok;
}

}  // namespace

std::string app::setvers::removeChar(const std::string& text, char ch)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ch)
            out += c;
    return out;
}

std::string app::setvers::serialNumber()
{
    std::ifstream in(DevicePaths::resolve(macAddressFile));
    std::string line;
    if (!in || !std::getline(in, line))
        return "UNDEFINED";
    for (char ch : {':', '\n', '\r'})
        line = removeChar(line, ch);
    return "M" + line;
}

void* setversApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    Setvers s{thread};
    const AppOptionTable options{{{"-c", AppOption::EXACT, takeFlag(s.check)},
                                  {"-t=", AppOption::PREFIX, takeText(s.titleText)}},
                                 [thread] { return usage(*thread); }};
    AppCourse course;
    course.options = &options;
    course.initialise = [&s] { return findObjects(s); };
    course.run = [&s] { return work(s); };
    return runAppCourse(thread, course);
}
