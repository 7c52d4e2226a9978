#pragma once
// The database app: builds the tag database from the ini configuration, saves the
// values of the BACKUP tags to the preset file and restores them from it, prints
// and unlists the database.

#include <string>

#include "DbLoad.h"
#include "ResultCodes.h"
#include "ServiceNames.h"

namespace app::db {

inline constexpr const char* defaultFile = "dbsave.txt";

/// Writes the preset records of every listed BACKUP tag to the file fileName of the
/// device directory ("dbsave.txt" when empty). The old file is replaced only by a
/// complete new one; result::saveNotOpened when the new file cannot be written.
[[nodiscard]] int save(const std::string& fileName);
/// Writes the values of the preset file fileName of the device directory
/// ("dbsave.txt" when empty) into the tags it names; tags whose attribute word is
/// exactly NVR only when nvr is set. result::stopped when the file cannot be read.
[[nodiscard]] int restore(const std::string& fileName, bool nvr);

}  // namespace app::db

/// Entry function of the app "db" (argument: the app's Thread).
void* dbApp(void* arg);
