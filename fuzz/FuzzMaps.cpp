#include "FuzzMaps.h"

#include "ClassModbusMap.h"
#include "FuzzSupport.h"

namespace fuzz {

namespace {

ModbusMap* build(const char* name, ModbusMap::AddrMode mode)
{
    makeTags();
    auto* map = new ModbusMap(name, "fuzz", 64, 64, 128, 128, mode);
    const auto add = [map](ModbusMap::Rtype type, int address, const char* tag, ModbusMap::Conversion conversion,
                           ModbusMap::SwapOpts swap) {
        (void)map->addEntry(type, address, tag, conversion, swap, true, ModbusMap::SZ16);  // the fuzz maps are fixed: every entry fits
    };
    for (auto type : {ModbusMap::COIL, ModbusMap::STATUS}) {
        add(type, 0, "FZ:INT", ModbusMap::INT16, ModbusMap::NONE);
        add(type, 1, "FZ:INT.1", ModbusMap::INT16, ModbusMap::NONE);
        add(type, 2, "FZ:RO", ModbusMap::INT16, ModbusMap::NONE);
        add(type, 5, "FZ:NUM", ModbusMap::INT16, ModbusMap::NONE);
    }
    for (auto type : {ModbusMap::INPUT, ModbusMap::HOLDING}) {
        add(type, 0, "FZ:INT", ModbusMap::INT16, ModbusMap::NONE);
        add(type, 1, "FZ:INT.1", ModbusMap::INT32, ModbusMap::WORDS);
        add(type, 3, "FZ:NUM", ModbusMap::FLOAT, ModbusMap::BYTES);
        add(type, 5, "FZ:NUM.1", ModbusMap::DOUBLE, ModbusMap::LONGS);
        add(type, 9, "FZ:STR", ModbusMap::STRING, ModbusMap::NONE);
        add(type, 17, "FZ:STR.1", ModbusMap::STRING, ModbusMap::BYTES);
        add(type, 30, "FZ:RO", ModbusMap::INT16, ModbusMap::NONE);
        add(type, 31, "FZ:NUM.2", ModbusMap::INT32,
            static_cast<ModbusMap::SwapOpts>(ModbusMap::BYTES | ModbusMap::WORDS));
        add(type, 33, "FZ:INT.3", ModbusMap::DOUBLE,
            static_cast<ModbusMap::SwapOpts>(ModbusMap::BYTES | ModbusMap::WORDS | ModbusMap::LONGS));
        add(type, 127, "FZ:BAK", ModbusMap::INT16, ModbusMap::NONE);
    }
    return map;
}

}  // namespace

ModbusMap* fuzzMap(int index)
{
    static ModbusMap* normal = build("FUZZNORMAL", ModbusMap::NORMAL);
    static ModbusMap* strict = build("FUZZSTRICT", ModbusMap::STRICT);
    return index == 0 ? normal : strict;
}

}  // namespace fuzz
