#pragma once
// The database load: creates the tags that the database description of a loaded
// ini file lists. The db app loads with it, and so does the PC's inifile tool.

#include <string>

#include "ServiceNames.h"

namespace app::db {

inline constexpr const char* defaultIni = "master";

/// Limits of one tag of the database description: a line asking for more is
/// refused, so that a typing error cannot exhaust the gateway's memory.
inline constexpr int maxElements = 65535;
inline constexpr long long maxValueBytes = 1024 * 1024;

/// Creates the tags that the database description of the loaded ini file iniName
/// ("master" when empty) lists; result::fileNotLoaded when that file is not loaded.
[[nodiscard]] int load(const std::string& iniName);

}  // namespace app::db
