// netlocator's search: the output of zknet2 -s, split into lines as the tool
// runner hands them over, read into the device grid's rows.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceSearch.h"
#include "FuzzLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const std::vector<std::string> lines = fuzzLines(std::string_view(reinterpret_cast<const char*>(data), size));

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
