#include "ComPorts.h"

#include <sys/stat.h>

#include "Paths.h"

DirectoryComPorts::DirectoryComPorts() : fromEnvironment_(true) {}

DirectoryComPorts::DirectoryComPorts(std::string directory) : directory_(std::move(directory)) {}

bool DirectoryComPorts::exists(const std::string& name)
{
    // The directory is looked up on each call: a virtual COM port tool started by
    // the program adds and removes entries while it runs.
    const std::string dir = fromEnvironment_ ? platform::environment("KV3_COM_DIR") : directory_;
    if (dir.empty() || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    struct stat st {};
    // The entry itself counts, not what it points to: a link whose pseudo-terminal
    // has gone still holds the name.
    return ::lstat(platform::joinPath(dir, name).c_str(), &st) == 0;
}
