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

namespace {

// A new project: every setting as the record's own defaults give it, no devices,
// no map, no file; open and not yet saved.
ProjectRecord newProject()
{
    ProjectRecord record;
    record.saved = 0;
    record.open = 1;
    return record;
}

// record becomes fresh, except for what no reset touches: the selected command
// and the argument values of every command slot (they mean nothing while a
// command's argument count is 0).
void resetTo(ProjectRecord& record, ProjectRecord&& fresh)
{
    fresh.selectedCommand = record.selectedCommand;
    for (size_t d = 0; d < record.devices.size(); ++d)
        for (size_t c = 0; c < record.devices[d].commands.size(); ++c)
            fresh.devices[d].commands[c].commandArgs = record.devices[d].commands[c].commandArgs;
    record = std::move(fresh);
}

}  // namespace

void SetProjectDefaults(ProjectRecord& record)
{
    resetTo(record, newProject());
}

void SetMuxBaseProject(ProjectRecord& record)
{
    ProjectRecord mux = newProject();
    mux.tagName = "MUX Empty";
    mux.mode = "MULTIPLEXOR";
    mux.serialInterface = "RS485";
    mux.deferralMode = "FULL";
    mux.parity = "ODDPARITY";
    // The port numbers are the gateway's, not the project's: they stay.
    mux.vcpPort = record.vcpPort;
    mux.modbusTcpPort = record.modbusTcpPort;
    mux.encapsulatedPort = record.encapsulatedPort;
    mux.intercomPort = record.intercomPort;
    mux.syslogPort = record.syslogPort;
    mux.hartIpPort = record.hartIpPort;
    HartDevice& scanner = mux.devices[0];
    scanner.deviceType = "KFD2";
    scanner.longAddress = "0000000000";
    scanner.pollAddress = 0;
    scanner.enable = 1;
    scanner.commandCount = 0;
    mux.deviceCount = 1;
    resetTo(record, std::move(mux));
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
