#include "RemoteComPort.h"

#include <cctype>
#include <climits>

#include "TargetPrompt.h"

namespace {

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A host as the Remote dialog takes it: what the target prompt takes, without a port.
bool isTunnelHost(const std::string& text)
{
    std::optional<TargetEntry> entry = splitTarget(text);
    return entry && !entry->port;
}

}  // namespace

std::optional<VirtualComPort> parseVirtualComPort(const std::string& line)
{
    VirtualComPort out;
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < line.size() && isBlank(line[i]))
            ++i;
    };
    auto word = [&] {
        skipBlanks();
        size_t start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        return line.substr(start, i - start);
    };
    out.comName = word();
    if (out.comName.empty())
        return std::nullopt;
    skipBlanks();
    size_t colon = line.find(':', i);
    if (colon == std::string::npos || colon == i)
        return std::nullopt;
    out.host = line.substr(i, colon - i);
    i = colon + 1;
    skipBlanks();
    bool negative = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+'))
        negative = line[i++] == '-';
    long long port = 0;
    size_t digits = 0;
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i, ++digits)
        if (port <= INT_MAX)
            port = port * 10 + (line[i] - '0');
    if (digits == 0 || port > INT_MAX)
        return std::nullopt;
    out.port = static_cast<int>(negative ? -port : port);
    if (word().empty())
        return std::nullopt;
    return out;
}

std::optional<int> parsePortNumber(const std::string& text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int port = std::stoi(text);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

RemoteComPort::RemoteComPort(ToolRunner& tools, UserDialogs& dialogs, ComPorts& ports)
    : tools_(tools), dialogs_(dialogs), ports_(ports)
{
}

int RemoteComPort::ScanFreeComPorts()
{
    freeNames_.clear();
    for (int n = firstComPort; n <= lastComPort; ++n) {
        std::string name = "COM" + std::to_string(n);
        if (!ports_.exists(name))
            freeNames_.push_back(name);
    }
    return static_cast<int>(freeNames_.size());
}

ToolResult RemoteComPort::runVsp(std::vector<std::string> args)
{
    ToolCommand command;
    command.program = "zkvsp";
    command.args = std::move(args);
    command.output = ToolCommand::Output::Capture;
    return tools_.run(command);
}

bool RemoteComPort::createTunnel(const std::string& comName, const std::string& host, const std::string& port)
{
    return runVsp({comName, host, "-p=" + port}).exitCode == 0;
}

void RemoteComPort::removeTunnel(const std::string& comName)
{
    runVsp({comName, "-d"});
}

void RemoteComPort::RemoteComPortSettings(const ProjectRecord& project, RemoteDialogView& view)
{
    ScanFreeComPorts();
    ToolResult query = runVsp({"-g"});
    if (query.exitCode == -1) {
        dialogs_.message(noConnectMessage);
        return;
    }
    VirtualComPort current;
    if (!query.lines.empty()) {
        std::optional<VirtualComPort> reported = parseVirtualComPort(query.lines[0]);
        if (!reported) {
            dialogs_.message(unknownVspMessage);
            return;
        }
        current = *reported;
    } else {
        if (freeNames_.empty()) {
            dialogs_.message(noFreeComPortMessage);
            return;
        }
        current = {freeNames_[0], defaultVspAddress, project.vcpPort};
        if (!createTunnel(current.comName, current.host, std::to_string(current.port))) {
            dialogs_.message(createVspFailedMessage);
            return;
        }
    }

    RemoteDialogValues values;
    values.comNames = freeNames_;
    values.comNames.push_back(current.comName);
    values.selection = static_cast<int>(values.comNames.size()) - 1;
    values.address = current.host;
    values.port = std::to_string(current.port);
    for (;;) {
        std::optional<RemoteDialogValues> chosen = view.showRemoteDialog(values);
        if (!chosen)
            return;
        const int sel = chosen->selection;
        std::optional<int> port = parsePortNumber(chosen->port);
        if (sel < 0 || sel >= static_cast<int>(values.comNames.size()) || !isTunnelHost(chosen->address) || !port) {
            dialogs_.message(badTunnelTargetMessage);
            values.selection = sel >= 0 && sel < static_cast<int>(values.comNames.size()) ? sel : values.selection;
            values.address = chosen->address;
            values.port = chosen->port;
            continue;
        }
        const std::string& name = values.comNames[static_cast<size_t>(sel)];
        if (name != current.comName)
            runVsp({"-d"});
        if (!createTunnel(name, chosen->address, std::to_string(*port)))
            dialogs_.message(recreateVspFailedMessage);
        return;
    }
}
