#pragma once
// For a demo case whose HART transaction failed or never ended, what names its
// step: the master driver's counters (its request not sent, no reply begun, a reply
// that was not the request's), the data link's (requests sent, frames begun and
// whole, replies, bad check bytes) and where it stands, the field
// device's requests, and the log's HART lines, which hold how a pass-through ended.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "AppHartprot.h"
#include "DemoGateway.h"
#include "HartDriver.h"
#include "HartNames.h"

namespace testsupport {

inline std::string hartReport(const DemoGateway& demo)
{
    std::string report;
    auto counters = [&](const char* title, const char* tag, const auto& elements) {
        report += title;
        for (const auto& [name, element] : elements) {
            const std::optional<int32_t> value = demo.readInt(app::hart::loopTag(tag), static_cast<uint8_t>(element));
            report += std::string(" ") + name + "=" + (value ? std::to_string(*value) : "?");
        }
        report += "\n";
    };
    {
        using namespace app::hartdrv;
        const std::pair<const char*, Diag> driver[] = {
            {"transactions", TRANSACTIONS},       {"queued", REQUESTS_QUEUED},
            {"not sent", TX_TIMEOUTS},            {"no reply", RX_TIMEOUTS},
            {"reception failed", RECEPTIONS_FAILED}, {"accepted", REPLIES_ACCEPTED},
            {"wrong delimiter", REJECTED_DELIMITER}, {"wrong long address", REJECTED_LONG_ADDRESS},
            {"wrong short address", REJECTED_SHORT_ADDRESS}, {"wrong command", REJECTED_COMMAND},
            {"longest response ms", MAX_RESPONSE_MS}};
        counters("HART master driver:", diagsTagn, driver);
    }
    {
        using namespace app::hartprot;
        const std::pair<const char*, Diag> link[] = {
            {"sent", SENT},           {"frames begun", STARTED},        {"frames whole", GOOD},
            {"own replies", OWN_REPLIES}, {"other replies", OTHER_REPLIES}, {"other requests", REQUESTS},
            {"receptions ended by a time-out", TIMEOUT_ENDS}, {"check byte wrong", CHECKSUM_ERRORS},
            {"garbage", GARBAGE},     {"silent cycles", SILENT_CYCLES}, {"cycles", CYCLES},
            {"step (1 bus cycle, 2 reception ended, 3 transmit attempt, 4 request taken, 5 queued to porttx, "
             "6 reported sent)",
             STEP}};
        counters("HART data link:", diagsTagn, link);
    }
    report += "field device requests: " + std::to_string(demo.deviceRequests()) + "\n--- HART lines of the log:\n";
    std::istringstream log(demo.logText());
    for (std::string line; std::getline(log, line);) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (lower.find("hart") != std::string::npos || lower.find("l0d") != std::string::npos)
            report += line + "\n";
    }
    return report;
}

}  // namespace testsupport
