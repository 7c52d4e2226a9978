#pragma once
// Start-up of the gateway program: the parent that watches the gateway and drives
// the status LED, and the child in which every app runs.

#include <string>

namespace startup {

inline constexpr const char* productText = "Intelligent HART Gateway (KV3Lx)";
inline constexpr const char* versionText = "v6.5.2";
inline constexpr const char* bannerName = "tolMERiK";
inline constexpr const char* startupScript = "startup";
/// Allocator arenas of the whole program (M_ARENA_MAX).
inline constexpr int allocatorArenas = 4;

}  // namespace startup

namespace inet::port {
inline constexpr int rshell = 50023;
}  // namespace inet::port

/// The whole program: blocks every signal, forks, watches the child from the
/// parent and runs the gateway in the child. Returns only in the parent, with 0,
/// when the child ended with status 0.
int gatewayMain();

/// The child's start-up: banner, runtime, the inet daemon with telnet and the
/// remote shell, then the start-up script. 0 = started; 52 = the inet daemon did
/// not start; else the remote shell's exit value for the script.
int genericStartup(const std::string& product, const std::string& version);

/// Start time, name indexes, the initialisation lock, defs.ini and the function
/// table.
void libInitilaise();

/// The remote shell's TCP port: 50023, or KV3_RSHELL_PORT off the device, where
/// several gateways may run side by side.
int rshellPort();

/// Writes the 48 definitions as defs.ini of the device directory.
void writeDefinitions();

/// Registers every app of the program in the function table.
void registerApps();

/// Blinks the status LED for ever.
[[noreturn]] void error();
