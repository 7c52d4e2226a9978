#include "IniTool.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "ClassDbase.h"
#include "ClassInifile.h"
#include "ClassModbusMap.h"
#include "ClassSyslog.h"
#include "Conversions.h"
#include "DbLoad.h"
#include "Definitions.h"
#include "IniExpander.h"
#include "MapPrinter.h"
#include "MbMapBuilder.h"

namespace inifile {

namespace {

enum class Mode { Expand, Database, ModbusMap };

struct Options {
    std::string name = defaultName;
    bool named = false;
    std::string includeDir;
    Mode mode = Mode::Expand;
};

constexpr const char* kUsage[] = {
    "Syntax:    inifile [{opts}] [<name>]",
    "Function:  Expand configuration ini file",
    "Arguments: ",
    "    name           Ini file name without .ini [ct]",
    "Options:   ",
    "    -?             Show options",
    "    -p=<path>      Include directory path, searched before the working directory",
    "    -mb            Print the Modbus maps of the configuration as map lines",
    "    -db            Print the tag database of the configuration",
};

// 0: run; else the exit code.
int parseArgs(const std::vector<std::string>& args, Options& options, std::ostream& out, std::ostream& err)
{
    bool modeGiven = false;
    for (const std::string& arg : args) {
        if (arg == "-?") {
            out << "\n";
            for (const char* line : kUsage)
                out << line << "\n";
            out << "\n";
            return 1;
        }
        if (arg.starts_with("-p=") && arg.size() > 3) {
            options.includeDir = arg.substr(3);
        } else if (arg == "-mb" || arg == "-db") {
            const Mode mode = arg == "-mb" ? Mode::ModbusMap : Mode::Database;
            if (modeGiven && mode != options.mode) {
                err << "inifile: -mb and -db cannot be used together\n";
                return 1;
            }
            options.mode = mode;
            modeGiven = true;
        } else if (!arg.empty() && arg[0] == '-') {
            err << "inifile: unknown option '" << arg << "'\n";
            return 1;
        } else if (!options.named) {
            options.name = arg;
            options.named = true;
        }
    }
    return 0;
}

// Why each file that could not be opened was not: the system's reason.
using OpenFailures = std::map<std::string, std::string>;

Inifile::LoadOptions loadOptions(const Options& options, Inifile::LoadObserver* observer, bool computeValues,
                                 const std::shared_ptr<OpenFailures>& failures)
{
    Inifile::LoadOptions load;
    load.open = [dir = options.includeDir, failures](const std::string& name) {
        std::string reason;
        auto in = openIni(dir, name, &reason);
        if (!in)
            (*failures)[name] = reason;
        return in;
    };
    load.observer = observer;
    load.computeValues = computeValues;
    return load;
}

// Reports the files that could not be opened; false when there was one.
class MissingFiles : public Inifile::LoadObserver {
public:
    void section(const std::string&) override {}
    void item(const std::string&, const std::string&, const std::string&, const std::string&, bool) override {}
    void missing(const std::string& name) override { names.push_back(name); }
    std::vector<std::string> names;
};

bool reportMissing(const std::vector<std::string>& names, const OpenFailures& failures, std::ostream& err)
{
    for (const std::string& name : names) {
        err << "inifile: cannot open file " << name << Inifile::iniFileExt;
        if (auto it = failures.find(name); it != failures.end() && !it->second.empty())
            err << ": " << it->second;
        err << "\n";
    }
    return names.empty();
}

int expand(const Options& options, std::ostream& out, std::ostream& err)
{
    std::ostringstream text;
    IniExpander expander(text);
    const auto failures = std::make_shared<OpenFailures>();
    Inifile ini(options.name, "Configuration", loadOptions(options, &expander, false, failures));
    out << text.str();
    bool ok = reportMissing(expander.missingFiles(), *failures, err);
    for (const std::string& key : expander.unwritable()) {
        err << "inifile: entry " << key << " cannot be written as an ini line\n";
        ok = false;
    }
    return ok ? 0 : 1;
}

// Loads the configuration computed, as the gateway does, and creates its tags.
Inifile::Ptr loadDatabase(const Options& options, std::ostream& err)
{
    MissingFiles missing;
    const auto failures = std::make_shared<OpenFailures>();
    Inifile::Ptr ini =
        Inifile::create(options.name, "Configuration", loadOptions(options, &missing, true, failures));
    if (!reportMissing(missing.names, *failures, err))
        return nullptr;
    Dbase::initilaise();
    (void)app::db::load(options.name);  // finds the file created just above
    return ini;
}

int printDatabase(const Options& options, std::ostream& out, std::ostream& err)
{
    if (!loadDatabase(options, err))
        return 1;
    uint32_t cursor = Dbase::zeroIter;
    while (Dbase* tag = Dbase::nextObject(cursor)) {
        tag->print(out);
        out << "\n";
    }
    return 0;
}

int printModbusMaps(const Options& options, std::ostream& out, std::ostream& err)
{
    Inifile::Ptr ini = loadDatabase(options, err);
    if (!ini)
        return 1;
    ModbusMap::initilaise();
    app::mb::State state;
    state.ini = ini;
    const std::string strict = ini->getValue(Inifile::createKey(app::mb::modbusSection, "STRICT"), "");
    const auto mode = !strict.empty() && fromString(strict) == ModbusMap::STRICT ? ModbusMap::STRICT
                                                                                : ModbusMap::NORMAL;
    for (int i = 0;; ++i) {
        const std::string mapName =
            ini->getValue(Inifile::createKey(app::mb::modbusSection, Inifile::createItem(i)), "");
        if (mapName.empty())
            return 0;
        if (int result = app::mb::buildFromIni(state, mapName, mode); result != 0) {
            err << "inifile: cannot build Modbus map " << mapName << " (error " << result << ")\n";
            return 1;
        }
        if (const ModbusMap* map = ModbusMap::findObject(mapName))
            MapPrinter::printModbusMap(out, *map, ModbusMap::PRINT_CSV);
    }
}

}  // namespace

std::string definitionsText()
{
    std::string text;
    std::string section;
    for (const Definition& d : kDefinitions) {
        if (section != d.section) {
            section = d.section;
            text += "[" + section + "]\r\n";
        }
        text += std::string(d.key) + "=" + std::to_string(d.value) + "\r\n";
    }
    return text;
}

std::unique_ptr<std::istream> openIni(const std::string& includeDir, const std::string& name, std::string* reason)
{
    const std::string file = name + Inifile::iniFileExt;
    // Of the places tried, the reason of one where the file is but cannot be read
    // ("Permission denied") says more than that it is not in the other.
    int error = 0;
    const auto attempt = [&error](const std::string& path) {
        errno = 0;
        auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
        if (*in)
            return in;
        if (error == 0 || error == ENOENT)
            error = errno != 0 ? errno : EIO;
        return std::unique_ptr<std::ifstream>();
    };
    if (!includeDir.empty()) {
        const char last = includeDir.back();
        if (auto in = attempt(includeDir + (last == '/' || last == '\\' ? "" : "/") + file))
            return in;
    }
    if (auto in = attempt(file))
        return in;
    if (name == definitionsName)
        return std::make_unique<std::istringstream>(definitionsText());
    if (reason)
        *reason = std::strerror(error);
    return nullptr;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Options options;
    if (int exitCode = parseArgs(args, options, out, err); exitCode != 0)
        return exitCode;

    // The gateway's code logs to the system log; here its messages are the tool's own.
    LogLib::setSink([&err](const char*, int, int, int, const std::string& text) {
        // Without the gateway's "{thread id} " in front.
        const size_t close = text.find("} ");
        const bool tagged = !text.empty() && text[0] == '{' && close != std::string::npos;
        err << "inifile: " << (tagged ? text.substr(close + 2) : text) << "\n";
    });
    int exitCode = 0;
    switch (options.mode) {
    case Mode::Expand:
        exitCode = expand(options, out, err);
        break;
    case Mode::Database:
        exitCode = printDatabase(options, out, err);
        break;
    case Mode::ModbusMap:
        exitCode = printModbusMaps(options, out, err);
        break;
    }
    LogLib::setSink({});
    return exitCode;
}

}  // namespace inifile
