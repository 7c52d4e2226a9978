#pragma once
// Register maps over the fuzz tags (FuzzSupport.h), built once: every table, every
// conversion and byte order, in a NORMAL and a STRICT map.

class ModbusMap;

namespace fuzz {

/// index 0: the NORMAL map, 1: the STRICT map.
ModbusMap* fuzzMap(int index);

}  // namespace fuzz
