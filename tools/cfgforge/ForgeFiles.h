#pragma once
// The POSIX shell's MOVE /Y onto another file system, where a rename cannot be used.
// As its COPY /Y, it writes the file as the PC layer writes every file
// (textfile::writeFile): under a temporary name beside the file it replaces, renamed
// over it once whole, so that the earlier file stays whole until the new one is,
// also when the copy fails or the run stops half-way.

#include <string>

namespace forgefiles {

/// Copies source to destination (a file's path) as textfile::copyFile does, then
/// deletes source. On failure destination is as it was, source stays unless only
/// its deletion failed, and error holds the reason.
bool moveAcross(const std::string& source, const std::string& destination, std::string& error);

}  // namespace forgefiles
