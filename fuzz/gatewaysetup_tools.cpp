// gatewaysetup's reading of its virtual COM port and multiplexer tools: the first
// line of zkvsp -g, and loopscan's device list (-rdl) and status (-rads). The input
// is a tool's output, split into lines as the tool runner hands them over.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzLines.h"
#include "MultiplexerScan.h"
#include "RemoteComPort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const std::vector<std::string> lines = fuzzLines(std::string_view(reinterpret_cast<const char*>(data), size));

    for (const std::string& line : lines) {
        if (auto port = parseVirtualComPort(line)) {
            if (port->comName.empty() || port->host.empty())
                std::abort();
        }
        (void)parseDeviceStatus(line);
    }

    // Every grid row comes from a line of its own, and its texts from that line.
    const std::vector<ScanRow> rows = parseDeviceList(lines);
    if (rows.size() > lines.size())
        std::abort();
    for (const ScanRow& row : rows) {
        if (row.tagName.size() > size || row.description.size() > size || row.address.size() > size)
            std::abort();
    }
    return 0;
}
