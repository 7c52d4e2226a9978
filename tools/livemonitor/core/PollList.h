#pragma once
// The tags livemonitor reads over intercom on every tick: the gateway's system
// tags, then the 36 tags of each HART device of loop 0. The list is looked up
// once per connection and then read with one request per tick.

#include <array>
#include <string>
#include <vector>

/// The gateway's own limit of devices on a loop: the device count read from
/// L0:MAXDEV is kept within 0 and this.
inline constexpr int maxLoopDevices = 64;

/// The system tags, in the order they are looked up.
inline constexpr std::array<const char*, 10> systemTagNames = {
    "SYS:PRODUCT", "SYS:NAME", "SYS:VERSION", "SYS:FIRMWARE", "SYS:CONFIG",
    "SYS:SERIALNO", "SYS:RUNOK", "SYS:ERROR", "L0:MAXDEV", "L0:MADDR"};

/// The suffixes of a device's tags, in the order they are looked up.
inline constexpr std::array<const char*, 36> deviceTagSuffixes = {
    "ENABLE", "SADDR", "ONLINE", "POLLCOUNT", "ERRORCOUNT", "DEVSTAT", "TAG", "PV", "SV",
    "TV", "QV", "PVLOOPMA", "PVPR", "MSG", "DESC", "PVTRANSERNO", "PVTRANSUC", "PVTRANSUPLIM",
    "PVTRANSLOWLIM", "PVTRANSMINSPAN", "PVALMSCODE", "PVXFERCODE", "PVRUC", "PVURV", "PVLRV", "PVDAMP",
    "MANIDCODE", "MANDTCODE", "UNICMDREV", "DEVSPECCMDREV", "SOFTREV", "CFGXCNT", "EXTDEVSTAT", "MINPREAMSREQ",
    "MINPREAMS", "MAXDEVVARS"};

/// "L0D<device>:<suffix>".
std::string deviceTagName(int device, const std::string& suffix);

/// The device count as the gateway reported it, kept within 0 and maxLoopDevices.
int boundDeviceCount(int reported);

/// The system tags and then every tag of devices 0 to devices - 1.
std::vector<std::string> pollNames(int devices);

/// The device selector's entries: "Device 0" to "Device <devices - 1>".
std::vector<std::string> deviceChoices(int devices);
