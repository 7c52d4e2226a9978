// gatewaysetup's reading of its virtual COM port and multiplexer tools: the first
// line of zkvsp -g, and loopscan's device list (-rdl) and status (-rads). The input
// is a tool's output, split into lines as the tool runner hands them over.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "MultiplexerScan.h"
#include "RemoteComPort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }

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
