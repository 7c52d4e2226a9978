// The installed-software listing as files.

#include "SoftwareListing.h"

#include <cstdlib>

#include "Paths.h"
#include "TextFile.h"

std::vector<std::string> SoftwareListingFiles::lines(View view)
{
    std::vector<std::string> out;
    const char* dir = std::getenv("KV3_INSTALLED_SOFTWARE");
    if (!dir || !*dir)
        return out;
    const char* name = view == View::Native ? "Uninstall.txt" : "Wow6432Node-Uninstall.txt";
    textfile::readLines(platform::joinPath(dir, name), out);
    return out;
}
