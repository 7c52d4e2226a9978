#pragma once
// Paths and files of this platform: the separator, splitting and joining paths,
// looking at and removing files, the working directory and the environment.

#include <string>

namespace platform {

/// The separator of path components on this platform.
inline constexpr char pathSeparator = '/';

/// a + separator + b.
std::string joinPath(const std::string& a, const std::string& b);
/// The directory part of a path, without its final separator; empty when none.
std::string directoryPart(const std::string& path);
/// The name part of a path without directory and extension.
std::string namePart(const std::string& path);
/// The path with its extension (after the last "." of the name part) replaced by
/// extension, or extension appended when the name has none.
std::string withExtension(const std::string& path, const std::string& extension);

bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
/// Removes a file; false when it did not exist or could not be removed.
bool removeFile(const std::string& path);
/// Makes dir the process's working directory; false when it cannot.
bool changeWorkingDirectory(const std::string& dir);
/// Sets a variable of the process environment, inherited by every tool started later.
void setEnvironment(const std::string& name, const std::string& value);
/// The variable's value; empty when it is not set.
std::string environment(const std::string& name);

/// A new directory of this user alone (mode 0700) in the temporary directory
/// (TMPDIR, else /tmp), its name beginning with prefix; empty when none can be made.
std::string makePrivateDirectory(const std::string& prefix);
/// Removes a directory with everything in it (links are removed, not followed).
void removeTree(const std::string& path);

}  // namespace platform
