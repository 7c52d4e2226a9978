// Modbus TCP framing on a socket: the input is the byte stream a master sends (MBAP
// headers and PDUs, any number of frames), then the end of input. Every frame is
// taken, processed against the NORMAL map and answered as the slave does.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ClassMbTcp.h"
#include "FuzzMaps.h"

namespace {

void drain(int fd)
{
    unsigned char scrap[4096];
    while (read(fd, scrap, sizeof scrap) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The whole stream must fit the socket's buffer before the slave reads it.
    if (size > 65536)
        return 0;
    ModbusMap* map = fuzz::fuzzMap(0);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        std::abort();
    const int size0 = 1 << 18;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &size0, sizeof size0);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &size0, sizeof size0);
    if (size > 0 && write(pair[1], data, size) != static_cast<ssize_t>(size))
        std::abort();
    shutdown(pair[1], SHUT_WR);
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    {
        MbTcp tcp(pair[0], map);
        // Every frame takes at least a header: more rounds than that is a loop.
        for (size_t round = 0; round <= size / MbTcp::headerSize + 1; ++round) {
            if (tcp.readFrame(1000) < 0)
                break;
            unsigned char request[MbTcp::headerSize + 1];
            std::memcpy(request, tcp.getFrame(), sizeof request);
            if (tcp.processFrame() > 0) {
                // The reply keeps the transaction, protocol and unit identifiers, its
                // length field counts the unit and the PDU, and it answers the
                // request's function (or its exception).
                const unsigned char* reply = tcp.getFrame();
                const int length = tcp.getFrameLength();
                const int function = reply[MbTcp::headerSize];
                if (std::memcmp(reply, request, 4) != 0 || reply[6] != request[6] ||
                    ((reply[4] << 8) | reply[5]) != length - 6 ||
                    (function != request[MbTcp::headerSize] && function != (request[MbTcp::headerSize] | 0x80)))
                    std::abort();
            }
            tcp.writeFrame();
            drain(pair[1]);
            if (round == size / MbTcp::headerSize + 1)
                std::abort();
        }
    }
    close(pair[0]);
    close(pair[1]);
    return 0;
}
