#pragma once
// The XML snapshot writer: publishes the primary to quaternary variables of the
// online HART devices of loop 0 as a small XML document on a RAM disk, linked into
// the web server's root as index.xml, rewritten every second for as long as the
// program runs.
//
// Each document is written to a file of its own and renamed over the published
// one, so the web server always serves a whole document. A document is complete
// also when the buffer is short: a device element that no longer fits is left out
// with the devices after it, never cut.

#include <cstddef>
#include <string>
#include <vector>

#include "ServiceNames.h"

class Dbase;

namespace app::xml {

inline constexpr const char* model = "KV3plus";
inline constexpr const char* defaultSerial = "MXXXXXXXXXXXX";
inline constexpr const char* directory = "/mnt/ramdisk";
inline constexpr const char* fileName = "index.xml";
inline constexpr const char* httpdConf = "/etc/httpd.conf";
inline constexpr const char* httpdConfText = ".xml:text/xml\n";
inline constexpr const char* webRoot = "/var/www/html/";
inline constexpr int maxDevices = 16;
inline constexpr size_t bufferSize = 16384;
/// Characters of the serial number that go into a document: a serial number tag
/// of any size cannot crowd the devices out.
inline constexpr size_t maxSerialLength = 1024;

/// The unit text of a HART engineering-unit code; "unknown" for codes not in the
/// table and outside 0 to 255.
const char* unitText(int code);
/// A variable is published when its unit code is 1 to 255 and not 250 (not used).
bool isPublishedUnit(int code);
/// Quality of a device's last reply from its DEVSTAT word (response code in bits
/// 15-8, device status in 7-0): '0' good, '1' uncertain, '2' bad.
char quality(int devstat);
/// The device identifier: manufacturer, device type, device id in hexadecimal.
std::string deviceUid(int manufacturer, int deviceType, int deviceId);
/// The text as an attribute value: cut at its first NUL, markup characters as
/// entities, other control characters and bytes that are no whole UTF-8 character
/// dropped.
std::string attributeText(const std::string& text);

/// What one document shows of one online device.
struct DeviceValues {
    int devstat = 0;
    int manufacturer = 0;  // MANIDCODE
    int deviceType = 0;    // MANDTCODE
    int deviceId = 0;      // DEVIDNO
    struct Variable {
        int unit = 0;
        double value = 0.0;
    };
    Variable variables[4];  // pv, sv, tv, qv
};

/// The whole document, at most bufferSize bytes. serial is an attribute text
/// already; timeStamp is empty before the first time synchronisation.
std::string composeDocument(const std::string& serial, const std::string& timeStamp,
                            const std::vector<DeviceValues>& devices);

/// The writer of one app instance.
class Snapshot {
public:
    /// The suffixes of a device's 17 tags, in the order they are looked up.
    static const char* const sTagSuffixes[17];

    Snapshot();

    /// Finds the tags (32 when SYS:SERIALNO or SYS:SYNCTIMECOUNT is missing, 49
    /// when a device tag is missing), prepares the RAM disk, the web server's
    /// configuration and the link, and publishes the first document (42 when it
    /// cannot be written).
    int start();
    /// Reads the tags and publishes one document; false when it could not be written.
    bool publish();
    /// Reads the tags and composes one document.
    std::string compose();

    const std::string& serial() const { return serial_; }
    size_t deviceCount() const { return devices_.size(); }

private:
    int findTags();
    void prepareWebServer();
    bool writeFile(const std::string& document);

    std::string serial_;
    std::string directory_;
    std::string filePath_;
    Dbase* syncTag_ = nullptr;
    bool synchronised_ = false;
    bool writeFailing_ = false;
    struct Device {
        Dbase* tags[17];
    };
    std::vector<Device> devices_;
};

}  // namespace app::xml

/// Entry function of the app "xml" (argument: the app's Thread).
void* xmlApp(void* arg);
