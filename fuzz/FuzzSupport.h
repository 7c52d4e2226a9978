#pragma once
// What the fuzz targets share: a quiet, self-contained gateway runtime (a device
// directory of its own, no system log, no shell), a fixed set of tags, and the
// splitting of an input into pieces.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

/// Once per process: a new device directory under TMPDIR (else /tmp) that the
/// process's exit removes with what it holds (KV3_DIR and KV3_ROOT point into it),
/// log messages dropped, every shell command refused, the runtime's locks
/// initialised. Returns the device directory, ending in "/".
const std::string& setUp();

/// Once per process: the tags FZ:INT (4 elements), FZ:NUM (4), FZ:STR (2 of 16
/// characters), FZ:RO (read-only), FZ:BAK (BACKUP integer), FZ:BAKS (BACKUP text)
/// and FZ:NVR (NVR number).
void makeTags();

/// The input cut at every occurrence of separator (which is dropped).
std::vector<std::string_view> split(std::string_view input, std::string_view separator);

/// Writes text to the file name of the device directory; false on failure.
bool writeDeviceFile(const std::string& name, std::string_view text);

/// A descriptor open on /dev/null for reading and writing.
int nullDescriptor();

}  // namespace fuzz
