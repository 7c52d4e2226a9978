#pragma once
// The simulated HART field device: its description (read from a small text of
// "key = value" lines) and the answers to the commands it knows.
//
// Commands: 0 read unique identifier, 1 primary variable, 2 loop current and
// percent of range, 3 dynamic variables and loop current, 6 write polling address,
// 12 read message, 13 read tag, descriptor and date, 17 write message, 18 write
// tag, descriptor and date, 48 additional device status. Every other command gets
// response code 64 (not implemented). The primary variable moves by pv_step on
// every read of commands 1 to 3, back and forth between its range limits, so a
// reader sees a live value.

#include <cstdint>
#include <string>
#include <vector>

#include "HartSimFrame.h"

namespace hartsim {

struct DeviceDescription {
    int pollingAddress = 0;
    uint16_t deviceType = 0xE0A5;       // expanded device type (HART 5: manufacturer, type)
    uint16_t manufacturerId = 0x00E0;
    uint32_t deviceId = 0x123456;       // 24 bits
    int universalRevision = 7;          // 5, 6 or 7
    int deviceRevision = 1;
    int softwareRevision = 1;
    int hardwareRevision = 1;
    int requestPreambles = 5;           // what command 0 asks of a master
    int responsePreambles = 5;          // what the device sends
    std::string tag = "SIM TT01";
    std::string descriptor = "SIMULATED DEVICE";
    std::string message = "HART FIELD DEVICE SIMULATOR";
    int day = 1, month = 1, year = 2024;
    uint8_t pvUnit = 32;                // degrees Celsius
    float pv = 21.5f;
    float pvStep = 0.25f;
    float pvLower = 0.0f, pvUpper = 100.0f;
    uint8_t svUnit = 32, tvUnit = 32, qvUnit = 32;
    float sv = 22.0f, tv = 23.0f, qv = 24.0f;
    std::vector<uint8_t> additionalStatus = {0, 0, 0, 0, 0, 0};
    uint8_t fieldDeviceStatus = 0;
    bool writeProtect = false;

    /// The five bytes of the long address (master and burst bits clear).
    std::vector<uint8_t> longAddress() const;
};

/// Reads "key = value" lines ("#" starts a comment) over the defaults in d. False
/// with a message naming the line for an unknown key or a bad value.
bool parseDescription(const std::string& text, DeviceDescription& d, std::string& error);
/// The keys and their meaning, for the program's usage text.
const char* descriptionKeys();

/// Response codes the simulator uses.
enum ResponseCode : uint8_t {
    OK = 0,
    INVALID_SELECTION = 2,
    TOO_FEW_DATA_BYTES = 5,
    WRITE_PROTECTED = 7,
    BUSY = 32,
    DR_INITIATED = 33,
    DR_RUNNING = 34,
    DR_DEAD = 35,
    DR_CONFLICT = 36,
    NOT_IMPLEMENTED = 64,
};

class Device {
public:
    explicit Device(DeviceDescription d) : d_(std::move(d)) {}

    /// Whether a request frame is addressed to this device.
    bool addressedBy(const Frame& request) const;
    /// The reply to a request addressed to it (address and master bit copied).
    Frame answer(const Frame& request);
    /// A reply with only the status bytes, carrying code.
    Frame statusOnly(const Frame& request, uint8_t code) const;

    const DeviceDescription& description() const { return d_; }
    DeviceDescription& description() { return d_; }
    int configChangeCounter() const { return changes_; }

private:
    std::vector<uint8_t> respond(const Frame& request, uint8_t& code);
    float nextPv();
    float loopCurrent(float pv) const;
    float percentOfRange(float pv) const;
    uint8_t status() const;
    void changed();

    DeviceDescription d_;
    int changes_ = 0;
    bool configChanged_ = false;
    float direction_ = 1.0f;
};

}  // namespace hartsim
