// The line editor under the shell and the login: the input is the keys a telnet
// client sends (any bytes), then the end of input. Lines are read until the editor
// gives up, plain and masked in turn, with a short history that Ctrl-P and Ctrl-N
// walk.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ClassReadline.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A pipe takes 64 KiB before its writer would wait.
    if (size > 60000)
        return 0;
    static const int output = fuzz::nullDescriptor();
    int keys[2];
    if (pipe(keys) != 0)
        std::abort();
    if (size > 0 && write(keys[1], data, size) != static_cast<ssize_t>(size))
        std::abort();
    close(keys[1]);
    {
        Readline editor(keys[0], output, 4);
        std::string line;
        bool mask = false;
        // Every line takes at least one key: more lines than keys is a loop.
        for (size_t n = 0; n <= size + 1; ++n) {
            const int got = editor.getLine(line, mask);
            if (got < 0)
                break;
            if (line.size() > Readline::maxLineLength)
                std::abort();
            Readline::trim(line);
            mask = !mask;
            if (n == size + 1)
                std::abort();
        }
        editor.hist();
    }
    close(keys[0]);
    return 0;
}
