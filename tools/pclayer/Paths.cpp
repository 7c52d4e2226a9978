// Paths and files of this platform.

#include "Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace platform {

std::string joinPath(const std::string& a, const std::string& b)
{
    return a + pathSeparator + b;
}

std::string directoryPart(const std::string& path)
{
    size_t sep = path.find_last_of(pathSeparator);
    if (sep == std::string::npos)
        return std::string();
    return sep == 0 ? std::string(1, pathSeparator) : path.substr(0, sep);
}

std::string namePart(const std::string& path)
{
    size_t sep = path.find_last_of(pathSeparator);
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string withExtension(const std::string& path, const std::string& extension)
{
    size_t sep = path.find_last_of(pathSeparator);
    size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart)
        return path + "." + extension;
    return path.substr(0, dot + 1) + extension;
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directoryExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool changeWorkingDirectory(const std::string& dir)
{
    return ::chdir(dir.c_str()) == 0;
}

void setEnvironment(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::string environment(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

std::string makePrivateDirectory(const std::string& prefix)
{
    std::string base = environment("TMPDIR");
    if (base.empty())
        base = "/tmp";
    std::string path = joinPath(base, prefix + "XXXXXX");
    if (::mkdtemp(path.data()) == nullptr)
        return std::string();
    return path;
}

void removeTree(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace platform
