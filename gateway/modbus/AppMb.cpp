#include "AppMb.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassInifile.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "Conversions.h"
#include "DevicePaths.h"
#include "FileReplace.h"
#include "Globals.h"
#include "MapPrinter.h"
#include "ResultCodes.h"

namespace {

struct Options {
    std::string name;
    bool load = false;
    bool print = false;
    int printMode = 0;
    std::string file;
    bool unload = false;
};

std::string usageText()
{
    using namespace app::mb;
    return Thread::usageText(name, " [<opts>] <name>", desc, {"    name       Ini file name"},
                             {"    -?            Show options", "    -d            Debug mode",
                              "    -f=<file>     Print to file (with -p option)", "    -l            Load modbus map",
                              "    -p=<mode>     Print modbus map (0=normal,1=verbose,2=csv,3=citect,4=edit)",
                              "    -u            Unload modbus map"});
}

AppOptionTable optionTable(app::mb::State& state, Options& options)
{
    auto takePrint = [&options](int mode) {
        return [&options, mode](const std::string& value) {
            options.print = true;
            options.printMode = mode < 0 ? fromString(value) : mode;
            return 0;
        };
    };
    return {{{"-d", AppOption::PREFIX, takeFlag(state.debug)},
             {"-l", AppOption::PREFIX, takeFlag(options.load)},
             {"-f=", AppOption::PREFIX, takeText(options.file)},
             {"-p=", AppOption::PREFIX, takePrint(-1)},
             {"-p", AppOption::PREFIX, takePrint(0)},
             {"-u", AppOption::PREFIX, takeFlag(options.unload)}},
            usageText,
            takeFirst(options.name)};
}

int buildFromLines(const std::string& mapName, const std::string& file, std::istream& in)
{
    using namespace app::mb;
    std::vector<MapLine> lines;
    std::string text;
    while (std::getline(in, text)) {
        MapLine line;
        if (parseMapLine(text, line))
            lines.push_back(std::move(line));
    }
    // An empty or cut file is no map: serving zeros from it would hide the fault.
    if (lines.empty()) {
        tdebug(3, "%s: Map file %s holds no map line", app::mb::name, file.c_str());
        return result::mapNotFound;
    }

    long long highest[4] = {0, 0, 0, 0};
    for (const MapLine& line : lines)
        if (line.addressIsNumber && line.address > highest[line.type])
            highest[line.type] = line.address;
    unsigned sizes[4] = {};
    for (int t = 0; t < 4; ++t)
        ModbusMap::fitRegisterMax(highest[t] + lineMapMargin, sizes[t]);

    auto* map = new ModbusMap(mapName, mapDescription, sizes[ModbusMap::COIL], sizes[ModbusMap::STATUS],
                              sizes[ModbusMap::INPUT], sizes[ModbusMap::HOLDING], ModbusMap::NORMAL);
    if (!map->isCreated()) {
        delete map;
        return result::mapNotFound;
    }
    for (const MapLine& line : lines) {
        int registers = 0;
        int address = line.address;
        const int result = map->addEntry(line.type, address, line.tagName,
                                         ModbusMap::getConversionValue(line.typeText, registers),
                                         ModbusMap::getSwapOpts(line.order), true, ModbusMap::SZ16);
        if (result != 0)
            return result;
    }
    return 0;
}

int load(app::mb::State& state, const std::string& name)
{
    using namespace app::mb;
    const std::string iniName = name.empty() ? defaultIni : name;
    if (state.debug)
        state.thread->putString("Debug on, loading file " + iniName + "\n");
    state.ini = Inifile::findInifile(iniName);
    if (!state.ini) {
        state.thread->putString("Error #" + toString(result::mapNotFound) + ", cannot load file " + iniName + "\n\r");
        return result::mapNotFound;
    }
    const Inifile& ini = *state.ini;
    const ModbusMap::AddrMode mode =
        number(ini, modbusSection, "STRICT") == ModbusMap::STRICT ? ModbusMap::STRICT : ModbusMap::NORMAL;

    for (int i = 0;; ++i) {
        const std::string mapName = value(ini, modbusSection, Inifile::createItem(i));
        if (mapName.empty())
            return 0;
        const std::string file = getKV3Dir() + mapName + mapFileExt;
        std::printf("%s%s", file.c_str(), Globals::nl);
        std::fflush(stdout);
        std::ifstream in(file, std::ios::binary);
        int result;
        if (in) {
            if (state.debug)
                state.thread->putString("Build modbus map from file " + file);
            result = buildFromLines(mapName, file, in);
        } else {
            result = app::mb::buildFromIni(state, mapName, mode);
        }
        if (result != 0)
            return result;
    }
}

int print(app::mb::State& state, const std::string& name, const Options& options)
{
    // Attached while printing: an unload in the meantime must not free the map.
    ModbusMap* map = ModbusMap::attach(name);
    if (map == nullptr)
        return result::mapNotFound;
    const auto mode = static_cast<ModbusMap::PrintMode>(options.printMode);
    int result = 0;
    if (options.file.empty()) {
        std::ostringstream os;
        MapPrinter::printModbusMap(os, *map, mode);
        state.thread->putString(Globals::nl + os.str());
    } else {
        const std::string path =
            options.file.find('/') != std::string::npos ? options.file : getKV3Dir() + options.file;
        std::ostringstream out;
        MapPrinter::printModbusMap(out, *map, mode);
        // A map file is replaced whole or not at all: a full disk keeps the earlier one.
        const int error = FileReplace::replace(path, out.str(), app::mb::name);
        if (error != 0) {
            tdebug(3, "%s: Cannot write %s: %s", app::mb::name, path.c_str(), FileReplace::reason(error).c_str());
            result = result::saveNotOpened;
        }
    }
    map->detach();
    return result;
}

int unload(app::mb::State& state, const std::string& name)
{
    ModbusMap::sIndex.lock();
    auto& index = ModbusMap::sIndex.map();
    auto it = index.find(name);
    if (it == index.end()) {
        ModbusMap::sIndex.unlock();
        return result::mapNotFound;
    }
    ModbusMap* map = it->second;
    // A slave keeps its map's pointer until it ends: a map in use stays. attach
    // counts under this lock, so no slave can take the map while it is unlisted.
    const int users = map->getUsers();
    if (users > 0) {
        ModbusMap::sIndex.unlock();
        state.thread->putString("Error #" + toString(result::mapNotFound) + ", modbus map " + name + " is in use by " +
                                toString(users) + (users == 1 ? " slave" : " slaves") + "\n\r");
        return result::mapNotFound;
    }
    if (ModbusMap::sIndex.cursor() == it)
        ModbusMap::sIndex.cursor() = index.end();
    index.erase(it);
    ModbusMap::sIndex.unlock();
    delete map;
    return 0;
}

}  // namespace

void* mbApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    app::mb::State state;
    state.thread = thread;
    Options options;
    const AppOptionTable table = optionTable(state, options);
    AppCourse course;
    course.options = &table;
    course.run = [&] {
        // Every step runs; the app reports the first that failed.
        int result = 0;
        auto step = [&result](int stepResult) {
            if (result == 0)
                result = stepResult;
        };
        if (options.load)
            step(load(state, options.name));
        if (options.print)
            step(print(state, options.name, options));
        if (options.unload)
            step(unload(state, options.name));
        if (!options.load && !options.print && !options.unload) {
            std::ostringstream os;
            ModbusMap::printTableIndex(os);
            thread->putString(os.str());
        }
        return result;
    };
    return runAppCourse(thread, course);
}
