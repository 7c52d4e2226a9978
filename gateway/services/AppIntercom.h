#pragma once
// The intercom app: serves one connection of the intercom tag-access protocol
// (IntercomProtocol.h). An inet daemon starts it detached for every accepted
// connection, with the socket as its standard input/output.

#include <atomic>

#include "ConnectionCap.h"
#include "ServiceNames.h"

namespace app::intercom {

/// Connections served at once; beyond them one gives way by the cap's rule
/// (ConnectionCap.h), or the new one is closed at once.
inline constexpr int maxInstances = 100;
inline constexpr int defaultIdleLimitMs = 180000;
inline constexpr int defaultRequestLimitMs = 10000;

/// The running instances' connections.
inline ConnectionCap connections{maxInstances, ConnectionCap::connectionWords};
/// A connection without a request begun for this long is closed. Tests shorten it.
inline std::atomic<int> idleLimitMs{defaultIdleLimitMs};
/// A connection whose request is not whole this long after its first byte, or
/// whose reply its peer does not take within it, is closed. Tests change it.
inline std::atomic<int> requestLimitMs{defaultRequestLimitMs};

}  // namespace app::intercom

/// Entry function of the app "intercom" (argument: the app's Thread).
void* intercomApp(void* arg);
