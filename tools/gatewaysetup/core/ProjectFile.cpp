#include "ProjectFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Platform.h"
#include "TextFile.h"
#include "TextFormat.h"

std::vector<std::string> projectFileLines(const ProjectRecord& r)
{
    std::vector<std::string> out;
    out.push_back(formatText("KVX VERSION:%s", projectFileVersion));
    out.emplace_back();
    out.push_back(formatText("KVX TAGNAME:%s", r.tagName.c_str()));
    out.push_back(formatText("MODE:%s", r.mode.c_str()));
    out.push_back(formatText("REMOTE IP:%s", r.remoteIp.c_str()));
    out.push_back(formatText("BRIDGE NETWORK BUFFER TIME:%d", r.bridgeBufferTime));
    out.push_back(formatText("VCP PORT NUMBER:%d", r.vcpPort));
    out.push_back(formatText("MTCP PORT NUMBER:%d", r.modbusTcpPort));
    out.push_back(formatText("MENCAP PORT NUMBER:%d", r.encapsulatedPort));
    out.push_back(formatText("INTERCOM PORT NUMBER:%d", r.intercomPort));
    out.push_back(formatText("SYSLOG PORT NUMBER:%d", r.syslogPort));
    out.push_back(formatText("HARTIPTCP PORT NUMBER:%d", r.hartIpPort));
    out.push_back(formatText("TMS ADDRESS:%s", r.timeServerAddress.c_str()));
    out.push_back(formatText("TMS ENABLE:%d", r.timeServerEnable));
    out.emplace_back();
    out.push_back(formatText("KVX PRIMARY MASTER:%d", r.primaryMaster));
    out.push_back(formatText("POLLING DEFERRAL MODE:%s", r.deferralMode.c_str()));
    out.emplace_back();
    out.push_back(formatText("SERIAL PORT FUNCTION:%s", r.serialFunction.c_str()));
    out.push_back(formatText("SERIAL PORT TYPE:%s", r.serialInterface.c_str()));
    out.push_back(formatText("SERIAL PORT BAUDRATE:%d", r.baudRate));
    out.push_back(formatText("SERIAL PORT PARITY:%s", r.parity.c_str()));
    out.push_back(formatText("SERIAL PORT STOPBITS:%d", r.stopBits));
    out.emplace_back();
    out.push_back(formatText("MODBUS RTU ADDRESS:%d", r.rtuAddress));
    out.push_back(formatText("AUTOMATIC MODBUS MAP:%d", r.automaticMap));
    out.push_back(formatText("MODBUS FLOAT SWAP BYTES:%d", r.swapBytes));
    out.push_back(formatText("MODBUS FLOAT SWAP WORDS:%d", r.swapWords));
    out.push_back(formatText("MODBUS FLOAT SWAP LONGS:%d", r.swapLongs));
    out.push_back(formatText("MODBUS NAN CTRL:%d", r.nanControl));
    out.emplace_back();
    out.push_back(formatText("DEVICE COUNT:%d", r.deviceCount));

    int devices = std::min(std::max(r.deviceCount, 0), maxDevices);
    for (int d = 0; d < devices; ++d) {
        const HartDevice& dev = r.devices[static_cast<size_t>(d)];
        out.emplace_back();
        out.push_back(formatText("FOR DEVICE:%d", d));
        out.push_back(formatText("DEVICE NAME:%s", dev.deviceName.c_str()));
        out.push_back(formatText("TYPE:%s", dev.deviceType.c_str()));
        out.push_back(formatText("POLL ADDRESS:%d", dev.pollAddress));
        out.push_back(formatText("LONG ADDRESS:%s", dev.longAddress.c_str()));
        out.push_back(formatText("ENABLE:%d", dev.enable));
        int commands = std::min(std::max(dev.commandCount, 0), maxCommands);
        for (int c = 0; c < commands; ++c) {
            const HartCommand& cmd = dev.commands[static_cast<size_t>(c)];
            out.push_back(formatText("HARTCMD:%d %d %d %d", cmd.commandNumber, cmd.cycle, cmd.pollFlag, cmd.writeFlag));
            if (cmd.argCount > 0) {
                std::string line = "CMDARGS:";
                int args = std::min(cmd.argCount, maxCommandArgs);
                for (int a = 0; a < args; ++a)
                    line += formatText("%d ", cmd.commandArgs[static_cast<size_t>(a)]);
                out.push_back(line);
            }
        }
    }
    return out;
}

bool parseWholeDecimal(const std::string& text, int& value)
{
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    const char* digits = p;
    if (*digits == '+' || *digits == '-')
        ++digits;
    if (*digits < '0' || *digits > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    if (errno == ERANGE || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    // strtoll stops at an embedded NUL too: the text must have ended there.
    if (static_cast<size_t>(end - text.c_str()) != text.size())
        return false;
    value = static_cast<int>(v);
    return true;
}

namespace {

bool isTokenSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::vector<std::string> splitTokens(const std::string& text)
{
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isTokenSeparator(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !isTokenSeparator(text[i]))
            ++i;
        if (i > start)
            tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

void takeNumber(const std::string& value, int& field)
{
    int v;
    if (parseWholeDecimal(value, v))
        field = v;
}

// The gateway's tag name carries only letters and digits.
std::string tagNameCharacters(const std::string& text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        out += '_';
        // One "_" for the whole character, however many bytes it takes.
        ++i;
        if (c >= 0xC0)
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
                ++i;
    }
    return out;
}

HartDevice* currentDevice(ProjectRecord& record, const ProjectParseState& state)
{
    if (state.deviceSlot < 0 || state.deviceSlot >= maxDevices)
        return nullptr;
    return &record.devices[static_cast<size_t>(state.deviceSlot)];
}

}  // namespace

void ParseProjectLine(ProjectRecord& r, const std::string& line, ProjectParseState& state)
{
    auto has = [&](const char* key, std::string& value) {
        size_t n = std::strlen(key);
        if (line.compare(0, n, key) != 0)
            return false;
        value = line.substr(n);
        return true;
    };
    std::string v;

    if (has("DEVICE COUNT:", v)) {
        int n;
        if (parseWholeDecimal(v, n) && n >= 0 && n <= maxDevices)
            r.deviceCount = n;
    } else if (has("POLLING DEFERRAL MODE:", v)) {
        r.deferralMode = v;
    } else if (has("SERIAL PORT FUNCTION:", v)) {
        r.serialFunction = v;
    } else if (has("SERIAL PORT TYPE:", v)) {
        r.serialInterface = v;
    } else if (has("SERIAL PORT BAUDRATE:", v)) {
        takeNumber(v, r.baudRate);
    } else if (has("SERIAL PORT PARITY:", v)) {
        r.parity = v;
    } else if (has("SERIAL PORT STOPBITS:", v)) {
        takeNumber(v, r.stopBits);
    } else if (has("MODBUS RTU ADDRESS:", v)) {
        takeNumber(v, r.rtuAddress);
    } else if (has("AUTOMATIC MODBUS MAP:", v)) {
        takeNumber(v, r.automaticMap);
    } else if (has("KVX TAGNAME:", v)) {
        r.tagName = v;
        r.tagName = tagNameCharacters(r.tagName.str());
    } else if (has("MODE:", v)) {
        r.mode = v;
    } else if (has("REMOTE IP:", v)) {
        r.remoteIp = v;
    } else if (has("BRIDGE NETWORK BUFFER TIME:", v)) {
        takeNumber(v, r.bridgeBufferTime);
    } else if (has("KVX PRIMARY MASTER:", v)) {
        takeNumber(v, r.primaryMaster);
    } else if (has("MODBUS FLOAT SWAP BYTES:", v)) {
        takeNumber(v, r.swapBytes);
    } else if (has("MODBUS FLOAT SWAP WORDS:", v)) {
        takeNumber(v, r.swapWords);
    } else if (has("MODBUS FLOAT SWAP LONGS:", v)) {
        takeNumber(v, r.swapLongs);
    } else if (has("MODBUS NAN CTRL:", v)) {
        takeNumber(v, r.nanControl);
    } else if (has("FOR DEVICE:", v)) {
        int slot;
        // A slot number that cannot be read selects no slot: the lines that follow
        // must not land on the previous device.
        state.deviceSlot = parseWholeDecimal(v, slot) ? slot : -1;
        state.latestCommand = -1;
        if (HartDevice* dev = currentDevice(r, state))
            dev->commandCount = 0;
    } else if (has("DEVICE NAME:", v)) {
        if (HartDevice* dev = currentDevice(r, state))
            dev->deviceName = v;
    } else if (has("TYPE:", v)) {
        if (HartDevice* dev = currentDevice(r, state))
            dev->deviceType = v;
    } else if (has("POLL ADDRESS:", v)) {
        if (HartDevice* dev = currentDevice(r, state))
            takeNumber(v, dev->pollAddress);
    } else if (has("LONG ADDRESS:", v)) {
        if (HartDevice* dev = currentDevice(r, state))
            dev->longAddress = v;
    } else if (has("ENABLE:", v)) {
        if (HartDevice* dev = currentDevice(r, state))
            takeNumber(v, dev->enable);
    } else if (has("HARTCMD:", v)) {
        state.latestCommand = -1;
        HartDevice* dev = currentDevice(r, state);
        std::vector<std::string> tokens = splitTokens(v);
        if (!dev || (tokens.size() != 3 && tokens.size() != 4))
            return;
        if (dev->commandCount < 0 || dev->commandCount >= maxCommands)
            return;  // the device's command table is full
        HartCommand& cmd = dev->commands[static_cast<size_t>(dev->commandCount)];
        takeNumber(tokens[0], cmd.commandNumber);
        takeNumber(tokens[1], cmd.cycle);
        takeNumber(tokens[2], cmd.pollFlag);
        if (tokens.size() == 4)
            takeNumber(tokens[3], cmd.writeFlag);
        else
            cmd.writeFlag = 0;
        state.latestCommand = dev->commandCount;
        ++dev->commandCount;
    } else if (has("CMDARGS:", v)) {
        HartDevice* dev = currentDevice(r, state);
        if (!dev || state.latestCommand < 0 || state.latestCommand >= maxCommands)
            return;
        HartCommand& cmd = dev->commands[static_cast<size_t>(state.latestCommand)];
        int count = 0;
        for (const std::string& token : splitTokens(v)) {
            if (count == maxCommandArgs)
                break;
            int arg;
            if (parseWholeDecimal(token, arg))
                cmd.commandArgs[static_cast<size_t>(count++)] = arg;
        }
        cmd.argCount = count;
    } else if (has("VCP PORT NUMBER:", v)) {
        int port;
        if (parseWholeDecimal(v, port))
            r.vcpPort = port == 5094 ? 772 : port;
    } else if (has("MTCP PORT NUMBER:", v)) {
        takeNumber(v, r.modbusTcpPort);
    } else if (has("MENCAP PORT NUMBER:", v)) {
        takeNumber(v, r.encapsulatedPort);
    } else if (has("INTERCOM PORT NUMBER:", v)) {
        takeNumber(v, r.intercomPort);
    } else if (has("SYSLOG PORT NUMBER:", v)) {
        takeNumber(v, r.syslogPort);
    } else if (has("HARTIPTCP PORT NUMBER:", v)) {
        takeNumber(v, r.hartIpPort);
    } else if (has("TMS ADDRESS:", v)) {
        r.timeServerAddress = v;
    } else if (has("TMS ENABLE:", v)) {
        takeNumber(v, r.timeServerEnable);
    }
}

namespace {

// Every key the writer writes; the reader knows each but the version.
constexpr const char* kProjectFileKeys[] = {
    "KVX VERSION:", "KVX TAGNAME:", "MODE:", "REMOTE IP:", "BRIDGE NETWORK BUFFER TIME:", "VCP PORT NUMBER:",
    "MTCP PORT NUMBER:", "MENCAP PORT NUMBER:", "INTERCOM PORT NUMBER:", "SYSLOG PORT NUMBER:",
    "HARTIPTCP PORT NUMBER:", "TMS ADDRESS:", "TMS ENABLE:", "KVX PRIMARY MASTER:", "POLLING DEFERRAL MODE:",
    "SERIAL PORT FUNCTION:", "SERIAL PORT TYPE:", "SERIAL PORT BAUDRATE:", "SERIAL PORT PARITY:",
    "SERIAL PORT STOPBITS:", "MODBUS RTU ADDRESS:", "AUTOMATIC MODBUS MAP:", "MODBUS FLOAT SWAP BYTES:",
    "MODBUS FLOAT SWAP WORDS:", "MODBUS FLOAT SWAP LONGS:", "MODBUS NAN CTRL:", "DEVICE COUNT:",
    "FOR DEVICE:", "DEVICE NAME:", "TYPE:", "POLL ADDRESS:", "LONG ADDRESS:", "ENABLE:", "HARTCMD:", "CMDARGS:",
};

}  // namespace

bool isProjectLine(const std::string& line)
{
    for (const char* key : kProjectFileKeys)
        if (line.starts_with(key))
            return true;
    return false;
}

void parseProjectLines(ProjectRecord& record, const std::vector<std::string>& lines)
{
    ProjectParseState state;
    for (const std::string& line : lines)
        ParseProjectLine(record, line, state);
}

bool LoadMapFile(ProjectRecord& record, const std::string& path)
{
    if (!platform::fileExists(path))
        return false;
    std::vector<std::string> lines;
    if (!textfile::readLines(path, lines))
        return false;
    record.mapLines = std::move(lines);
    return true;
}
