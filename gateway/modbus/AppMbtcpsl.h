#pragma once
// The Modbus TCP slave: serves one TCP connection that the inet daemon accepted,
// as Modbus TCP or (option "-e=") as RTU frames inside TCP, and ends with it. One
// instance runs per connection: it logs only for the connection cap, and a map that
// is not loaded once per start of its inet daemon.

#include <atomic>

#include "ClassMbTcp.h"
#include "ConnectionCap.h"
#include "ModbusNames.h"

namespace app::mbtcpsl {

inline constexpr const char* masterIni = "master";
/// Connections served at once; beyond them one gives way by the cap's rule
/// (ConnectionCap.h), or the new one is closed at once.
inline constexpr int maxInstances = 100;
inline constexpr int defaultRtuAddress = 1;
inline constexpr int defaultMinResponseMs = 10;
inline constexpr int defaultIdleLimitMs = 180000;

/// The running instances' connections.
inline ConnectionCap connections{maxInstances, ConnectionCap::connectionWords};
/// A connection without a frame begun for this long is closed. Tests shorten it.
inline std::atomic<int> idleLimitMs{defaultIdleLimitMs};
/// A connection whose frame is not whole this long after its header is closed.
/// Tests change it.
inline std::atomic<int> requestLimitMs{MbTcp::defaultRequestLimitMs};

}  // namespace app::mbtcpsl

void* mbtcpslApp(void* arg);
