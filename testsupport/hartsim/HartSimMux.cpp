#include "HartSimMux.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace hartsim {

namespace {

constexpr size_t kTextField = 32;
constexpr int kLoops = 16;
constexpr size_t kSearchMethod = 4;  // in the scan settings

std::string trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool number(const std::string& text, long lo, long hi, int& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || text.empty() || *end != '\0' || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool longAddressText(const std::string& text, std::vector<uint8_t>& out)
{
    if (text.size() != 10 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    out.clear();
    for (size_t i = 0; i < 10; i += 2)
        out.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return true;
}

// "<loop>, <polling address>, <long address>, <tag>, <descriptor...>"
bool parseDevice(const std::string& value, LoopDevice& device)
{
    std::vector<std::string> fields;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = value.find(',', at);
        if (comma == std::string::npos)
            return false;
        fields.push_back(trim(value.substr(at, comma - at)));
        at = comma + 1;
    }
    fields.push_back(trim(value.substr(at)));
    if (!number(fields[0], 0, kLoops - 1, device.loop) || !number(fields[1], 0, 63, device.pollingAddress) ||
        !longAddressText(fields[2], device.longAddress) || fields[3].empty() || fields[3].size() > kTextField ||
        fields[4].size() > kTextField)
        return false;
    device.tag = fields[3];
    device.descriptor = fields[4];
    return true;
}

void putText(std::vector<uint8_t>& out, const std::string& text)
{
    for (size_t i = 0; i < kTextField; ++i)
        out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

void putWord(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

bool byLoopAndAddress(const LoopDevice& a, const LoopDevice& b)
{
    return a.loop != b.loop ? a.loop < b.loop : a.pollingAddress < b.pollingAddress;
}

}  // namespace

DeviceDescription MultiplexerDescription::defaultIdentity()
{
    DeviceDescription d;
    d.pollingAddress = 1;  // beside a field device at 0
    d.deviceType = 0xE04D;
    d.deviceId = 0x000101;
    d.tag = "MUX01";
    d.descriptor = "HART MULTIPLEXER";
    d.message = "SIMULATED HART MULTIPLEXER";
    d.pvStep = 0.0f;
    return d;
}

bool parseMultiplexer(const std::string& text, MultiplexerDescription& d, std::string& error)
{
    // The multiplexer's own lines are taken out (blank lines keep the numbering);
    // the rest describes its identity as a field device's description would.
    std::istringstream in(text);
    std::string identity;
    std::vector<LoopDevice> devices;
    int rebuildMs = d.rebuildMs;
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        std::string content = line;
        const size_t hash = content.find('#');
        if (hash != std::string::npos)
            content.erase(hash);
        const size_t eq = content.find('=');
        const std::string key = trim(content.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : trim(content.substr(eq + 1));
        if (key == "device") {
            LoopDevice device;
            if (!parseDevice(value, device)) {
                error = "line " + std::to_string(lineNumber) + ": bad device (loop, polling address, "
                        "long address, tag, descriptor)";
                return false;
            }
            devices.push_back(device);
            identity += "\n";
        } else if (key == "rebuild_ms") {
            if (!number(value, 0, 3600000, rebuildMs)) {
                error = "line " + std::to_string(lineNumber) + ": bad value for rebuild_ms";
                return false;
            }
            identity += "\n";
        } else {
            identity += line + "\n";
        }
    }
    if (!parseDescription(identity, d.identity, error))
        return false;
    d.rebuildMs = rebuildMs;
    if (!devices.empty())
        d.devices = devices;
    return true;
}

Multiplexer::Multiplexer(MultiplexerDescription d) : d_(std::move(d)), device_(d_.identity), table_(d_.devices)
{
    std::stable_sort(table_.begin(), table_.end(), byLoopAndAddress);
}

void Multiplexer::finishRebuild(Clock::time_point now)
{
    if (!rebuilding_ || now < rebuildEnd_)
        return;
    rebuilding_ = false;
    lastMask_ = rebuildMask_;
    const bool onlyAddressZero = settings_[kSearchMethod] == 0;
    std::vector<LoopDevice> table;
    for (const LoopDevice& entry : table_)
        if (!(rebuildMask_ & (1u << entry.loop)))
            table.push_back(entry);
    for (int loop = 0; loop < kLoops; ++loop) {
        if (!(rebuildMask_ & (1u << loop)))
            continue;
        std::vector<LoopDevice> attached;
        for (const LoopDevice& device : d_.devices)
            if (device.loop == loop)
                attached.push_back(device);
        std::stable_sort(attached.begin(), attached.end(), byLoopAndAddress);
        // Either search finds at most one device on a loop: the one at address 0, or
        // the first that answers.
        if (!attached.empty() && (!onlyAddressZero || attached.front().pollingAddress == 0))
            table.push_back(attached.front());
    }
    std::stable_sort(table.begin(), table.end(), byLoopAndAddress);
    table_ = table;
}

Frame Multiplexer::answer(const Frame& request, Clock::time_point now)
{
    finishRebuild(now);
    if (request.command < MUX_READ_TABLE_SIZE || request.command > MUX_REBUILD_LOOPS) {
        if (request.command != 48)
            return device_.answer(request);
        Frame reply = device_.answer(request);
        if (rebuilding(now) && reply.data.size() > 2) {
            reply.data[2] |= 0x40;
            reply.data[1] |= 0x10;  // more status available
        }
        return reply;
    }
    if (!request.longAddress)
        return device_.statusOnly(request, NOT_IMPLEMENTED);
    uint8_t code = OK;
    const std::vector<uint8_t> data = respond(request, code, now);
    Frame reply = device_.statusOnly(request, code);
    reply.data.insert(reply.data.end(), data.begin(), data.end());
    return reply;
}

std::vector<uint8_t> Multiplexer::respond(const Frame& r, uint8_t& code, Clock::time_point now)
{
    std::vector<uint8_t> out;
    const std::vector<uint8_t>& in = r.data;
    if (rebuilding(now)) {
        code = BUSY;
        return out;
    }
    switch (r.command) {
    case MUX_READ_TABLE_SIZE:
        out.push_back(static_cast<uint8_t>(table_.size()));
        putWord(out, lastMask_);
        out.push_back(settings_[kSearchMethod]);
        break;
    case MUX_READ_TABLE_ENTRY: {
        if (in.empty()) {
            code = TOO_FEW_DATA_BYTES;
            break;
        }
        if (in[0] >= table_.size()) {
            code = INVALID_SELECTION;
            break;
        }
        const LoopDevice& e = table_[in[0]];
        out = {in[0], static_cast<uint8_t>(e.loop), static_cast<uint8_t>(e.pollingAddress)};
        out.insert(out.end(), e.longAddress.begin(), e.longAddress.end());
        putText(out, e.tag);
        putText(out, e.descriptor);
        break;
    }
    case MUX_WRITE_SCAN_SETTINGS:
        if (in.size() < sizeof settings_) {
            code = TOO_FEW_DATA_BYTES;
        } else if (in[kSearchMethod] > 1) {
            code = INVALID_SELECTION;
        } else {
            std::copy(in.begin(), in.begin() + sizeof settings_, settings_);
            out.assign(in.begin(), in.begin() + sizeof settings_);
        }
        break;
    case MUX_REBUILD_LOOPS:
        if (in.size() < 2) {
            code = TOO_FEW_DATA_BYTES;
        } else {
            rebuildMask_ = static_cast<uint16_t>((in[0] << 8) | in[1]);
            rebuilding_ = true;
            rebuildEnd_ = now + std::chrono::milliseconds(d_.rebuildMs);
            out.assign(in.begin(), in.begin() + 2);
        }
        break;
    default:
        code = NOT_IMPLEMENTED;
        break;
    }
    return out;
}

}  // namespace hartsim
