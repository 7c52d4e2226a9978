#include "DevicePaths.h"

#include <cstdlib>

std::string getKV3Dir()
{
    const char* env = std::getenv("KV3_DIR");
    std::string dir = (env && *env) ? env : "/root/KV3/";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

namespace DevicePaths {

std::string resolve(std::string_view absolutePath)
{
    const char* env = std::getenv("KV3_ROOT");
    std::string root = (env && *env) ? env : "/";
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root == "/")
        return std::string(absolutePath);
    return root + std::string(absolutePath);
}

std::string listenHost()
{
    const char* env = std::getenv("KV3_LISTEN_HOST");
    return env ? env : "";
}

std::string networkInterface(std::string_view deviceName)
{
    const char* env = std::getenv("KV3_LOCAL_INTERFACE");
    return (env && *env) ? env : std::string(deviceName);
}

bool isSafeRelativeName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace DevicePaths
