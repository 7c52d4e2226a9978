#include "Options.h"

#include <climits>

namespace {

std::array<int*, optionPortCount> portsOf(ProjectRecord& record)
{
    return {&record.vcpPort,      &record.modbusTcpPort, &record.encapsulatedPort,
            &record.intercomPort, &record.syslogPort,    &record.hartIpPort};
}

}  // namespace

std::optional<int> portFieldNumber(const std::string& text)
{
    size_t i = text.find_first_not_of(" \t\r\n\v\f");
    if (i == std::string::npos)
        return std::nullopt;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    long long value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN)
        return std::nullopt;
    return static_cast<int>(value);
}

OptionsFields optionsFields(ProjectRecord& record)
{
    closeOptions(record);
    OptionsFields fields;
    std::array<int*, optionPortCount> ports = portsOf(record);
    for (int i = 0; i < optionPortCount; ++i)
        fields.ports[static_cast<size_t>(i)] = std::to_string(*ports[static_cast<size_t>(i)]);
    fields.timeServerAddress = record.timeServerAddress.str();
    fields.useTimeServer = record.timeServerEnable == 1;
    return fields;
}

void applyOptions(ProjectRecord& record, const OptionsFields& fields)
{
    std::array<int*, optionPortCount> ports = portsOf(record);
    for (int i = 0; i < optionPortCount; ++i) {
        std::optional<int> port = portFieldNumber(fields.ports[static_cast<size_t>(i)]);
        if (port && *port > 0)
            *ports[static_cast<size_t>(i)] = *port;
    }
    record.timeServerAddress = fields.timeServerAddress;
    record.timeServerEnable = fields.useTimeServer ? 1 : 0;
}

void closeOptions(ProjectRecord& record)
{
    if (record.timeServerAddress.str().empty())
        record.timeServerAddress = defaultTimeServer;
}
