#pragma once
// One gateway project as gatewaysetup holds it in memory: the gateway's settings,
// up to 16 HART devices of loop 0 with up to 50 HART commands each, the Modbus map
// as text lines, and the bookkeeping of the window (file name, saved and open
// flags, selections).
//
// The record is flat and fixed in size: texts are FixedText fields (UTF-8, cut at a
// character boundary to their capacity), devices and commands are arrays, and only
// the file name and the map lines own heap storage. Copying a record is a plain
// assignment (CopyProjectRecord). Slots at and beyond deviceCount, and commands at
// and beyond a device's commandCount, carry no meaning; every writer of the record
// keeps deviceCount <= 16, commandCount <= 50 and argCount <= 8.

#include <array>
#include <string>
#include <vector>

#include "FixedText.h"

inline constexpr int maxDevices = 16;
inline constexpr int maxCommands = 50;
inline constexpr int maxCommandArgs = 8;

/// The time server a new project uses.
inline constexpr const char* defaultTimeServer = "pool.ntp.org";

using Text64 = FixedText<64>;
using LongAddressText = FixedText<21>;

struct HartCommand {
    int commandNumber = 0;
    std::array<int, maxCommandArgs> commandArgs{};
    int argCount = 0;
    int cycle = 0;      // interval of the cyclic read, passed to the gateway unchanged
    int pollFlag = 0;   // 1: read cyclically every cycle
    int writeFlag = 0;  // 1: sent when triggered, not polled
};

struct HartDevice {
    Text64 deviceType;  // a type name of the device-type table
    Text64 deviceName;
    int pollAddress = 0;           // 0..63
    LongAddressText longAddress;   // 10 characters in a multiplexer project
    int enable = 0;                // bit 0 polled, bit 1 automatic addressing
    int commandCount = 0;
    std::array<HartCommand, maxCommands> commands{};
};

/// The member initialisers are the one statement of a new project's settings:
/// SetProjectDefaults and SetMuxBaseProject start from them.
struct ProjectRecord {
    std::string fileName;  // empty: the project has no file yet
    int saved = 1;
    int open = 0;
    int deviceCount = 0;
    int selectedDevice = -1;
    int selectedCommand = 0;
    int primaryMaster = 1;
    int swapBytes = 0;
    int swapWords = 1;
    int swapLongs = 0;
    int nanControl = 0;
    int vcpPort = 772;
    int modbusTcpPort = 502;
    int encapsulatedPort = 1100;
    int intercomPort = 503;
    int syslogPort = 50000;
    int hartIpPort = 5094;
    int timeServerEnable = 1;
    Text64 timeServerAddress{defaultTimeServer};
    Text64 deferralMode{"NONE"};
    Text64 serialInterface{"RS232"};
    Text64 serialFunction{"MODEM"};
    Text64 parity{"NOPARITY"};
    int baudRate = 9600;
    int dataBits = 8;
    int stopBits = 1;
    int rtuAddress = 1;
    int automaticMap = 1;
    int bridgeBufferTime = 20;
    std::vector<std::string> mapLines;
    Text64 remoteIp{"0.0.0.0"};
    Text64 tagName{"Unnamed"};
    Text64 mode{"GATEWAY"};
    std::array<HartDevice, maxDevices> devices{};
};

/// The projects of one run of the program: the one shown in the window, and the
/// copy that a firmware update keeps. The application object owns them.
struct ProjectModel {
    ProjectRecord currentProject;
    ProjectRecord backupProject;
};

/// Gives every setting its default, clears the file name and the map and empties
/// every device slot; leaves selectedCommand and the command arguments alone.
/// saved 0, open 1.
void SetProjectDefaults(ProjectRecord& record);
/// The multiplexer base project: the defaults with the gateway as a multiplexer
/// scanner (its tag name, mode, RS-485 link, full deferral, odd parity) and the
/// multiplexer itself in slot 0. The six port numbers keep their values; so do
/// selectedCommand and the command arguments.
void SetMuxBaseProject(ProjectRecord& record);
/// Empties the device slots, mode "GATEWAY", no selection, saved 0; every other
/// field keeps its value.
void ClearProject(ProjectRecord& record);
/// destination = source, map lines and bookkeeping included.
void CopyProjectRecord(ProjectRecord& destination, const ProjectRecord& source);
/// An empty device slot: texts empty, numbers 0, every command's number, argument
/// count, cycle and flags 0 (the argument values stay; they mean nothing while the
/// count is 0).
void EmptyDeviceSlot(HartDevice& device);

/// The gateway's operating mode code: 1 "BRIDGE SERVER", 2 "BRIDGE CLIENT",
/// 3 "MULTIPLEXOR", 0 for "GATEWAY" and any other text.
int modeCode(const ProjectRecord& record);
/// The Modbus float byte order: 2 x swapBytes + 4 x swapWords + 8 x swapLongs.
int swapCode(const ProjectRecord& record);
bool isMultiplexor(const ProjectRecord& record);
