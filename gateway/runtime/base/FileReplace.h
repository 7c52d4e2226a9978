#pragma once
// Replacing a file whole or not at all: the device's configuration and presets live
// on its flash, and a full disk, a power cut or a kill in the middle of a write must
// leave the earlier file as it was, never a cut or empty one.
//
// A symbolic link is followed (through a chain; a relative link read from the link's
// own folder): the file it names is replaced, or created when the link dangles, and
// the link stays. The new content is written beside that file as
// "<file>~kv3tmp<pid>_<n>" (same directory, so the rename cannot cross file systems;
// "<file>" cut between two characters where the whole would pass the system's limit
// of a name), every write checked, given the replaced file's owner and group (where
// the process may) and then its mode, synced, closed (checked) and renamed over the
// file; then the directory is synced so that the rename reaches the disk too. A new
// file is made as the umask says. On any failure the temporary file is removed and
// the errno of the failing step is returned for the caller to log with its reason.
// As with any rename, a file of several hard links is replaced under this name only:
// the other names keep the earlier content.
//
// A write cut short by a power cut or a kill leaves its temporary file behind: the
// next replacement of that file removes it (and removeLeftovers those of a whole
// directory), or repeated cuts would fill the flash. Only names of exactly that shape
// are removed; "~kv3tmp" is no user's by chance. Replacements and removals in this
// process run one at a time under one lock, so a leftover is never the file of a
// write still running.

#include <string>
#include <string_view>

namespace FileReplace {

/// Who may read a new file: as the process's umask allows, or everyone (a file a web
/// server of another user publishes) whatever the umask. A replaced file keeps its mode.
enum class Access { Umask, ReadableByAll };

/// What replace returns for a socket: no file may take its place, and it takes no
/// write. reason() tells it as "not a file, a device or a pipe".
inline constexpr int kNotAFile = -1;

/// Replaces path (or the file a link at path names) with content. 0 when it now holds
/// exactly content; else the errno of the step that failed (ELOOP for a loop of
/// links), with the earlier file (or none) left as it was and no temporary file left.
/// Leftovers of earlier cut writes of that file are removed first, each logged as
/// "<who>: Removed unfinished save <leftover>". A device or a pipe (a console) is
/// written as it stands, never replaced; a socket is refused with kNotAFile.
int replace(const std::string& path, std::string_view content, const std::string& who,
            Access access = Access::Umask);

/// Removes every leftover of a cut write in directory dir ("" or ending in "/"), of
/// the file base when it is not empty, else of any file; each logged as for replace.
void removeLeftovers(const std::string& dir, std::string_view base, const std::string& who);

/// Whether entry, a name in a directory, is the temporary file of a write of base
/// (of any file when base is empty).
bool isLeftover(std::string_view entry, std::string_view base);

/// The system's text for an errno ("No space left on device"), or kNotAFile's.
std::string reason(int error);

}  // namespace FileReplace
