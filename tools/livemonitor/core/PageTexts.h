#pragma once
// What the gateway panel and the Device info page show: the texts and colours of
// their labels and status boxes, worked out from the values of one tick. The
// window only copies them into its controls.

#include <array>
#include <string>

/// The value getters of the intercom tag client; false when the tag is not among
/// the tags looked up.
class TagValues {
public:
    virtual ~TagValues() = default;
    virtual bool intValue(const std::string& name, int& out) const = 0;
    virtual bool doubleValue(const std::string& name, double& out) const = 0;
    virtual bool stringValue(const std::string& name, std::string& out) const = 0;
};

/// The colours a label or box is drawn with.
enum class LabelColour {
    Highlight,  // the system's highlight colour
    Red,        // the named colour "red"
    Grey,       // the named colour "grey"
};

/// What a value label shows when its tag could not be read.
inline constexpr const char* noValueText = "-";

struct GatewayTexts {
    std::string productType, deviceName, firmwareVersion, configVersion, serialNumber, runStatus, errorStatus,
        masterType;
    LabelColour errorColour = LabelColour::Highlight;
};

/// The gateway panel from the system tags; blink is the blink flag after this
/// tick's toggle (a non-zero SYS:ERROR is red while it is set).
GatewayTexts gatewayTexts(const TagValues& values, bool blink);

/// How a device tag's value becomes its label's text.
enum class DeviceFormat { YesNo, OnlineOffline, Decimal, Hex4, Number, Text };

struct DeviceField {
    const char* suffix;
    DeviceFormat format;
};

/// The 35 value labels of the Device info page, in this order (the window keeps
/// its labels in the same order).
inline constexpr std::array<DeviceField, 35> deviceFields = {{
    {"ENABLE", DeviceFormat::YesNo},        {"SADDR", DeviceFormat::Decimal},
    {"ONLINE", DeviceFormat::OnlineOffline}, {"POLLCOUNT", DeviceFormat::Decimal},
    {"ERRORCOUNT", DeviceFormat::Decimal},  {"TAG", DeviceFormat::Text},
    {"PV", DeviceFormat::Number},           {"SV", DeviceFormat::Number},
    {"TV", DeviceFormat::Number},           {"QV", DeviceFormat::Number},
    {"PVLOOPMA", DeviceFormat::Number},     {"PVPR", DeviceFormat::Number},
    {"MSG", DeviceFormat::Text},            {"DESC", DeviceFormat::Text},
    {"PVTRANSERNO", DeviceFormat::Decimal}, {"PVTRANSUC", DeviceFormat::Decimal},
    {"PVTRANSUPLIM", DeviceFormat::Number}, {"PVTRANSLOWLIM", DeviceFormat::Number},
    {"PVTRANSMINSPAN", DeviceFormat::Number}, {"PVALMSCODE", DeviceFormat::Decimal},
    {"PVXFERCODE", DeviceFormat::Decimal},  {"PVRUC", DeviceFormat::Decimal},
    {"PVURV", DeviceFormat::Number},        {"PVLRV", DeviceFormat::Number},
    {"PVDAMP", DeviceFormat::Number},       {"MANIDCODE", DeviceFormat::Hex4},
    {"MANDTCODE", DeviceFormat::Hex4},      {"UNICMDREV", DeviceFormat::Decimal},
    {"DEVSPECCMDREV", DeviceFormat::Decimal}, {"SOFTREV", DeviceFormat::Decimal},
    {"CFGXCNT", DeviceFormat::Decimal},     {"EXTDEVSTAT", DeviceFormat::Hex4},
    {"MINPREAMSREQ", DeviceFormat::Decimal}, {"MINPREAMS", DeviceFormat::Decimal},
    {"MAXDEVVARS", DeviceFormat::Decimal},
}};

/// The device status word DEVSTAT: the field device status in the low byte, the
/// first status byte of the last reply above it. A first status byte with bit 7
/// set reports a communication error (its bits are the flags, the response 0);
/// otherwise it is the command response.
struct DeviceStatus {
    std::array<bool, 8> device{};  // box k + 1 of "Device Status" shows bit k
    std::array<bool, 8> comms{};   // box k + 1 of "Communications Status" shows bit k
    int response = 0;
};
DeviceStatus decodeDeviceStatus(int word);

struct DeviceTexts {
    std::array<std::string, 35> values;  // in the order of deviceFields
    DeviceStatus status;
    bool statusKnown = false;            // DEVSTAT was read
    std::string lastResponse;            // "-" when DEVSTAT was not read
    LabelColour lastResponseColour = LabelColour::Grey;
};

/// The Device info page for device d from its tags.
DeviceTexts deviceTexts(const TagValues& values, int device);

/// The texts of the formats: "%d", "0x%04X" and "%-7.2f".
std::string decimalText(int value);
std::string hex4Text(int value);
std::string numberText(double value);

/// The status bar's connection text: SYS:ERROR's meaning when connected.
std::string connectionText(bool connected, bool errorKnown, int error);
inline constexpr const char* noConnectionText = "No connection to target";
