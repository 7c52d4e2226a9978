#pragma once
// Replacing a file whole or not at all: the device's configuration and presets live
// on its flash, and a full disk, a power cut or a kill in the middle of a write must
// leave the earlier file as it was, never a cut or empty one.
//
// The new content is written beside the file as "<file>.tmp<pid>_<n>" (same
// directory, so the rename cannot cross file systems), every write checked, synced,
// closed (checked) and renamed over the file; then the directory is synced so that
// the rename reaches the disk too. On any failure the temporary file is removed and
// the errno of the failing step is returned for the caller to log with its reason.
//
// A write cut short by a power cut or a kill leaves its temporary file behind: the
// next replacement of that file removes it (and removeLeftovers those of a whole
// directory), or repeated cuts would fill the flash. Replacements and removals in
// this process run one at a time under one lock, so a leftover is never the file of
// a write still running.

#include <string>
#include <string_view>

namespace FileReplace {

/// Who may read the new file: as the process's umask allows, or everyone (a file a
/// web server of another user publishes) whatever the umask.
enum class Access { Umask, ReadableByAll };

/// Replaces path with content. 0 when path now holds exactly content; else the errno
/// of the step that failed, with the earlier file (or none) left as it was and no
/// temporary file left. Leftovers of earlier cut writes of path are removed first,
/// each logged as "<who>: Removed unfinished save <leftover>". A character device
/// or a pipe at path (a console) is written as it stands, never replaced.
int replace(const std::string& path, std::string_view content, const std::string& who,
            Access access = Access::Umask);

/// Removes every leftover of a cut write in directory dir ("" or ending in "/"), of
/// the file base when it is not empty, else of any file; each logged as for replace.
void removeLeftovers(const std::string& dir, std::string_view base, const std::string& who);

/// Whether entry, a name in a directory, is the temporary file of a write of base
/// (of any file when base is empty).
bool isLeftover(std::string_view entry, std::string_view base);

/// The system's text for an errno ("No space left on device").
std::string reason(int error);

}  // namespace FileReplace
