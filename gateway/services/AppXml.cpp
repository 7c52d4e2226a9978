#include "AppXml.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassDbase.h"
#include "ClassThread.h"
#include "CommandRunner.h"
#include "ClassSyslog.h"
#include "DevicePaths.h"
#include "FileReplace.h"
#include "ResultCodes.h"
#include "TimeLib.h"

namespace app::xml {

namespace {

// Indexed by the HART engineering-unit code.
const char* const sUnitTexts[256] = {
    "unknown", "inH2O", "inHg", "ftH2O", "mmH2O", "mmHg", "psi", "bar",  // 0
    "mbar", "g/cm2", "kg/cm2", "Pa", "kPa", "Torr", "at", "ft3/min",  // 8
    "gal/min", "l/min", "gal", "m3/h", "ft/s", "m/s", "gal/s", "Mgal/d",  // 16
    "l/s", "Ml/d", "ft3/s", "ft3/d", "m3/s", "m3/d", "gal", "gal",  // 24
    "°C", "°F", "°R", "K", "mV", "Ω", "Hz", "mA",  // 32
    "gal", "l", "gal", "m3", "ft", "m", "bbl", "in",  // 40
    "cm", "mm", "min", "s", "h", "d", "cSt", "cP",  // 48
    "unknown", "%", "V", "pH", "g", "kg", "t", "lb",  // 56
    "ton", "ton", "unknown", "unknown", "unknown", "J", "g/s", "g/min",  // 64
    "g/h", "kg/s", "kg/m", "kg/h", "kg/d", "t/min", "t/h", "t/d",  // 72
    "lb/s", "lb/min", "lb/h", "lb/d", "ton/min", "ton/h", "ton/d", "ton",  // 80
    "ton", "DTH", "SG", "g/cm3", "kg/m3", "lb/gal", "lb/ft3", "g/ml",  // 88
    "kg/l", "g/l", "lb/in3", "ton/yd3", "°Tw", "°Bx", "B°", "B°",  // 96
    "Degrees", "%", "%", "ºBg", "proof/vol", "proof/mass", "bu", "yd3",  // 104
    "ft3", "in3", "in/s", "in/min", "ft/min", "°/s", "rps", "rpm",  // 112
    "m/h", "Nm3/s", "Nl/h", "SCF/min", "bbl", "oz", "lbf", "kW",  // 120
    "kWh", "hp", "ft3/h", "m3/min", "bbl/s", "bbl/min", "bbl/h", "bbl/d",  // 128
    "gal/h", "gal", "l/h", "ppm", "Mcal(th)/h", "MJ/h", "Btu/h", "unknown",  // 136
    "unknown", "inH2O", "μg/l", "μg/m3", "%", "vol%", "%", "ft-16",  // 144
    "ft3/lb", "pF", "ml/l", "μl/l", "dB", "unknown", "unknown", "unknown",  // 152
    "°P", "%LEL", "Mcal(th)", "kΩ", "MJ", "Btu", "Nm3", "Nl",  // 160
    "SCF", "ppb", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",  // 168
    "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",  // 176
    "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",  // 184
    "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",  // 192
    "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",  // 200
    "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",  // 208
    "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",  // 216
    "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",  // 224
    "unknown", "unknown", "unknown", "gal/d", "hl", "MPa", "inH2O", "mmH2O",  // 232
    "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",  // 240
    "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",  // 248
};

enum Suffix {
    ONLINE, DEVSTAT, MANDTCODE, MANIDCODE, DEVIDNO,
    PV, PVUC, PVDVCODE, SV, SVUC, SVDVCODE, TV, TVUC, TVDVCODE, QV, QVUC, QVDVCODE
};
const char* const sSensorNames[4] = {"pv", "sv", "tv", "qv"};
constexpr const char* trailer = "</gtw>\n</dulPax>\n";

int readInt(Dbase* tag)
{
    int value = 0;
    tag->readValue(value, 0, false);
    return value;
}

}  // namespace

const char* const Snapshot::sTagSuffixes[17] = {
    ":ONLINE", ":DEVSTAT", ":MANDTCODE", ":MANIDCODE", ":DEVIDNO", ":PV", ":PVUC", ":PVDVCODE", ":SV",
    ":SVUC", ":SVDVCODE", ":TV", ":TVUC", ":TVDVCODE", ":QV", ":QVUC", ":QVDVCODE"};

const char* unitText(int code)
{
    return code >= 0 && code <= 255 ? sUnitTexts[code] : "unknown";
}

bool isPublishedUnit(int code)
{
    return code >= 1 && code <= 255 && code != 250;
}

char quality(int devstat)
{
    const int response = (devstat >> 8) & 0xFF;
    const int status = devstat & 0xFF;
    if (response & 0x80)
        return '2';  // communication error
    if (response == 0) {
        if (status & 0x80)
            return '2';  // device malfunction
        return (status & 0x07) ? '1' : '0';
    }
    // Warnings (uncertain) among the command response codes; the rest are errors.
    const bool warning = response == 8 || response == 14 || (response >= 24 && response <= 27) ||
                         (response >= 30 && response <= 31) || response >= 96;
    return warning ? '1' : '2';
}

std::string deviceUid(int manufacturer, int deviceType, int deviceId)
{
    char text[3 * 8 + 1];
    std::snprintf(text, sizeof text, "%02X%02X%06X", static_cast<unsigned>(manufacturer),
                  static_cast<unsigned>(deviceType), static_cast<unsigned>(deviceId));
    return text;
}

namespace {

// Length of the UTF-8 character that starts at text[i] when it is whole and one
// that an XML document may hold; 0 for any other byte.
size_t utf8CharLength(const std::string& text, size_t i)
{
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;   // no overlong form
        if (lead == 0xED)
            high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // up to U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = at(i + k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
            return 0;
    }
    if (lead == 0xEF && at(i + 1) == 0xBF && at(i + 2) >= 0xBE)
        return 0;  // U+FFFE and U+FFFF are no XML characters
    return length;
}

}  // namespace

std::string attributeText(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\0': return out;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) >= 0x80) {
                // The document is UTF-8: one stray byte would make the whole of it
                // unreadable for the web client.
                const size_t length = utf8CharLength(text, i);
                out.append(text, i, length);
                if (length > 0)
                    i += length - 1;
            } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
                out += c;
            }
        }
    }
    return out;
}

std::string composeDocument(const std::string& serial, const std::string& timeStamp,
                            const std::vector<DeviceValues>& devices)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<dulPax ver=\"1.0\">\n<gtw model=\"";
    doc += model;
    doc += "\" uid=\"" + serial + "\">\n";
    const size_t trailerSize = std::char_traits<char>::length(trailer);
    for (const DeviceValues& device : devices) {
        std::string dev = "<dev uid=\"" + deviceUid(device.manufacturer, device.deviceType, device.deviceId) + "\">\n";
        for (int i = 0; i < 4; ++i) {
            const DeviceValues::Variable& v = device.variables[i];
            if (!isPublishedUnit(v.unit))
                continue;
            // %f of the largest double has 309 digits before the point.
            char sen[512];
            std::snprintf(sen, sizeof sen,
                          "<sen uid=\"%s\">\n<msm u=\"%s\" d=\"float\" q=\"%c\" ts=\"%s\">%f</msm>\n</sen>\n",
                          sSensorNames[i], unitText(v.unit), quality(device.devstat), timeStamp.c_str(), v.value);
            dev += sen;
        }
        dev += "</dev>\n";
        if (doc.size() + dev.size() + trailerSize > bufferSize)
            break;
        doc += dev;
    }
    doc += trailer;
    return doc;
}

Snapshot::Snapshot()
    : serial_(defaultSerial),
      directory_(DevicePaths::resolve(directory)),
      filePath_(directory_ + "/" + fileName)
{
}

int Snapshot::findTags()
{
    Dbase* serialTag = Dbase::findObject("SYS:SERIALNO");
    if (serialTag == nullptr)
        return result::stopped;
    std::string serial;
    serialTag->readValue(serial, 0, false);
    serial_ = attributeText(serial.substr(0, maxSerialLength));
    syncTag_ = Dbase::findObject("SYS:SYNCTIMECOUNT");
    if (syncTag_ == nullptr)
        return result::stopped;

    for (int index = 0; index < maxDevices; ++index) {
        const std::string prefix = "L0D" + std::to_string(index);
        Device device{};
        device.tags[ONLINE] = Dbase::findObject(prefix + sTagSuffixes[ONLINE]);
        if (device.tags[ONLINE] == nullptr)
            break;
        for (int s = DEVSTAT; s <= QVDVCODE; ++s) {
            const std::string tagName = prefix + sTagSuffixes[s];
            device.tags[s] = Dbase::findObject(tagName);
            if (device.tags[s] == nullptr) {
                std::printf("Cannot find tag [%s]\n", tagName.c_str());
                std::fflush(stdout);
                return result::tagNotFound;
            }
        }
        devices_.push_back(device);
    }
    return result::ok;
}

// The commands' results are not looked at: on the device each of them either works
// or leaves a state that the next step copes with.
void Snapshot::prepareWebServer()
{
    DIR* dir = opendir(directory_.c_str());
    if (dir != nullptr)
        closedir(dir);
    else
        CommandRunner::run("mkdir " + directory_);

    const std::string conf = DevicePaths::resolve(httpdConf);
    if (access(conf.c_str(), R_OK) != 0) {
        const int error = FileReplace::replace(conf, httpdConfText, app::xml::name);
        if (error == 0)
            CommandRunner::run("chown www-data:www-data " + conf);
        else
            tdebug(3, "%s: Cannot write %s: %s", app::xml::name, conf.c_str(), FileReplace::reason(error).c_str());
    }

    CommandRunner::run("mount -t tmpfs -o size=10M tmpfs " + directory_);
}

// Readable by the web server whatever the process's umask. A failure is logged
// once, not every second while the RAM disk stays full.
bool Snapshot::writeFile(const std::string& document)
{
    const int error = FileReplace::replace(filePath_, document, app::xml::name, FileReplace::Access::ReadableByAll);
    if (error != 0 && !writeFailing_)
        tdebug(3, "%s: Cannot write %s: %s", app::xml::name, filePath_.c_str(), FileReplace::reason(error).c_str());
    writeFailing_ = error != 0;
    return error == 0;
}

std::string Snapshot::compose()
{
    if (!synchronised_ && readInt(syncTag_) > 0)
        synchronised_ = true;
    char stamp[32] = "";
    if (synchronised_)
        TimeLib::getMeasTS(stamp, sizeof stamp);

    std::vector<DeviceValues> values;
    for (const Device& device : devices_) {
        const int online = readInt(device.tags[ONLINE]);
        DeviceValues v;
        v.devstat = readInt(device.tags[DEVSTAT]);
        if (online == 0)
            continue;
        v.deviceType = readInt(device.tags[MANDTCODE]);
        v.manufacturer = readInt(device.tags[MANIDCODE]);
        v.deviceId = readInt(device.tags[DEVIDNO]);
        for (int i = 0; i < 4; ++i) {
            const int first = PV + 3 * i;  // value, unit code, device-variable code
            readInt(device.tags[first + 2]);
            v.variables[i].unit = readInt(device.tags[first + 1]);
            if (isPublishedUnit(v.variables[i].unit))
                device.tags[first]->readValue(v.variables[i].value, 0, false);
        }
        values.push_back(v);
    }
    return composeDocument(serial_, stamp, values);
}

bool Snapshot::publish()
{
    return writeFile(compose());
}

int Snapshot::start()
{
    int result = findTags();
    if (result != result::ok)
        return result;
    prepareWebServer();
    if (!publish())
        return result::outputNotOpened;
    const std::string link = DevicePaths::resolve(webRoot) + fileName;
    CommandRunner::run("ln -f -s " + filePath_ + " " + link);
    CommandRunner::run("chown www-data:www-data " + link);
    return result::ok;
}

}  // namespace app::xml

namespace {

std::string usage(const Thread& thread)
{
    return Thread::usageText(thread.getName(), " [<opts>]", thread.getDescription(),
                             {"    name      xml file name"}, {"    -?        Show options"});
}

// The first argument without "-" is kept as the name (the file is index.xml all
// the same); the first with "-" ends the app.
AppOptionTable optionTable(Thread& thread, std::string& nameArgument)
{
    return {{}, [&thread] { return usage(thread); }, takeFirst(nameArgument), result::stopped, result::stopped};
}

}  // namespace

void* xmlApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    app::xml::Snapshot snapshot;
    std::string nameArgument;
    const AppOptionTable options = optionTable(*thread, nameArgument);
    AppCourse course;
    course.options = &options;
    course.initialise = [&snapshot] { return snapshot.start(); };
    course.initialisedWord = "Initialized";
    course.run = [&snapshot]() -> int {
        for (;;) {
            snapshot.publish();
            TimeLib::sleepMS(1000);
        }
    };
    return runAppCourse(thread, course);
}
