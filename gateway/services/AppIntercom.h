#pragma once
// The intercom app: serves one connection of the intercom tag-access protocol
// (IntercomProtocol.h). An inet daemon starts it detached for every accepted
// connection, with the socket as its standard input/output.

#include <atomic>

#include "ServiceNames.h"

namespace app::intercom {

/// Connections served at once; a further one is closed at once.
inline constexpr int maxInstances = 100;
inline constexpr int defaultIdleLimitMs = 180000;

/// Running instances, changed atomically.
inline std::atomic<int> instances{0};
/// A connection without a complete request for this long is closed. Tests shorten it.
inline std::atomic<int> idleLimitMs{defaultIdleLimitMs};

}  // namespace app::intercom

/// Entry function of the app "intercom" (argument: the app's Thread).
void* intercomApp(void* arg);
