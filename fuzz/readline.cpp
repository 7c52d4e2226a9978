// The line editor under the shell and the login: the input is the keys a telnet
// client sends (any bytes), then the end of input. Lines are read until the editor
// gives up, plain and masked in turn, with a short history that Ctrl-P and Ctrl-N
// walk.
//
// The keys come once through a pipe, read a byte at a time, and once through a
// socket, as a connection brings them, where the editor takes what is there at
// once: both must give the same lines, and from the socket no line may take a key
// beyond its own end.

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ClassReadline.h"
#include "FuzzSupport.h"

namespace {

using Lines = std::vector<std::pair<int, std::string>>;

// The keys not yet read from the socket.
size_t unread(int fd)
{
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0)
        std::abort();
    return static_cast<size_t>(count);
}

Lines readLines(int input, const uint8_t* data, size_t size, bool socket)
{
    static const int output = fuzz::nullDescriptor();
    Lines lines;
    Readline editor(input, output, 4);
    std::string line;
    bool mask = false;
    // Every line takes at least one key: more lines than keys is a loop.
    for (size_t n = 0; n <= size + 1; ++n) {
        const int got = editor.getLine(line, mask);
        if (got < 0)
            break;
        if (line.size() > Readline::maxLineLength)
            std::abort();
        // A line ends at its CR or LF, and the keys behind it stay unread.
        if (socket) {
            const size_t taken = size - unread(input);
            if (taken == 0 || (data[taken - 1] != '\r' && data[taken - 1] != '\n'))
                std::abort();
        }
        lines.emplace_back(got, line);
        Readline::trim(line);
        mask = !mask;
        if (n == size + 1)
            std::abort();
    }
    editor.hist();
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A pipe takes 64 KiB before its writer would wait, a socket pair's buffers more.
    if (size > 60000)
        return 0;
    int keys[2];
    if (pipe(keys) != 0)
        std::abort();
    if (size > 0 && write(keys[1], data, size) != static_cast<ssize_t>(size))
        std::abort();
    close(keys[1]);
    const Lines byByte = readLines(keys[0], data, size, false);
    close(keys[0]);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        std::abort();
    const int room = 1 << 18;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (size > 0 && write(pair[1], data, size) != static_cast<ssize_t>(size))
        std::abort();
    shutdown(pair[1], SHUT_WR);
    const Lines chunked = readLines(pair[0], data, size, true);
    close(pair[0]);
    close(pair[1]);
    if (chunked != byByte)
        std::abort();
    return 0;
}
