#pragma once
// The ini app: loads, prints and unloads the in-memory ini files from the shell.

#include "ServiceNames.h"

namespace app::ini {
inline constexpr const char* defaultName = "master";
inline constexpr const char* defaultDesc = "N/A";
}  // namespace app::ini

/// Entry function of the app "ini" (argument: the app's Thread).
void* iniApp(void* arg);
