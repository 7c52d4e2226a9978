#include "DeviceSearch.h"

namespace {

bool separator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::optional<Device> parseDeviceLine(const std::string& line)
{
    Device device;
    int pieces = 0;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && separator(line[pos]))
            ++pos;
        if (pos == line.size())
            break;
        size_t end = pos;
        while (end < line.size() && !separator(line[end]))
            ++end;
        if (pieces == deviceColumns)
            return std::nullopt;  // an eighth piece
        device[static_cast<size_t>(pieces++)] = line.substr(pos, end - pos);
        pos = end;
    }
    if (pieces != deviceColumns)
        return std::nullopt;
    return device;
}

std::vector<Device> parseDeviceLines(const std::vector<std::string>& lines)
{
    std::vector<Device> devices;
    for (const std::string& line : lines) {
        if (devices.size() == static_cast<size_t>(maxDevices))
            break;
        if (std::optional<Device> device = parseDeviceLine(line))
            devices.push_back(*device);
    }
    return devices;
}
