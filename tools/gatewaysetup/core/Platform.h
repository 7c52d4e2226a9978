#pragma once
// Everything gatewaysetup needs from outside itself, behind small interfaces that
// the tests replace: running a tool, asking the user, the registry and the list
// of installed software. The desktop layer (wx) supplies the user dialogs; this
// program's own layer supplies the rest for the platform it is built for (here
// Linux: tools run from an argument vector, the registry is a settings file, the
// installed-software listing is a pair of text files).

#include <optional>
#include <string>
#include <vector>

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

}  // namespace platform

/// One run of an outside program.
struct ToolCommand {
    enum class Output {
        Discard,  // standard output thrown away
        Capture,  // standard output returned as lines
        ToFile,   // standard output written to outputFile (created or truncated)
    };
    std::string program;            // a bare name is looked up in the search path
    std::vector<std::string> args;  // each one argument, never parsed by a shell
    std::string workingDirectory;   // empty: the process's
    Output output = Output::Discard;
    std::string outputFile;         // with Output::ToFile; relative to workingDirectory
};

struct ToolResult {
    int exitCode = -1;               // -1 when the program could not be started
    std::vector<std::string> lines;  // with Output::Capture
};

class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    /// Runs the command to its end.
    virtual ToolResult run(const ToolCommand& command) = 0;
};

/// The runner of this platform: fork and exec with the argument vector, waits for
/// the program; standard error stays the program's own.
class ProcessToolRunner : public ToolRunner {
public:
    ToolResult run(const ToolCommand& command) override;
};

/// Message boxes, questions and file choosers. Message boxes have no parent window.
class UserDialogs {
public:
    enum class Icon { None, Information, Exclamation, Error };
    virtual ~UserDialogs() = default;
    /// A message box with an OK button.
    virtual void message(const std::string& text, const std::string& caption = "Message",
                         Icon icon = Icon::None) = 0;
    /// A question with Yes and No; true only for Yes.
    virtual bool askYesNo(const std::string& text, const std::string& caption, Icon icon = Icon::None) = 0;

    struct FileRequest {
        std::string message;
        std::string directory;
        std::string defaultName;
        std::string wildcard;
        bool mustExist = false;        // open: the file has to exist
        bool confirmOverwrite = false; // save: ask before replacing a file
    };
    /// A save-file chooser; nothing when the user cancels.
    virtual std::optional<std::string> chooseFileToSave(const FileRequest& request) = 0;
    /// An open-file chooser; nothing when the user cancels.
    virtual std::optional<std::string> chooseFileToOpen(const FileRequest& request) = 0;
};

/// Read-only access to the registry.
class SettingsStore {
public:
    enum class Hive { CurrentUser, LocalMachine };
    virtual ~SettingsStore() = default;
    virtual bool keyExists(Hive hive, const std::string& key) const = 0;
    /// The value's text; nothing when the key or the value does not exist.
    virtual std::optional<std::string> value(Hive hive, const std::string& key,
                                             const std::string& name) const = 0;
};

/// The registry of this platform: a settings file named by the environment
/// variable KV3_REGISTRY. Its sections name a key with its hive
/// ("[HKEY_CURRENT_USER\Software\QOV SYSTEMS LTD\KVX Software Suite]"), its lines
/// are "name=value"; lines beginning with ";" or "#" are comments. Keys and value
/// names compare without regard to case, as the registry's do. A missing variable
/// or file is an empty registry.
class RegistryFile : public SettingsStore {
public:
    /// Reads the file named by KV3_REGISTRY.
    RegistryFile();
    /// Reads the given file.
    explicit RegistryFile(const std::string& path);
    /// Parses a file's lines.
    static RegistryFile fromLines(const std::vector<std::string>& lines);

    bool keyExists(Hive hive, const std::string& key) const override;
    std::optional<std::string> value(Hive hive, const std::string& key, const std::string& name) const override;

private:
    struct Value {
        std::string key;  // hive and key, folded to lower case
        std::string name; // folded to lower case
        std::string text;
    };
    void parse(const std::vector<std::string>& lines);
    static std::string fullKey(Hive hive, const std::string& key);
    std::vector<std::string> keys_;
    std::vector<Value> values_;
};

/// The installed software, as the two Uninstall keys of the registry list it.
class SoftwareListing {
public:
    enum class View { Native, Wow6432Node };
    virtual ~SoftwareListing() = default;
    /// The listing's output lines (the display names, one a line); empty when the
    /// listing cannot be made.
    virtual std::vector<std::string> lines(View view) = 0;
};

/// The listing of this platform: the files "Uninstall.txt" and
/// "Wow6432Node-Uninstall.txt" of the directory named by the environment variable
/// KV3_INSTALLED_SOFTWARE, each a display name a line. A missing variable or file
/// lists nothing.
class SoftwareListingFiles : public SoftwareListing {
public:
    std::vector<std::string> lines(View view) override;
};
