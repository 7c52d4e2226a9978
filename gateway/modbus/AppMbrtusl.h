#pragma once
// The Modbus RTU slave on one of the gateway's serial ports. It selects the line
// interface (RS-232, RS-422, RS-485) through GPIO 68 and 69 and serves its map for
// as long as the program runs.

#include "ModbusNames.h"

namespace app::mbrtusl {

inline constexpr const char* sModbusMapName = "MBMAP1";
inline constexpr const char* masterIni = "master";
/// The port's section is always this one, whichever channel is used.
inline constexpr const char* portSection = "FIMPORT4";
inline constexpr const char* devicePrefix = "/dev/ttyS";

inline constexpr int defaultChannel = 2;
inline constexpr unsigned defaultAddress = 1;
inline constexpr unsigned defaultBaudRate = 9600;
inline constexpr unsigned defaultDataBits = 8;
inline constexpr unsigned defaultStopBits = 1;
inline constexpr unsigned defaultParity = 0;
inline constexpr unsigned defaultMinResponseMs = 50;
/// Shown by the usage text only: neither is an option.
inline constexpr int usageInterface = 2;
inline constexpr int usageRs485DelayMs = 5;

// Interfaces (defs SERIAL) and the port modes of FIMPORT4:MODE (defs FIMPORTS).
inline constexpr int RS232 = 0;
inline constexpr int RS422 = 1;
inline constexpr int RS485 = 2;
inline constexpr int defaultInterface = RS422;
inline constexpr int modeModbus = 1;

/// Interface selection pins.
inline constexpr int gpioSelectA = 68;
inline constexpr int gpioSelectB = 69;

inline constexpr int frameTimeoutMs = 10000;
/// Pause after a failed read: a port that keeps failing (a line gone, a device
/// error) must not keep the slave spinning at its real-time priority.
inline constexpr int readErrorPauseMs = 100;

}  // namespace app::mbrtusl

void* mbrtuslApp(void* arg);
