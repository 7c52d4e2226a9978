#include "ScratchFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "Paths.h"

std::string makeScratchFiles(const std::string& dir, const std::vector<std::string>& extensions)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<size_t> letter(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string base = "_temp";
        for (int i = 0; i < 6; ++i)
            base += letters[letter(pick)];
        std::vector<std::string> made;
        bool ok = true;
        for (const std::string& ext : extensions) {
            std::string path = platform::joinPath(dir, base + "." + ext);
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                ok = false;
                break;
            }
            ::close(fd);
            made.push_back(path);
        }
        if (ok)
            return base;
        for (const std::string& path : made)
            platform::removeFile(path);
    }
    return std::string();
}
