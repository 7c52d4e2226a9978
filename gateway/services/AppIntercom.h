#pragma once
// The intercom app: serves one connection of the intercom tag-access protocol
// (IntercomProtocol.h). An inet daemon starts it detached for every accepted
// connection, with the socket as its standard input/output.

#include <atomic>

#include "ConnectionCap.h"
#include "ServiceNames.h"

namespace app::intercom {

/// Connections served at once; beyond them the longest idle gives way, or the new
/// one is closed at once when every one is busy.
inline constexpr int maxInstances = 100;
inline constexpr int defaultIdleLimitMs = 180000;

/// The running instances' connections.
inline ConnectionCap connections{maxInstances, ConnectionCap::connectionWords};
/// A connection without a complete request for this long is closed. Tests shorten it.
inline std::atomic<int> idleLimitMs{defaultIdleLimitMs};

}  // namespace app::intercom

/// Entry function of the app "intercom" (argument: the app's Thread).
void* intercomApp(void* arg);
