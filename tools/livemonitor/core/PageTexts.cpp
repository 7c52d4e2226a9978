#include "PageTexts.h"

#include <cstdio>

#include "PollList.h"

std::string decimalText(int value)
{
    return std::to_string(value);
}

std::string hex4Text(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

std::string numberText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%-7.2f", value);
    return text;
}

namespace {

std::string textOf(const TagValues& values, const std::string& name)
{
    std::string text;
    return values.stringValue(name, text) ? text : noValueText;
}

std::string formatted(const TagValues& values, const std::string& name, DeviceFormat format)
{
    int i = 0;
    double d = 0;
    switch (format) {
    case DeviceFormat::Text:
        return textOf(values, name);
    case DeviceFormat::Number:
        return values.doubleValue(name, d) ? numberText(d) : noValueText;
    case DeviceFormat::YesNo:
        return values.intValue(name, i) ? (i != 0 ? "YES" : "NO") : noValueText;
    case DeviceFormat::OnlineOffline:
        return values.intValue(name, i) ? (i != 0 ? "ONLINE" : "OFFLINE") : noValueText;
    case DeviceFormat::Hex4:
        return values.intValue(name, i) ? hex4Text(i) : noValueText;
    case DeviceFormat::Decimal:
        return values.intValue(name, i) ? decimalText(i) : noValueText;
    }
    return noValueText;
}

}  // namespace

GatewayTexts gatewayTexts(const TagValues& values, bool blink)
{
    GatewayTexts t;
    t.productType = textOf(values, "SYS:PRODUCT");
    t.deviceName = textOf(values, "SYS:NAME");
    t.firmwareVersion = textOf(values, "SYS:VERSION");
    t.configVersion = textOf(values, "SYS:CONFIG");
    t.serialNumber = textOf(values, "SYS:SERIALNO");
    t.runStatus = formatted(values, "SYS:RUNOK", DeviceFormat::Decimal);
    int master = 0;
    t.masterType = values.intValue("L0:MADDR", master) ? (master != 0 ? "Primary" : "Secondary") : noValueText;
    int error = 0;
    if (!values.intValue("SYS:ERROR", error)) {
        t.errorStatus = noValueText;
    } else if (error != 0) {
        t.errorStatus = std::to_string(error) + " - SEE STATUS BAR";
        t.errorColour = blink ? LabelColour::Red : LabelColour::Highlight;
    } else {
        t.errorStatus = "None";
    }
    return t;
}

DeviceStatus decodeDeviceStatus(int word)
{
    DeviceStatus s;
    const unsigned low = static_cast<unsigned>(word) & 0xFFu;
    const unsigned first = (static_cast<unsigned>(word) >> 8) & 0xFFu;
    const unsigned flags = (first & 0x80u) ? first : 0;
    s.response = (first & 0x80u) ? 0 : static_cast<int>(first);
    for (unsigned k = 0; k < 8; ++k) {
        s.device[k] = (low >> k) & 1u;
        s.comms[k] = (flags >> k) & 1u;
    }
    return s;
}

DeviceTexts deviceTexts(const TagValues& values, int device)
{
    DeviceTexts t;
    for (size_t i = 0; i < deviceFields.size(); ++i)
        t.values[i] = formatted(values, deviceTagName(device, deviceFields[i].suffix), deviceFields[i].format);
    int word = 0;
    t.statusKnown = values.intValue(deviceTagName(device, "DEVSTAT"), word);
    if (t.statusKnown) {
        t.status = decodeDeviceStatus(word);
        t.lastResponse = decimalText(t.status.response);
        t.lastResponseColour = t.status.response != 0 ? LabelColour::Red : LabelColour::Grey;
    } else {
        t.lastResponse = noValueText;
    }
    return t;
}

std::string connectionText(bool connected, bool errorKnown, int error)
{
    if (!connected)
        return noConnectionText;
    if (!errorKnown)
        return "Default";
    if (error == 0)
        return "Connected";
    if (error == 10)
        return "ERROR : A master device type (Primary/Secondary) conflict has been detected between the KV3 and an "
               "external master device.";
    return "Default";
}
