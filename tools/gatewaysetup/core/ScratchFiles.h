#pragma once
// Scratch files of the Modbus map operations in the configuration's OUTPUT
// directory: the files of one run get a base name ("_temp" and six letters) that
// no file of the directory has, each created here exclusively, so that a file
// someone left under a like name is never overwritten or deleted.

#include <string>
#include <vector>

/// Creates, empty, one file of the base name for each extension in dir; the base
/// name, or empty when none could be made.
std::string makeScratchFiles(const std::string& dir, const std::vector<std::string>& extensions);
