#pragma once
// The search tool's output: one line per gateway found, seven pieces separated by
// blanks, tabs, carriage returns or line feeds (device, MAC address, IP address,
// subnet mask, default gateway, DNS address, DHCP state). Every other line is
// skipped. The device grid holds 100 devices; lines past the hundredth device are
// not read.

#include <array>
#include <optional>
#include <string>
#include <vector>

inline constexpr int maxDevices = 100;
inline constexpr int deviceColumns = 7;

enum DeviceColumn {
    COL_DEVICE = 0,
    COL_MAC = 1,
    COL_ADDRESS = 2,  // the address by which the tools reach the device
    COL_NETMASK = 3,
    COL_GATEWAY = 4,
    COL_DNS = 5,
    COL_DHCP = 6,  // "Enabled" when the device takes its address by DHCP
};

using Device = std::array<std::string, deviceColumns>;

/// The device of one output line; nothing for a line of any other number of pieces.
std::optional<Device> parseDeviceLine(const std::string& line);

/// The devices of the output lines in their order, at most maxDevices.
std::vector<Device> parseDeviceLines(const std::vector<std::string>& lines);
