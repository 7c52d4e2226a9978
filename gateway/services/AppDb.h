#pragma once
// The database app: builds the tag database from the ini configuration, saves the
// values of the BACKUP tags to the preset file and restores them from it, prints
// and unlists the database.

#include <string>
#include <vector>

#include "DbLoad.h"
#include "ResultCodes.h"
#include "ServiceNames.h"

namespace app::db {

inline constexpr const char* defaultFile = "dbsave.txt";

/// Writes the preset records of every listed BACKUP tag to the file fileName of the
/// device directory ("dbsave.txt" when empty). The old file is replaced only by a
/// complete new one; result::saveNotOpened when the new file cannot be written.
/// A record cannot hold white space, ",", ";" or '"' in a text: such a text is saved
/// as far as the restore reads it, and once the file is written the names of its
/// tags are in notWhole (in name order), each logged with notWholeMessage.
[[nodiscard]] int save(const std::string& fileName, std::vector<std::string>& notWhole);
/// What the save says of a tag it could not save whole.
std::string notWholeMessage(const std::string& tag);
/// Writes the values of the preset file fileName of the device directory
/// ("dbsave.txt" when empty) into the tags it names; tags whose attribute word is
/// exactly NVR only when nvr is set. result::stopped when the file cannot be read.
[[nodiscard]] int restore(const std::string& fileName, bool nvr);

}  // namespace app::db

/// Entry function of the app "db" (argument: the app's Thread).
void* dbApp(void* arg);
