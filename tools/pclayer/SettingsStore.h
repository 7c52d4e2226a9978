#pragma once
// The settings store that stands in for the registry: read-only keys of two hives
// with named text values.

#include <optional>
#include <string>
#include <vector>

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
