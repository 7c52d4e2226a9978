#pragma once
// The system tags app: fills the gateway's identity tags (title, product code,
// version texts, serial number from the MAC address) once at start-up, and with
// "-c" refuses a configuration made for another product.

#include <string>

#include "ServiceNames.h"

namespace app::setvers {

inline constexpr const char* dbSys = "SYS";
inline constexpr const char* dbTitle = "TITLE";
inline constexpr const char* dbProduct = "PRODUCT";
inline constexpr const char* dbVersion = "VERSION";
inline constexpr const char* dbFirmware = "FIRMWARE";
inline constexpr const char* dbSerialno = "SERIALNO";

/// The product code of this program.
inline constexpr const char* productCode = "KV3E";
/// The title without "-t=".
inline constexpr const char* defaultTitle = "Undefined";
/// The file that holds the network interface's MAC address (under KV3_ROOT).
inline constexpr const char* macAddressFile = "/root/NET/macaddr";

/// text with every occurrence of ch removed.
std::string removeChar(const std::string& text, char ch);

/// "M" and the first line of the MAC address file without ":", LF and CR, or
/// "UNDEFINED" when the file or its first line cannot be read.
std::string serialNumber();

}  // namespace app::setvers

/// Entry function of the app "setvers" (argument: the app's Thread).
void* setversApp(void* arg);
