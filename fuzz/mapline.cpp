// Modbus map lines, the CSV lines of a map file (SECTION,ADDRESS,ORDER,TYPE,
// TAGNAME,...): the input is the map file FUZZMAP.csv, which the map builder (the
// app "mb") loads for the ini file that lists it, prints (in one of its five forms,
// by the input's length) and unloads.

#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "AppMb.h"
#include "ClassInifile.h"
#include "ClassThread.h"
#include "FuzzSupport.h"

namespace {

int run(const std::string& commandLine)
{
    Thread::Start start = Thread::start(commandLine, false, fuzz::nullDescriptor(), 0);
    if (!start.created || !start.thread)
        std::abort();
    start.thread->wait(nullptr);
    const int result = start.thread->getResult();
    delete start.thread;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::makeTags();
        // The builder names every map file it opens on the standard output.
        dup2(fuzz::nullDescriptor(), STDOUT_FILENO);
        Thread::addFunctionTableEntry(app::mb::name, mbApp, app::mb::desc, 0, SCHED_OTHER);
        Inifile::LoadOptions options;
        options.open = [](const std::string&) -> std::unique_ptr<std::istream> {
            return std::make_unique<std::istringstream>("[MODBUS]\nFUZZMAP\n");
        };
        return Inifile::create("fuzzmb", "fuzz", options)->isRegistered();
    }();
    if (!ready)
        std::abort();
    if (size > 65536)
        return 0;
    if (!fuzz::writeDeviceFile("FUZZMAP.csv", std::string_view(reinterpret_cast<const char*>(data), size)))
        std::abort();
    run("mb -l fuzzmb");
    // Every app run costs a thread: one print a run, its form chosen by the input.
    run("mb -p=" + std::to_string(size % 5) + " FUZZMAP");
    run("mb -u FUZZMAP");
    return 0;
}
