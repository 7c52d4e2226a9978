#include "HartSimDevice.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <type_traits>

namespace hartsim {

std::vector<uint8_t> DeviceDescription::longAddress() const
{
    return {static_cast<uint8_t>((deviceType >> 8) & 0x3F), static_cast<uint8_t>(deviceType),
            static_cast<uint8_t>(deviceId >> 16), static_cast<uint8_t>(deviceId >> 8), static_cast<uint8_t>(deviceId)};
}

namespace {

std::string trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool number(const std::string& text, long long lo, long long hi, long long& out)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool real(const std::string& text, float& out)
{
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0')
        return false;
    out = v;
    return true;
}

bool hexBytes(const std::string& text, std::vector<uint8_t>& out)
{
    std::istringstream in(text);
    std::vector<uint8_t> bytes;
    for (std::string word; in >> word;) {
        long long v = 0;
        if (!number("0x" + word, 0, 255, v))
            return false;
        bytes.push_back(static_cast<uint8_t>(v));
    }
    if (bytes.empty() || bytes.size() > 25)
        return false;
    out = bytes;
    return true;
}

}  // namespace

const char* descriptionKeys()
{
    return "  polling_address     0 to 63\n"
           "  device_type         expanded device type, 16 bits (long address bytes 0 and 1)\n"
           "  manufacturer_id     16 bits (command 0, HART 7)\n"
           "  device_id           24 bits (long address bytes 2 to 4)\n"
           "  hart_revision       5, 6 or 7 (universal command revision)\n"
           "  device_revision, software_revision, hardware_revision\n"
           "  request_preambles   preambles command 0 asks for\n"
           "  response_preambles  preambles of the device's replies\n"
           "  tag (8 characters), descriptor (16), message (32), date (day/month/year)\n"
           "  pv, pv_step, pv_lower, pv_upper, pv_unit, sv, sv_unit, tv, tv_unit, qv, qv_unit\n"
           "  additional_status   1 to 25 hex bytes for command 48 (\"00 01 00\")\n"
           "  field_device_status the second status byte, in hex or decimal\n"
           "  write_protect       0 or 1\n";
}

bool parseDescription(const std::string& text, DeviceDescription& d, std::string& error)
{
    std::istringstream in(text);
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        line = trim(line);
        if (line.empty())
            continue;
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : trim(line.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : trim(line.substr(eq + 1));
        long long n = 0;
        bool ok = true;
        auto integer = [&](long long lo, long long hi, auto& field) {
            ok = number(value, lo, hi, n);
            if (ok)
                field = static_cast<std::remove_reference_t<decltype(field)>>(n);
        };
        if (key == "polling_address")
            integer(0, 63, d.pollingAddress);
        else if (key == "device_type")
            integer(0, 0xFFFF, d.deviceType);
        else if (key == "manufacturer_id")
            integer(0, 0xFFFF, d.manufacturerId);
        else if (key == "device_id")
            integer(0, 0xFFFFFF, d.deviceId);
        else if (key == "hart_revision")
            integer(5, 7, d.universalRevision);
        else if (key == "device_revision")
            integer(0, 255, d.deviceRevision);
        else if (key == "software_revision")
            integer(0, 255, d.softwareRevision);
        else if (key == "hardware_revision")
            integer(0, 31, d.hardwareRevision);
        else if (key == "request_preambles")
            integer(2, 20, d.requestPreambles);
        else if (key == "response_preambles")
            integer(0, 30, d.responsePreambles);
        else if (key == "tag")
            d.tag = value.substr(0, 8);
        else if (key == "descriptor")
            d.descriptor = value.substr(0, 16);
        else if (key == "message")
            d.message = value.substr(0, 32);
        else if (key == "date") {
            int day = 0, month = 0, year = 0;
            char s1 = 0, s2 = 0;
            std::istringstream date(value);
            ok = static_cast<bool>(date >> day >> s1 >> month >> s2 >> year) && s1 == '/' && s2 == '/' && day >= 1 &&
                 day <= 31 && month >= 1 && month <= 12 && year >= 1900 && year <= 2155;
            if (ok) {
                d.day = day;
                d.month = month;
                d.year = year;
            }
        } else if (key == "pv")
            ok = real(value, d.pv);
        else if (key == "pv_step")
            ok = real(value, d.pvStep);
        else if (key == "pv_lower")
            ok = real(value, d.pvLower);
        else if (key == "pv_upper")
            ok = real(value, d.pvUpper);
        else if (key == "sv")
            ok = real(value, d.sv);
        else if (key == "tv")
            ok = real(value, d.tv);
        else if (key == "qv")
            ok = real(value, d.qv);
        else if (key == "pv_unit")
            integer(0, 255, d.pvUnit);
        else if (key == "sv_unit")
            integer(0, 255, d.svUnit);
        else if (key == "tv_unit")
            integer(0, 255, d.tvUnit);
        else if (key == "qv_unit")
            integer(0, 255, d.qvUnit);
        else if (key == "additional_status")
            ok = hexBytes(value, d.additionalStatus);
        else if (key == "field_device_status")
            integer(0, 255, d.fieldDeviceStatus);
        else if (key == "write_protect")
            integer(0, 1, d.writeProtect);
        else {
            error = "line " + std::to_string(lineNumber) + ": unknown key " + key;
            return false;
        }
        if (!ok) {
            error = "line " + std::to_string(lineNumber) + ": bad value for " + key;
            return false;
        }
    }
    if (d.pvUpper <= d.pvLower) {
        error = "pv_upper must lie above pv_lower";
        return false;
    }
    return true;
}

bool Device::addressedBy(const Frame& r) const
{
    if (r.kind != FrameKind::request)
        return false;
    if (!r.longAddress)
        return r.address.size() == 1 && (r.address[0] & 0x3F) == d_.pollingAddress;
    const std::vector<uint8_t> own = d_.longAddress();
    if (r.address.size() != 5 || (r.address[0] & 0x3F) != own[0])
        return false;
    for (size_t i = 1; i < 5; ++i)
        if (r.address[i] != own[i])
            return false;
    return true;
}

Frame Device::statusOnly(const Frame& r, uint8_t code) const
{
    Frame f;
    f.kind = FrameKind::reply;
    f.longAddress = r.longAddress;
    f.address = r.address;
    if (!f.address.empty())
        f.address[0] &= 0xBF;  // not in burst mode
    f.command = r.command;
    f.data = {code, status()};
    return f;
}

Frame Device::answer(const Frame& r)
{
    uint8_t code = OK;
    std::vector<uint8_t> data = respond(r, code);
    Frame f = statusOnly(r, code);
    f.data.insert(f.data.end(), data.begin(), data.end());
    return f;
}

uint8_t Device::status() const
{
    uint8_t s = d_.fieldDeviceStatus;
    if (configChanged_)
        s |= 0x40;
    for (uint8_t b : d_.additionalStatus)
        if (b)
            s |= 0x10;  // more status available
    return s;
}

void Device::changed()
{
    ++changes_;
    configChanged_ = true;
}

float Device::nextPv()
{
    const float value = d_.pv;
    float next = d_.pv + direction_ * d_.pvStep;
    if (next > d_.pvUpper || next < d_.pvLower) {
        direction_ = -direction_;
        next = d_.pv + direction_ * d_.pvStep;
    }
    d_.pv = next;
    return value;
}

float Device::percentOfRange(float pv) const
{
    return (pv - d_.pvLower) * 100.0f / (d_.pvUpper - d_.pvLower);
}

float Device::loopCurrent(float pv) const
{
    return 4.0f + 16.0f * percentOfRange(pv) / 100.0f;
}

std::vector<uint8_t> Device::respond(const Frame& r, uint8_t& code)
{
    std::vector<uint8_t> out;
    const std::vector<uint8_t>& in = r.data;
    switch (r.command) {
    case 0: {
        out = {254, static_cast<uint8_t>(d_.deviceType >> 8), static_cast<uint8_t>(d_.deviceType),
               static_cast<uint8_t>(d_.requestPreambles), static_cast<uint8_t>(d_.universalRevision),
               static_cast<uint8_t>(d_.deviceRevision), static_cast<uint8_t>(d_.softwareRevision),
               static_cast<uint8_t>(d_.hardwareRevision << 3), 0,
               static_cast<uint8_t>(d_.deviceId >> 16), static_cast<uint8_t>(d_.deviceId >> 8),
               static_cast<uint8_t>(d_.deviceId)};
        if (d_.universalRevision >= 6) {
            out.push_back(static_cast<uint8_t>(d_.responsePreambles));
            out.push_back(4);  // device variables
            out.push_back(static_cast<uint8_t>(changes_ >> 8));
            out.push_back(static_cast<uint8_t>(changes_));
            out.push_back(0);  // extended field device status
        }
        if (d_.universalRevision >= 7) {
            out.push_back(static_cast<uint8_t>(d_.manufacturerId >> 8));
            out.push_back(static_cast<uint8_t>(d_.manufacturerId));
            out.push_back(static_cast<uint8_t>(d_.manufacturerId >> 8));  // private label distributor
            out.push_back(static_cast<uint8_t>(d_.manufacturerId));
            out.push_back(1);  // process automation device
        }
        break;
    }
    case 1:
        out.push_back(d_.pvUnit);
        putFloat(out, nextPv());
        break;
    case 2: {
        const float pv = nextPv();
        putFloat(out, loopCurrent(pv));
        putFloat(out, percentOfRange(pv));
        break;
    }
    case 3: {
        const float pv = nextPv();
        putFloat(out, loopCurrent(pv));
        out.push_back(d_.pvUnit);
        putFloat(out, pv);
        for (auto [unit, value] : {std::pair{d_.svUnit, d_.sv}, std::pair{d_.tvUnit, d_.tv}, std::pair{d_.qvUnit, d_.qv}}) {
            out.push_back(unit);
            putFloat(out, value);
        }
        break;
    }
    case 6:
        if (in.empty()) {
            code = TOO_FEW_DATA_BYTES;
        } else if (in[0] > 63) {
            code = INVALID_SELECTION;
        } else if (d_.writeProtect) {
            code = WRITE_PROTECTED;
        } else {
            d_.pollingAddress = in[0];
            changed();
            out = in;
        }
        break;
    case 12:
        out = packAscii(d_.message, 32);
        break;
    case 13:
        out = packAscii(d_.tag, 8);
        for (uint8_t b : packAscii(d_.descriptor, 16))
            out.push_back(b);
        out.push_back(static_cast<uint8_t>(d_.day));
        out.push_back(static_cast<uint8_t>(d_.month));
        out.push_back(static_cast<uint8_t>(d_.year - 1900));
        break;
    case 17:
        if (in.size() < 24) {
            code = TOO_FEW_DATA_BYTES;
        } else if (d_.writeProtect) {
            code = WRITE_PROTECTED;
        } else {
            d_.message = unpackAscii(in.data(), 24);
            changed();
            out.assign(in.begin(), in.begin() + 24);
        }
        break;
    case 18:
        if (in.size() < 21) {
            code = TOO_FEW_DATA_BYTES;
        } else if (d_.writeProtect) {
            code = WRITE_PROTECTED;
        } else {
            d_.tag = unpackAscii(in.data(), 6);
            d_.descriptor = unpackAscii(in.data() + 6, 12);
            d_.day = in[18];
            d_.month = in[19];
            d_.year = 1900 + in[20];
            changed();
            out.assign(in.begin(), in.begin() + 21);
        }
        break;
    case 48:
        out = d_.additionalStatus;
        break;
    default:
        code = NOT_IMPLEMENTED;
        break;
    }
    return out;
}

}  // namespace hartsim
