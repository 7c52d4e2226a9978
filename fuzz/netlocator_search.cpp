// netlocator's search: the output of zknet2 -s, split into lines as the tool
// runner hands them over, read into the device grid's rows.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceSearch.h"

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

    const std::vector<Device> devices = parseDeviceLines(lines);
    if (devices.size() > static_cast<size_t>(maxDevices))
        std::abort();
    for (const Device& device : devices) {
        for (const std::string& field : device) {
            if (field.empty() || field.size() > size)
                std::abort();
        }
    }
    return 0;
}
