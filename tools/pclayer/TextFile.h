#pragma once
// The text files of the PC programs (projects, maps, configurations, exports):
// written as UTF-8 without a byte-order mark, every line ended by CR LF, always the
// whole file; read with detection of a byte-order mark.
//
// Writing never leaves a half-written file: the content goes to a new temporary
// file beside the target, which replaces the target only once it is complete. A
// write that fails leaves the target as it was. The temporary is named
// "." + the file's name + "~kv3tmp." + six letters or digits (temporaryName), the
// file's name cut short, at the start of a character, where the whole would pass
// the system's limit on a name; the mark makes it a name no user's file has by
// chance. A temporary that a writer killed half-way left behind is removed by the
// next write of the same file; one that a live writer holds (locked) stays.
//
// A replacement keeps the permission bits of the file it replaces and, where this
// process may set them (the superuser; a user for a group of theirs), its owner and
// group. A new file is made with mode 0644, owned by this process. A path that is a
// symbolic link names the file it points to (through any chain of links): that file
// is replaced, or made when the link dangles, and the link stays. A name hard-linked
// to others gets a new file, as a rename does: the other names keep the earlier
// content. A character device or a pipe (a console, a reader at the other end) has
// no earlier content to keep and a rename would put a plain file in its place: it is
// written as it stands, never replaced; a pipe's write waits for its reader. A
// directory, a block device or a socket is refused. An existing file is replaced
// only when the system lets this process write it (else the system's reason, as
// "Read-only file system") and some write bit of its mode is set ("Permission
// denied"): the superuser too leaves a file made read-only alone.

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

/// readFile, with reason the system's reason when it fails ("No such file or
/// directory", "Is a directory").
bool readFile(const std::string& path, std::string& bytes, std::string& reason);

/// Reads the whole file and decodes it; false when it cannot be opened or read.
bool readLines(const std::string& path, std::vector<std::string>& lines);

/// Replaces the file's content with content through a temporary file in the
/// directory of the file the path names (a device or a pipe: writes it). On failure
/// the target is unchanged, no temporary file stays, and error holds a text for the
/// user: "Cannot write file " + path + " (" + the system's reason + ")".
bool writeFile(const std::string& path, std::string_view content, std::string& error);

/// writeFile, with reason also the system's reason alone ("No space left on
/// device"), for a caller that names the file in words of its own.
bool writeFile(const std::string& path, std::string_view content, std::string& error, std::string& reason);

/// Puts temporary, a complete file its caller wrote (a tool's output), in place of
/// the file path names, as writeFile replaces it: it takes the replaced file's owner,
/// group and mode (0644 when new), reaches the disk and is renamed over that file;
/// a device or a pipe, or a file that a link puts on another file system, is
/// written with its content instead. temporary is gone afterwards, whatever came
/// of it. false with the system's reason in reason when the file is as it was.
bool placeFile(const std::string& temporary, const std::string& path, std::string& reason);

/// One file's path and its whole new content.
struct FileContent {
    std::string path;
    std::string content;
};

/// Replaces the files' contents as one, each as writeFile replaces it: either all
/// are replaced or none is. On failure every file is as it was (a file that did
/// not exist is not made), no temporary file stays, error holds a text for the user
/// and failed the index of the file that could not be written. Until all are in
/// place each earlier file is kept under a second name beside it,
/// <its name>.old.<six letters or digits> (cut as a temporary's). A device or a pipe
/// is refused, before anything is written: what was written to it cannot be taken
/// back.
bool writeFiles(const std::vector<FileContent>& files, std::string& error, size_t& failed);

/// writeFile of encodeLines(lines).
bool writeLines(const std::string& path, const std::vector<std::string>& lines, std::string& error);

/// Copies the file's bytes to destination as writeFile writes.
bool copyFile(const std::string& source, const std::string& destination, std::string& error);

/// The name of a temporary of the file named name in directory dir, with unique
/// its six letters or digits: "." + name + "~kv3tmp." + unique, name cut at the
/// start of a UTF-8 character so that the whole fits dir's limit on a name. Other
/// writers of the PC programs (cfgforge's) name their temporaries so, and leave
/// them to the same clean-up.
std::string temporaryName(const std::string& dir, const std::string& name, std::string_view unique);

/// A new, empty temporary of the file named name in directory dir (named as
/// temporaryName names it), locked as writeFile's own are while the object lives:
/// for a writer that fills it by other means (a tool's output) and puts it in
/// place with placeFile. Making it removes the temporaries that killed writers left,
/// as every write does first.
class Temporary {
public:
    Temporary() = default;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary();

    /// false with the system's reason when none can be made.
    bool make(const std::string& dir, const std::string& name, std::string& reason);
    /// Its path (dir and its name); empty until it is made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int lock_ = -1;
};

/// Removes the temporaries of the file named name in directory dir that writers
/// killed before they could replace the file left behind: regular files named
/// exactly as temporaryName makes them (any unique part) that no live writer holds
/// locked (flock). Every write does it for its own file first.
void removeLeftTemporaries(const std::string& dir, const std::string& name);

}  // namespace textfile
