#include "MbMapBuilder.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "ClassInifile.h"
#include "ClassThread.h"
#include "Conversions.h"
#include "ResultCodes.h"

namespace {

constexpr int kSectionField = 0;
constexpr int kAddressField = 1;
constexpr int kOrderField = 2;
constexpr int kTypeField = 3;
constexpr int kTagField = 4;
constexpr size_t kMinFields = 6;

bool readsAsNumber(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

}  // namespace

namespace app::mb {

std::string value(const Inifile& ini, const std::string& section, const std::string& key)
{
    return ini.getValue(Inifile::createKey(section, key), "");
}

int number(const Inifile& ini, const std::string& section, const std::string& key, int fallback)
{
    const std::string text = value(ini, section, key);
    return text.empty() ? fallback : fromString(text);
}

std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        if (comma == std::string::npos) {
            if (start < line.size() || fields.empty())
                fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    return fields;
}

bool parseMapLine(const std::string& line, MapLine& out)
{
    const std::vector<std::string> fields = splitFields(line);
    if (fields.size() < kMinFields)
        return false;
    static const char* const sections[] = {"COIL", "STATUS", "INPUT", "HOLDING"};
    int type = -1;
    for (int t = 0; t < 4; ++t)
        if (fields[kSectionField] == sections[t])
            type = t;
    if (type < 0)
        return false;
    out.type = static_cast<ModbusMap::Rtype>(type);
    out.addressIsNumber = readsAsNumber(fields[kAddressField]);
    out.address = fromString(fields[kAddressField]);
    out.order = fields[kOrderField];
    out.typeText = fields[kTypeField];
    out.tagName = fields[kTagField];
    return true;
}

int buildFromIni(State& state, const std::string& mapName, ModbusMap::AddrMode mode)
{
    struct TypeKey {
        const char* key;
        ModbusMap::Rtype type;
    };
    // Filled in this order.
    const TypeKey keys[] = {{"CREGS", ModbusMap::COIL},
                            {"SREGS", ModbusMap::STATUS},
                            {"HREGS", ModbusMap::HOLDING},
                            {"IREGS", ModbusMap::INPUT}};
    unsigned sizes[4] = {};
    for (const TypeKey& k : keys)
        if (int result = getRegMax(state, mapName, k.key, sizes[k.type]); result != 0)
            return result;

    auto* map = new ModbusMap(mapName, mapDescription, sizes[ModbusMap::COIL], sizes[ModbusMap::STATUS],
                              sizes[ModbusMap::INPUT], sizes[ModbusMap::HOLDING], mode);
    if (!map->isCreated()) {
        delete map;
        return result::mapNotFound;
    }
    for (const TypeKey& k : keys)
        if (int result = populate(state, *map, k.type, mapName, k.key); result != 0)
            return result;
    return 0;
}

int getRegMax(State& state, const std::string& mapName, const std::string& typeKey, unsigned& size)
{
    size = 0;
    const std::string section = value(*state.ini, mapName, typeKey);
    if (section.empty())
        return 0;
    const std::string text = value(*state.ini, section, "MAX");
    // A size from the configuration is capped at the Modbus address space; a
    // negative one is refused, never taken as a huge table.
    if (!ModbusMap::fitRegisterMax(text.empty() ? 0 : fromString(text), size)) {
        if (state.thread)
            state.thread->putString("Error #" + toString(result::mapNotFound) + ", bad table size " +
                                    Inifile::createKey(section, "MAX") + "=" + text + " of map " + mapName + "\n\r");
        return result::mapNotFound;
    }
    return 0;
}

int populate(State& state, ModbusMap& map, ModbusMap::Rtype type, const std::string& mapName,
             const std::string& typeKey)
{
    const Inifile& ini = *state.ini;
    const std::string section = value(ini, mapName, typeKey);
    if (section.empty())
        return 0;
    std::vector<std::string> blocks;
    for (int i = 0;; ++i) {
        std::string block = value(ini, section, "BLK" + toString(i));
        if (block.empty())
            break;
        blocks.push_back(std::move(block));
    }
    for (int i = 0;; ++i) {
        std::string block = value(ini, section, Inifile::createItem(i));
        if (block.empty())
            break;
        blocks.push_back(std::move(block));
    }
    int address = 0;
    for (const std::string& block : blocks)
        if (int result = processBlock(state, map, type, address, block); result != 0)
            return result;
    return 0;
}

int processBlock(State& state, ModbusMap& map, ModbusMap::Rtype type, int& address, const std::string& block)
{
    const Inifile& ini = *state.ini;
    const auto conversion = static_cast<ModbusMap::Conversion>(number(ini, block, "TYPE"));
    const auto swap = static_cast<ModbusMap::SwapOpts>(number(ini, block, "SWAP"));
    const int size = number(ini, block, "SIZE");
    const std::string addr = value(ini, block, "ADDR");
    if (!addr.empty()) {
        address = fromString(addr);
        if (address == -1)
            address = 0;
    }
    const int start = address;

    const std::string list = value(ini, block, "MAP");
    const std::string prefix = value(ini, block, "DB");
    if (!list.empty()) {
        for (int i = 0;; ++i) {
            const std::string item = value(ini, list, Inifile::createItem(i));
            if (item.empty())
                break;
            const std::string tag = prefix.empty() ? item : prefix + ":" + item;
            if (int result = map.addEntry(type, address, tag, conversion, swap, false, ModbusMap::SZ16); result != 0)
                return result;
        }
    }
    // The block reserves SIZE registers from its start. Wide enough for any two ints.
    const long long end = static_cast<long long>(start) + size;
    if (size != 0 && address < end)
        address = static_cast<int>(std::min<long long>(end, INT_MAX));
    return 0;
}

}  // namespace app::mb
