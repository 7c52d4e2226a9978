#pragma once
// The Modbus map builder: builds the register maps that the Modbus slaves serve
// from the register blocks of an ini file, and reads the Modbus map lines that the
// mb app builds maps from.
//
// The Modbus map line: one mapped object as comma-separated text,
//   SECTION,ADDRESS,ORDER,TYPE,TAGNAME,DESCRIPTION,REG_COUNT
// (the map editor appends LOCK and STATUS). The builder reads fields 0 to 4; the
// csv print writes all seven.

#include <memory>
#include <string>
#include <vector>

#include "ClassModbusMap.h"

class Inifile;
class Thread;

namespace app::mb {

inline constexpr const char* defaultIni = "master";
inline constexpr const char* mapDescription = "Modbus Map";
inline constexpr const char* mapFileExt = ".csv";
inline constexpr const char* modbusSection = "MODBUS";
/// Table room above the highest address of a map built from map lines.
inline constexpr int lineMapMargin = 64;

/// What one run of the app works with.
struct State {
    Thread* thread = nullptr;  ///< receives the builder's messages; none without it
    std::shared_ptr<Inifile> ini;  ///< found by the load
    bool debug = false;
};

/// One map line as the builder reads it.
struct MapLine {
    ModbusMap::Rtype type = ModbusMap::COIL;
    int address = 0;
    bool addressIsNumber = false;  ///< the ADDRESS field begins with a decimal number
    std::string order;
    std::string typeText;
    std::string tagName;
};

/// A value of the ini configuration; "" when absent.
std::string value(const Inifile& ini, const std::string& section, const std::string& key);
/// A number of the ini configuration; absent or empty gives fallback.
int number(const Inifile& ini, const std::string& section, const std::string& key, int fallback = 0);

/// The comma fields of a line: empty fields count, an empty field after a final
/// comma does not.
std::vector<std::string> splitFields(const std::string& line);
/// False for a line the builder skips: fewer than 6 fields, or an unknown SECTION.
bool parseMapLine(const std::string& line, MapLine& out);

/// Builds the map mapName from the register blocks of state.ini and lists it;
/// 0, or the first failing step's result (the map keeps what was added).
[[nodiscard]] int buildFromIni(State& state, const std::string& mapName, ModbusMap::AddrMode mode);
/// The table size of one register type of an ini-block map: MAX of the section that
/// <map>:<typeKey> names (0 without one), fitted to the Modbus address space. 0, or
/// 47 for a negative size (with a message on the app's output).
[[nodiscard]] int getRegMax(State& state, const std::string& mapName, const std::string& typeKey, unsigned& size);
/// Adds every block of one register type; 0 or addEntry's result.
[[nodiscard]] int populate(State& state, ModbusMap& map, ModbusMap::Rtype type, const std::string& mapName,
             const std::string& typeKey);
/// Adds one block at the running address; 0 or addEntry's result.
[[nodiscard]] int processBlock(State& state, ModbusMap& map, ModbusMap::Rtype type, int& address, const std::string& block);

}  // namespace app::mb
