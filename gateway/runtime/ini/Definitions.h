#pragma once
// The configuration's names for the gateway's numbers: tag types and attributes,
// HART revisions and item flags, Modbus sizes, conversions and swaps, serial
// settings and operating modes. Start-up writes them as defs.ini of the device
// directory; configuration files include that file and refer to its names.

#include <iterator>

struct Definition {
    const char* section;
    const char* key;
    int value;
};

inline constexpr Definition kDefinitions[] = {
    {"DB", "INT", 1},         {"DB", "NUM", 2},          {"DB", "STR", 3},        {"DB", "NVR", 2},
    {"DB", "RO", 1},          {"DB", "BACKUP", 4},       {"DB", "ONLINE", 1},     {"DB", "FAILED", 2},
    {"DB", "URANGE", 4},      {"DB", "ORANGE", 8},       {"HART", "REV5", 5},     {"HART", "REV6", 6},
    {"HART", "REV7", 7},      {"HART", "INT", 1},        {"HART", "NUM", 2},      {"HART", "STR", 3},
    {"HART", "LATIN", 16},    {"HART", "WRITE", 32},     {"HART", "CFGUP", 64},   {"HART", "NOCOPY", 128},
    {"HART", "CMDTRIG", 256}, {"HART", "INDEX", 512},    {"HART", "CMDMASK", 16}, {"MODBUS", "SZ16", 2},
    {"MODBUS", "SZ32", 4},    {"MODBUS", "SZ64", 8},     {"MODBUS", "INT16", 0},  {"MODBUS", "INT32", 1},
    {"MODBUS", "FLOAT", 2},   {"MODBUS", "DOUBLE", 3},   {"MODBUS", "STRING", 4}, {"MODBUS", "NORMAL", 0},
    {"MODBUS", "STRICT", 1},  {"MODBUS", "SB", 2},       {"MODBUS", "SW", 4},     {"MODBUS", "SL", 8},
    {"SERIAL", "RS232", 0},   {"SERIAL", "RS422", 1},    {"SERIAL", "RS485", 2},  {"SERIAL", "NOPARITY", 0},
    {"SERIAL", "ODDPARITY", 1}, {"SERIAL", "EVENPARITY", 2}, {"FIMPORTS", "MODEM", 0}, {"FIMPORTS", "MODBUS", 1},
    {"OPERMODES", "GATEWAY", 0}, {"OPERMODES", "BRIDGE-S", 1}, {"OPERMODES", "BRIDGE-C", 2},
    {"OPERMODES", "MULTIPLEXER", 3},
};
static_assert(std::size(kDefinitions) == 48);
