#pragma once
// The text files of the PC programs (projects, maps, configurations, exports):
// written as UTF-8 without a byte-order mark, every line ended by CR LF, always the
// whole file; read with detection of a byte-order mark.
//
// Writing never leaves a half-written file: the content goes to a new temporary
// file beside the target, which replaces the target only once it is complete. A
// write that fails leaves the target as it was. A temporary that a writer killed
// half-way left behind is removed by the next write of the same file. A path that is a symbolic link
// names the file it points to (through any chain of links): that file is replaced
// and the link stays. An existing file is replaced only when the system lets this
// process write it and some write bit of its mode is set: the superuser too leaves
// a file made read-only alone.

#include <string>
#include <string_view>
#include <vector>

namespace textfile {

/// Decodes a file's bytes into UTF-8 lines. A byte-order mark of UTF-8, UTF-16 or
/// UTF-32 (either byte order) selects that encoding and is dropped; without one the
/// bytes are UTF-8 when they are valid UTF-8, else Latin-1. Lines end at CR LF, LF
/// or a lone CR; a last line without an end counts; an empty file has no lines.
std::vector<std::string> decodeLines(std::string_view bytes);

/// Text of unknown encoding (a tag's text from a gateway, which older PC tools
/// write in Latin-1) as UTF-8: the bytes themselves when they are valid UTF-8,
/// else each byte the code point of its value.
std::string utf8OrLatin1(std::string_view bytes);

/// The lines, each followed by CR LF.
std::string encodeLines(const std::vector<std::string>& lines);

/// The file's bytes, whole; false (bytes untouched) when it cannot be opened or
/// read, as a directory.
bool readFile(const std::string& path, std::string& bytes);

/// Reads the whole file and decodes it; false when it cannot be opened or read.
bool readLines(const std::string& path, std::vector<std::string>& lines);

/// Replaces the file's content with content through a temporary file in the
/// directory of the file the path names. On failure the target is unchanged, no
/// temporary file stays, and error holds a text for the user (the path and the
/// system's reason).
bool writeFile(const std::string& path, std::string_view content, std::string& error);

/// One file's path and its whole new content.
struct FileContent {
    std::string path;
    std::string content;
};

/// Replaces the files' contents as one, each as writeFile replaces it: either all
/// are replaced or none is. On failure every file is as it was (a file that did
/// not exist is not made), no temporary file stays, error holds a text for the user
/// and failed the index of the file that could not be written.
bool writeFiles(const std::vector<FileContent>& files, std::string& error, size_t& failed);

/// writeFile of encodeLines(lines).
bool writeLines(const std::string& path, const std::vector<std::string>& lines, std::string& error);

/// Copies the file's bytes to destination as writeFile writes.
bool copyFile(const std::string& source, const std::string& destination, std::string& error);

}  // namespace textfile
