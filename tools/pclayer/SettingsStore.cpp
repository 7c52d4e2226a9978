// The registry as a settings file.

#include "SettingsStore.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "TextFile.h"

namespace {

std::string folded(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text)
{
    size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos)
        return std::string();
    size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

}  // namespace

RegistryFile::RegistryFile()
{
    const char* path = std::getenv("KV3_REGISTRY");
    std::vector<std::string> lines;
    if (path && *path && textfile::readLines(path, lines))
        parse(lines);
}

RegistryFile::RegistryFile(const std::string& path)
{
    std::vector<std::string> lines;
    if (textfile::readLines(path, lines))
        parse(lines);
}

RegistryFile RegistryFile::fromLines(const std::vector<std::string>& lines)
{
    RegistryFile file(std::string{});
    file.parse(lines);
    return file;
}

void RegistryFile::parse(const std::vector<std::string>& lines)
{
    std::string key;
    for (const std::string& raw : lines) {
        std::string line = trimmed(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            key = folded(trimmed(line.substr(1, line.size() - 2)));
            if (std::find(keys_.begin(), keys_.end(), key) == keys_.end())
                keys_.push_back(key);
            continue;
        }
        size_t eq = line.find('=');
        if (key.empty() || eq == std::string::npos)
            continue;
        values_.push_back({key, folded(trimmed(line.substr(0, eq))), trimmed(line.substr(eq + 1))});
    }
}

std::string RegistryFile::fullKey(Hive hive, const std::string& key)
{
    return folded(std::string(hive == Hive::CurrentUser ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") + key);
}

bool RegistryFile::keyExists(Hive hive, const std::string& key) const
{
    return std::find(keys_.begin(), keys_.end(), fullKey(hive, key)) != keys_.end();
}

std::optional<std::string> RegistryFile::value(Hive hive, const std::string& key, const std::string& name) const
{
    std::string k = fullKey(hive, key);
    std::string n = folded(name);
    std::optional<std::string> found;
    for (const Value& v : values_)
        if (v.key == k && v.name == n)
            found = v.text;  // the last one written counts
    return found;
}
