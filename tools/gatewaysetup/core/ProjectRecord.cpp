#include "ProjectRecord.h"

#include <cstdint>

size_t utf8CutLength(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    size_t n = maxBytes;
    // Step back over continuation bytes to the lead byte of the character that
    // straddles the cut; that character goes whole or not at all.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

void EmptyDeviceSlot(HartDevice& device)
{
    device.deviceType.clear();
    device.deviceName.clear();
    device.longAddress.clear();
    device.pollAddress = 0;
    device.enable = 0;
    device.commandCount = 0;
    for (HartCommand& command : device.commands) {
        command.commandNumber = 0;
        command.argCount = 0;
        command.cycle = 0;
        command.pollFlag = 0;
        command.writeFlag = 0;
    }
}

static void emptyAllSlots(ProjectRecord& record)
{
    for (HartDevice& device : record.devices)
        EmptyDeviceSlot(device);
}

void SetProjectDefaults(ProjectRecord& record)
{
    record.fileName.clear();
    record.saved = 0;
    record.open = 1;
    record.deviceCount = 0;
    record.selectedDevice = -1;
    record.primaryMaster = 1;
    record.swapBytes = 0;
    record.swapWords = 1;
    record.swapLongs = 0;
    record.nanControl = 0;
    record.vcpPort = 772;
    record.modbusTcpPort = 502;
    record.encapsulatedPort = 1100;
    record.intercomPort = 503;
    record.syslogPort = 50000;
    record.hartIpPort = 5094;
    record.timeServerEnable = 1;
    record.timeServerAddress = defaultTimeServer;
    record.deferralMode = "NONE";
    record.serialInterface = "RS232";
    record.serialFunction = "MODEM";
    record.parity = "NOPARITY";
    record.baudRate = 9600;
    record.dataBits = 8;
    record.stopBits = 1;
    record.rtuAddress = 1;
    record.automaticMap = 1;
    record.bridgeBufferTime = 20;
    record.mapLines.clear();
    record.remoteIp = "0.0.0.0";
    record.tagName = "Unnamed";
    record.mode = "GATEWAY";
    emptyAllSlots(record);
}

void SetMuxBaseProject(ProjectRecord& record)
{
    record.open = 1;
    record.saved = 0;
    record.fileName.clear();
    record.remoteIp = "0.0.0.0";
    record.tagName = "MUX Empty";
    record.mode = "MULTIPLEXOR";
    record.bridgeBufferTime = 20;
    record.primaryMaster = 1;
    record.swapBytes = 0;
    record.swapWords = 1;
    record.swapLongs = 0;
    record.nanControl = 0;
    record.deviceCount = 0;
    record.selectedDevice = -1;
    record.timeServerEnable = 1;
    record.timeServerAddress = defaultTimeServer;
    record.serialInterface = "RS485";
    record.deferralMode = "FULL";
    record.serialFunction = "MODEM";
    record.parity = "ODDPARITY";
    record.baudRate = 9600;
    record.dataBits = 8;
    record.stopBits = 1;
    record.rtuAddress = 1;
    record.automaticMap = 1;
    emptyAllSlots(record);
    HartDevice& mux = record.devices[0];
    mux.deviceType = "KFD2";
    mux.longAddress = "0000000000";
    mux.pollAddress = 0;
    mux.enable = 1;
    mux.commandCount = 0;
    record.deviceCount = 1;
    record.mapLines.clear();
}

void ClearProject(ProjectRecord& record)
{
    record.selectedDevice = -1;
    record.mode = "GATEWAY";
    record.saved = 0;
    record.deviceCount = 0;
    emptyAllSlots(record);
}

void CopyProjectRecord(ProjectRecord& destination, const ProjectRecord& source)
{
    destination = source;
}

int modeCode(const ProjectRecord& record)
{
    if (record.mode == "BRIDGE SERVER")
        return 1;
    if (record.mode == "BRIDGE CLIENT")
        return 2;
    if (record.mode == "MULTIPLEXOR")
        return 3;
    return 0;
}

int swapCode(const ProjectRecord& record)
{
    // A project file can hold any number in the flags; wrap instead of overflowing.
    uint32_t code = 2u * static_cast<uint32_t>(record.swapBytes) + 4u * static_cast<uint32_t>(record.swapWords) +
                    8u * static_cast<uint32_t>(record.swapLongs);
    return static_cast<int>(code);
}

bool isMultiplexor(const ProjectRecord& record)
{
    return record.mode == "MULTIPLEXOR";
}
