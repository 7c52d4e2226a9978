#pragma once
// The inet daemon: gives one network service its socket. In TCP mode every
// accepted connection starts the configured app detached, with the connected socket
// as its standard input/output; in UDP mode the app runs on the bound socket and is
// started again whenever it ends.

#include <atomic>
#include <cstdint>
#include <string>

#include "ConnectionCap.h"
#include "ServiceNames.h"

namespace app::inetd {

/// Section of the ini file "master" that holds the ports of the services.
inline constexpr const char* iniSection = "INETD";
inline constexpr const char* masterIni = "master";
/// Connections the kernel holds while the daemon accepts no more (its service at its
/// thread bound): room enough that a lone peer's connection waits its turn there,
/// rather than being dropped while a flood's connections fill a short queue.
inline constexpr int listenBacklog = 128;
/// The connection threads of one service (one app name, on all its ports) that may
/// live at once: its places (the largest cap a service has) and a margin for those
/// that gave way or were refused and are ending. At the bound the daemon accepts no
/// more until one has ended; the listen backlog holds the new connections meanwhile,
/// and once they are accepted the service's cap decides who is served.
inline constexpr int servicePlaces = ConnectionCap::maxLimit;
inline constexpr int endingMargin = 20;
inline constexpr int maxServiceThreads = servicePlaces + endingMargin;
/// Pause after an accept that failed for a passing reason (a peer that reset
/// before the accept, descriptors or buffers short for a moment), and after a
/// connection whose app found no thread or memory to start.
inline constexpr uint32_t acceptRetryPauseMs = 250;
/// Pause before a UDP app is started again, so that an app that fails at once does
/// not spin.
inline constexpr uint32_t udpRestartPauseMs = 1000;

/// Appends argument to a command line behind one blank; an argument that begins
/// with "-" is wrapped in double quotes, so that it reaches the app and not the
/// daemon that passes it on.
void appendArgument(std::string& command, const std::string& argument);

/// The live connection threads of the service appName: counted from before each
/// thread's creation until it has returned (Thread::start), shared by every daemon
/// that starts the app.
std::atomic<int>& liveThreads(const std::string& appName);

/// A passive socket of type SOCK_STREAM or SOCK_DGRAM bound to port (decimal text)
/// on every address, IPv6 (which serves IPv4 peers too) when the system has it;
/// -1 when it cannot be resolved, created or bound.
int createSocket(int type, const std::string& port);

}  // namespace app::inetd

void* inetdApp(void* arg);
