// Modbus RTU framing on a byte stream, as the serial slave and RTU over TCP read
// it: the input's first byte says whether the harness appends the right CRC to the
// frame (bit 0), so that the fuzzer reaches request processing; the rest is what
// the master sends (address 1 is the slave's), then a gap. Each frame costs the
// slave's 10 ms gap.

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ClassMbRtu.h"
#include "FuzzMaps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 512)
        return 0;
    std::vector<unsigned char> frame(data + 1, data + size);
    if (data[0] & 1) {
        const uint16_t crc = MbRtu::crc16(frame.data(), static_cast<int>(frame.size()));
        frame.push_back(static_cast<unsigned char>(crc & 0xFF));
        frame.push_back(static_cast<unsigned char>(crc >> 8));
    }
    ModbusMap* map = fuzz::fuzzMap(0);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        std::abort();
    if (!frame.empty() && write(pair[1], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
        std::abort();
    {
        MbRtu rtu(pair[0], pair[0], map, 1);
        for (size_t round = 0; round <= frame.size(); ++round) {
            int waiting = 0;
            if (ioctl(pair[0], FIONREAD, &waiting) != 0 || waiting == 0)
                break;
            if (rtu.readFrame(MbRtu::interByteMs) > 0 && rtu.processFrame() > 0)
                rtu.writeFrame();
            if (round == frame.size())
                std::abort();  // every round takes at least one byte
        }
    }
    close(pair[0]);
    close(pair[1]);
    return 0;
}
