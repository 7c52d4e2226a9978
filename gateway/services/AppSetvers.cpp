#include "AppSetvers.h"

#include <fstream>
#include <string>

#include "ClassDbase.h"
#include "ClassInifile.h"
#include "ClassThread.h"
#include "ClassVersion.h"
#include "DevicePaths.h"
#include "InitLib.h"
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

int parseArgs(Setvers& s)
{
    const Args& args = s.thread->args;
    for (int i = 1; i < args.argc; ++i) {
        const std::string arg = args.getArgv(i);
        if (arg.empty() || arg[0] != '-')
            continue;
        if (arg == "-?") {
            s.thread->putString(usage(*s.thread));
            return result::stopped;
        }
        if (arg == "-c")
            s.check = true;
        else if (arg.starts_with("-t="))
            s.titleText = arg.substr(3);
        else
            return result::badOption;
    }
    return result::ok;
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
    thread->logStarted();
    Setvers s{thread};
    InitLib::lock();
    int result = parseArgs(s);
    if (result == result::ok)
        result = findObjects(s);
    thread->initDone(result);
    if (result == result::ok)
        result = work(s);
    return thread->finish(result);
}
