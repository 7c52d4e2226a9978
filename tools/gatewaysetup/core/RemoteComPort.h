#pragma once
// Remote > Remote COM port settings, and the virtual COM port that the multiplexer
// scan borrows. The Connect package's zkvsp tool binds a gateway's virtual serial
// port service (its TCP port, vcpPort of the project) to a COM name of this PC:
//
//   zkvsp -g                        prints "<COM> <host>:<port> <word>", or no line
//                                   when no virtual COM port exists
//   zkvsp <COM> <host> -p=<port>    makes one; exit code 0 when it is there
//   zkvsp -d, zkvsp <COM> -d        removes it
//
// A free COM name is one of COM1 to COM19 that no port of this PC has: a port that
// exists is not free, whether or not a program holds it open.
//
// The address and port the user types in the Remote dialog reach zkvsp as
// arguments of their own, and only as a host name or address and a port number
// from 1 to 65535; any other entry is refused and the dialog shown again.

#include <optional>
#include <string>
#include <vector>

#include "Platform.h"
#include "ProjectRecord.h"

inline constexpr const char* noConnectMessage =
    "Remote Coms Port functionality requires KVxConnect software to be installed";
inline constexpr const char* unknownVspMessage = "Unable to determine name of current VSP port";
inline constexpr const char* noFreeComPortMessage =
    "Unable to create virtual com port because there are no free COM port names on this PC";
inline constexpr const char* createVspFailedMessage = "Unable to create virtual com port.";
inline constexpr const char* recreateVspFailedMessage =
    "Unable to create virtual com port. Please ensure you have the latest version of QOV tools installed";
inline constexpr const char* badTunnelTargetMessage =
    "Invalid entry: the Target IP address must be a host name or an IPv4 address,\n"
    "and the Port Number a number from 1 to 65535";
/// The gateway a first virtual COM port is made for.
inline constexpr const char* defaultVspAddress = "192.168.1.250";

/// The COM names that are tried, "COM1" to "COM19".
inline constexpr int firstComPort = 1;
inline constexpr int lastComPort = 19;

/// The virtual COM port as zkvsp -g reports it.
struct VirtualComPort {
    std::string comName;
    std::string host;
    int port = 0;
};

/// The first line of zkvsp -g: a word (the COM name), the host up to a colon, a
/// decimal port and one more word. Nothing when a part is missing.
std::optional<VirtualComPort> parseVirtualComPort(const std::string& line);

/// The port text of the Remote dialog as a port number: digits only, 1 to 65535.
std::optional<int> parsePortNumber(const std::string& text);

/// The Remote dialog: the COM names of the choice with the one selected, and the
/// texts of the address and port fields.
struct RemoteDialogValues {
    std::vector<std::string> comNames;
    int selection = 0;
    std::string address;
    std::string port;
};

/// Shows the Remote dialog modally; on OK the values the user left in it (the
/// selection and its name, the two texts), nothing on Cancel.
class RemoteDialogView {
public:
    virtual ~RemoteDialogView() = default;
    virtual std::optional<RemoteDialogValues> showRemoteDialog(const RemoteDialogValues& values) = 0;
};

/// The virtual COM port of the PC through zkvsp, and the free COM names of the PC.
class RemoteComPort {
public:
    RemoteComPort(ToolRunner& tools, UserDialogs& dialogs, ComPorts& ports);

    /// Rebuilds the list of free COM names; their count.
    int ScanFreeComPorts();
    const std::vector<std::string>& freeComPorts() const { return freeNames_; }

    /// Remote > Remote COM port settings over the project's vcpPort.
    void RemoteComPortSettings(const ProjectRecord& project, RemoteDialogView& view);

    /// zkvsp <COM> <host> -p=<port>: true when the tool ended with 0.
    bool createTunnel(const std::string& comName, const std::string& host, const std::string& port);
    /// zkvsp <COM> -d; its result is not looked at.
    void removeTunnel(const std::string& comName);

private:
    ToolResult runVsp(std::vector<std::string> args);

    ToolRunner& tools_;
    UserDialogs& dialogs_;
    ComPorts& ports_;
    std::vector<std::string> freeNames_;
};
