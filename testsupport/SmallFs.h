#pragma once
// A full disk inside a test process's own child: what small_fs.sh does for a program
// it runs, for a child forked to run the gateway's code. The child gets a mount
// namespace of its own with a small tmpfs on a directory; nothing outside sees it,
// no machine mount is touched, and it is gone with the child's processes. Others may
// read it through /proc/<pid>/root while one of them runs.

#include <string>

namespace testsupport {

/// In a child process with one thread: a mount namespace of its own (root: plain;
/// otherwise a user namespace that maps the caller to root) with a tmpfs of size
/// ("64k") mounted on dir. false when no namespace can be made here.
bool enterSmallFs(const std::string& size, const std::string& dir);

/// Writes path until its file system has no space left ("No space left on
/// device"); false when it ends for another reason.
bool fillUp(const std::string& path);

/// Copies the regular file from to to; false when it could not be copied whole.
bool copyFile(const std::string& from, const std::string& to);

}  // namespace testsupport
