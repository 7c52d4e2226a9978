#pragma once
// Names of the HART apps and of the HART tasks' shared objects and tags. An
// object's name is its base name followed by a number in decimal: the loop objects
// carry the loop number (always 0), the port objects the port channel (1, or 2 in
// multiplexer mode) and the modem port queue the modem channel; the tasks' tags
// begin with "L", the loop number and ":".

#include <string>

#include "AppNaming.h"

KV3_APP(hartdrv, "hartdrv", "Hart communications driver")
KV3_APP(portrx, "portrx", "Port rx communications driver")
KV3_APP(porttx, "porttx", "Port tx communications driver")
KV3_APP(hartprot, "hartprot", "Hart protocol communications driver")
KV3_APP(modemrx, "modemrx", "Hart modem rx thread")
KV3_APP(modemtx, "modemtx", "Modem tx thread")
KV3_APP(hartip, "hartip", "Hart IP Thread")

namespace app::hart {

inline constexpr int loopNumber = 0;
inline constexpr const char* masterIni = "master";
inline constexpr const char* devicePrefix = "/dev/ttyS";
/// The section of the general serial port (baud rate, data and stop bits).
inline constexpr const char* portSection = "FIMPORT4";
inline constexpr unsigned operModeMultiplexer = 3;
/// Interface selection pins: both high select RS-485.
inline constexpr int gpioSelectA = 68;
inline constexpr int gpioSelectB = 69;

/// Base name and number: "hprxq" and 1 give "hprxq1".
inline std::string channelName(const char* base, int number)
{
    return std::string(base) + std::to_string(number);
}

/// A loop tag: "L0:" and the item.
inline std::string loopTag(const char* item)
{
    return "L" + std::to_string(loopNumber) + ":" + item;
}

}  // namespace app::hart

namespace app::hartprot {
inline constexpr const char* evFlagsName = "htev";
inline constexpr const char* evFlagsDesc = "Hart event flags";
inline constexpr const char* rxQueueName = "htrxq";
inline constexpr const char* rxQueueDesc = "Hart rx queue";
inline constexpr const char* rxQueueIpName = "htrxqip";
inline constexpr const char* rxQueueIpDesc = "Hart rx ip queue";
inline constexpr const char* rxQueueRawName = "htrxqr";
inline constexpr const char* rxQueueRawDesc = "Hart rx queue (RAW)";
inline constexpr const char* txQueueName = "httxq";
inline constexpr const char* txQueueDesc = "Hart tx queue";
inline constexpr const char* txQueueRawName = "httxqr";
inline constexpr const char* txQueueRawDesc = "Hart tx queue (RAW)";
inline constexpr const char* hartMutextName = "htmutex";
inline constexpr const char* hartMutextDesc = "Hart mutext";
inline constexpr const char* diagsTagn = "THDHARTPROTDIAG";
inline constexpr const char* masterAddressTagn = "MADDR";
}  // namespace app::hartprot

namespace app::portrx {
inline constexpr const char* rxQueueHartName = "hprxq";
inline constexpr const char* rxQueueHartDesc = "Hart port rx queue";
inline constexpr const char* txQueueModemName = "mptxq";
inline constexpr const char* txQueueModemDesc = "Modem port tx queue";
inline constexpr const char* diagsTagn = "THDPORTRXDIAG";
inline constexpr int defaultHartChannel = 1;
inline constexpr int defaultModemChannel = 2;
}  // namespace app::portrx

namespace app::porttx {
inline constexpr const char* txEvFlagsHartName = "hptxevf";
inline constexpr const char* txEvFlagsHartDesc = "Hart port tx event flags";
inline constexpr const char* txQueueHartName = "hptxq";
inline constexpr const char* txQueueHartDesc = "Hart port tx queue";
inline constexpr const char* diagsTagn = "THDPORTTXDIAG";
}  // namespace app::porttx
