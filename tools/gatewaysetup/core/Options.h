#pragma once
// The Options dialog's values: the project's six network ports and its time
// server. A port field is read by its leading digits and stored only when it is
// above 0 (no upper bound: the gateway's configuration takes the number as it
// is); any other text keeps the stored port. The time server address is never
// left empty: an empty one becomes the default time server.

#include <array>
#include <optional>
#include <string>

#include "ProjectRecord.h"

/// The fields in the dialog's order: Virtual Serial Port, Modbus TCP/IP, Modbus
/// Encapsulated, Intercom, Syslog, HART IP (TCP).
inline constexpr int optionPortCount = 6;

struct OptionsFields {
    std::array<std::string, optionPortCount> ports;
    std::string timeServerAddress;
    bool useTimeServer = false;
};

/// The number that the field's leading digits give (after white space and a
/// sign); nothing for a text without leading digits or a number beyond int.
std::optional<int> portFieldNumber(const std::string& text);

/// The fields the dialog opens with (an empty time server address becomes the
/// default in record first).
OptionsFields optionsFields(ProjectRecord& record);
/// OK: the fields into record, as the rules above say.
void applyOptions(ProjectRecord& record, const OptionsFields& fields);
/// After OK or Cancel: an empty time server address becomes the default.
void closeOptions(ProjectRecord& record);
