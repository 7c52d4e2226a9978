#pragma once
// The exports of a map, all four sections: CSV for spreadsheets, or a fixed-column
// text listing. Lines are ended by CR LF when written.

#include <string>
#include <vector>

#include "RegisterSpace.h"

namespace regmapper {

/// A path ending in ".csv" in any letter case is a CSV export; any other a listing.
bool isCsvPath(const std::string& path);
std::vector<std::string> exportCsvLines(const RegisterSpace& space);
std::vector<std::string> exportTextLines(const RegisterSpace& space);

}  // namespace regmapper
