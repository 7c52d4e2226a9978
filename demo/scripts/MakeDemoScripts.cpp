// Writes the demo gateway's compiled scripts into a directory:
//   hartpoll  identifies the device on loop 0 (command 0, again until it answers),
//             then triggers its command 3 once a second.

#include <cstdio>
#include <fstream>
#include <string>

#include "KeslDemoScripts.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/hartpoll";
    const std::string image = testsupport::hartPollScript(0, 3, 1.0, 0, 0).bytes();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
