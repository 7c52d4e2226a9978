#pragma once
// The text forms of a register map, printed by the map builder app to its output or
// to a file: normal and verbose listings, csv (the map line that the PC tools read
// back), a variable-tag list for a Citect project, and edit (the headers only).
//
// The tag listings live with the tags in the runtime; these need the map's types,
// so they live with the map.

#include <iosfwd>

#include "ClassModbusMap.h"

class MapPrinter {
public:
    /// The four tables in the order COIL, STATUS, INPUT, HOLDING; leaves the
    /// stream's fill character a blank.
    static std::ostream& printModbusMap(std::ostream& os, const ModbusMap& map, ModbusMap::PrintMode mode);
    /// The table's header (modes other than csv and citect), then every entry in
    /// address order.
    static std::ostream& printModbusMapEntris(std::ostream& os, const ModbusMap& map, ModbusMap::Rtype type,
                                              ModbusMap::PrintMode mode);
    /// One entry in the mode's form; edit and other modes print nothing.
    static std::ostream& printModbusMapEntry(std::ostream& os, const ModbusMap::Entry* entry,
                                             ModbusMap::Rtype type, unsigned address, ModbusMap::PrintMode mode);
};
