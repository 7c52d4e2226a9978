#pragma once
// Where the device keeps its files. On the gateway the device directory is
// "/root/KV3/" and the fixed system paths are absolute; off the device KV3_DIR
// and KV3_ROOT move them into a directory of their own.

#include <string>
#include <string_view>

/// The device directory, with its final "/": "/root/KV3/" or the directory named
/// by the environment variable KV3_DIR (read on every call, so a test can give each
/// case a directory of its own).
std::string getKV3Dir();

namespace DevicePaths {

/// A fixed absolute path of the device (such as "/sys/class/gpio/") under the root
/// prefix from KV3_ROOT ("/" when unset). Read on every call, so tests can move it.
std::string resolve(std::string_view absolutePath);

/// The address that network services listen on: empty (every interface, as on
/// the device) unless KV3_LISTEN_HOST names one, such as 127.0.0.1 for tests and
/// demonstrations that must stay on loopback.
std::string listenHost();

/// The network interface that stands for the device's interface name (such as
/// "eth0", whose subnet decides which peers are local): the name itself unless
/// KV3_LOCAL_INTERFACE names another, such as "lo" for tests on loopback.
std::string networkInterface(std::string_view deviceName);

/// True when name is a plain relative file name that stays inside the directory it
/// is appended to: not empty, not absolute, no ".." component, no NUL.
bool isSafeRelativeName(std::string_view name);

}  // namespace DevicePaths
