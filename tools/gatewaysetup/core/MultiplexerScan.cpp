#include "MultiplexerScan.h"

#include <cstdio>

#include "ConfigGenerator.h"
#include "TargetPrompt.h"

namespace {

const char* const muxEmptyProject = "MUXempty.prj";
const char* const muxEmptyMap = "MUXempty.mbd";

/// The multiplexer of row 0 in slot 0, with its one cyclic command 0.
void fillMultiplexerSlot(ProjectRecord& project, const ScanRow& row)
{
    HartDevice& mux = project.devices[0];
    mux.longAddress = row.address;
    mux.deviceType = "KFD2";
    mux.pollAddress = 0;
    mux.enable = 1;
    mux.commands[0] = HartCommand{};
    mux.commands[0].commandNumber = 0;
    mux.commands[0].cycle = 5;
    mux.commands[0].pollFlag = 1;
    mux.commandCount = 1;
    project.deviceCount = 1;
}

/// A found device in the next free slot, read by commands 2 and 3 every cycle.
void addFoundDevice(ProjectRecord& project, const ScanRow& row)
{
    HartDevice& device = project.devices[static_cast<size_t>(project.deviceCount)];
    device.longAddress = row.address;
    device.deviceName = row.tagName;
    device.deviceType = "Generic";
    device.pollAddress = 0;
    device.enable = 1;
    for (int c = 0; c < 2; ++c) {
        HartCommand& command = device.commands[static_cast<size_t>(c)];
        command = HartCommand{};
        command.commandNumber = 2 + c;
        command.cycle = 1;
        command.pollFlag = 1;
        command.writeFlag = 0;
    }
    device.commandCount = 2;
    ++project.deviceCount;
}

void startMuxProject(ProjectRecord& project, const ScanRow& multiplexer)
{
    ClearProject(project);
    project.mode = "MULTIPLEXOR";
    fillMultiplexerSlot(project, multiplexer);
}

void finishMuxProject(ProjectRecord& project)
{
    project.tagName = "KFD2";
    project.selectedDevice = 0;
    project.selectedCommand = 0;
    project.saved = 0;
    project.open = 1;
    project.fileName.clear();
}

}  // namespace

int loopMask(const std::array<bool, muxLoops>& loops)
{
    int mask = 0;
    for (int n = 0; n < muxLoops; ++n)
        if (loops[static_cast<size_t>(n)])
            mask |= 1 << n;
    return mask;
}

int estimateScanTime(int loopsSet, LoopSearch method)
{
    // n x 0.85 + 8 with the fraction cut off, in hundredths to stay exact.
    if (method == LoopSearch::AddressZero)
        return (loopsSet * 85 + 800) / 100;
    return loopsSet * 14 + 8;
}

std::string estimateText(int seconds)
{
    return std::to_string(seconds) + " Secs";
}

int rebuildTimeLimit(int estimateSeconds)
{
    return 3 * estimateSeconds + 60;
}

std::string rebuildTimeoutText(int limitSeconds)
{
    return "The multiplexer did not report the end of its loop rebuild within " + std::to_string(limitSeconds) +
           " seconds.\nThe virtual com port was removed; scan the multiplexer again once it has finished.";
}

std::vector<ScanRow> parseDeviceList(const std::vector<std::string>& lines)
{
    std::vector<ScanRow> rows;
    for (const std::string& line : lines) {
        if (line.starts_with("Multiplexer = ")) {
            rows.push_back({"Multiplexer", "-", "-", line.substr(14)});
        } else if (line.starts_with("Device = ")) {
            std::string rest = line.substr(9);
            std::array<std::string, 4> fields;
            for (std::string& field : fields) {
                size_t comma = rest.find(',');
                field = rest.substr(0, comma);
                rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
            }
            rows.push_back({"Device", fields[3], rest, fields[0]});
        }
    }
    return rows;
}

std::optional<std::array<unsigned, 5>> parseDeviceStatus(const std::string& line)
{
    std::array<unsigned, 5> status{};
    if (std::sscanf(line.c_str(), "Additional device status : %x %x %x %x %x", &status[0], &status[1], &status[2],
                    &status[3], &status[4]) != 5)
        return std::nullopt;
    return status;
}

std::vector<std::string> rebuildArguments(const std::string& comName, int mask, LoopSearch method)
{
    return {comName, "-wm=1", "-wrl=1:1", "-wmm=1", method == LoopSearch::AddressZero ? "-wlm=0" : "-wlm=1",
            "-rl=" + std::to_string(mask)};
}

bool addAllMuxDevices(ProjectRecord& project, const std::vector<ScanRow>& rows)
{
    if (rows.empty())
        return false;
    startMuxProject(project, rows[0]);
    for (size_t r = 1; r < rows.size() && project.deviceCount < maxDevices; ++r)
        addFoundDevice(project, rows[r]);
    finishMuxProject(project);
    return true;
}

bool addSelectedMuxDevices(ProjectRecord& project, const std::vector<ScanRow>& rows, const std::vector<int>& selected)
{
    if (rows.empty())
        return false;
    startMuxProject(project, rows[0]);
    for (int r : selected)
        if (r > 0 && r < static_cast<int>(rows.size()) && project.deviceCount < maxDevices)
            addFoundDevice(project, rows[static_cast<size_t>(r)]);
    finishMuxProject(project);
    return true;
}

// ---------------------------------------------------------------------------

MultiplexerScan::MultiplexerScan(ProjectModel& projects, const InstallInfo& info, ToolRunner& tools,
                                 UserDialogs& dialogs, ProjectView& view, ProjectSession& session,
                                 TargetOperations& target, TargetState& targetState, RemoteComPort& remote,
                                 MultiplexerView& windows, MuxClock& clock)
    : projects_(projects),
      info_(info),
      tools_(tools),
      dialogs_(dialogs),
      view_(view),
      session_(session),
      target_(target),
      targetState_(targetState),
      remote_(remote),
      windows_(windows),
      clock_(clock)
{
}

ToolResult MultiplexerScan::runLoopscan(std::vector<std::string> args)
{
    ToolCommand command;
    command.program = "loopscan";
    command.args = std::move(args);
    command.output = ToolCommand::Output::Capture;
    return tools_.run(command);
}

std::optional<std::vector<std::string>> MultiplexerScan::readDeviceList(const std::string& comName, int waitMs)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        ToolResult list = runLoopscan({comName, "-rdl"});
        if (list.exitCode == 0)
            return list.lines;
        if (waitMs > 0)
            clock_.wait(waitMs);
    }
    return std::nullopt;
}

void MultiplexerScan::showProject()
{
    view_.refreshControls();
    view_.showSettingsPanel();
}

void MultiplexerScan::ScanMultiplexer()
{
    ToolCommand query;
    query.program = "zkvsp";
    query.args = {"-g"};
    query.output = ToolCommand::Output::Capture;
    if (tools_.run(query).exitCode == -1) {
        dialogs_.message(noConnectScanMessage);
        return;
    }
    std::optional<ScanDialogValues> chosen = windows_.showScanDialog(targetState_.text);
    if (!chosen)
        return;
    // The host goes to every tool as one argument and the port into their
    // environment: an entry the target prompt would refuse is refused here too.
    std::optional<TargetEntry> entry = splitTarget(chosen->address);
    if (!entry) {
        dialogs_.message(badTargetMessage, "Message", UserDialogs::Icon::Exclamation);
        return;
    }
    targetState_.host = entry->host;
    targetState_.text = entry->host;
    if (entry->port) {
        platform::setEnvironment("ZK_SSH_PORT", *entry->port);
        targetState_.text += ":" + *entry->port;
    }

    ToolCommand devtype;
    devtype.program = "zkdevtype";
    devtype.args = {targetState_.host};
    devtype.output = ToolCommand::Output::Capture;
    ToolResult versions = tools_.run(devtype);
    if (versions.exitCode == -1) {
        dialogs_.message("Could not connect to KV3, check IP address and network connection");
        return;
    }
    if (versions.lines.size() <= 2) {
        dialogs_.message("Could not determine KV3 type, unable to proceed");
        return;
    }
    const std::string firmware = deviceTypeVersion(versions.lines[1]);
    const std::string templates = deviceTypeVersion(versions.lines[2]);
    if (firmware.empty()) {
        dialogs_.message("Could not determine KV3 Firmware version (zkdevtype format error), unable to proceed");
        return;
    }
    if (templates.empty()) {
        dialogs_.message("Could not determine KV3 Templates (zkdevtype format error), unable to proceed");
        return;
    }
    if (firmware != info_.firmwareVersion) {
        dialogs_.message("The firmware installed on the KV3 is not compatible with this version of KVx Software "
                         "Suite. Before you can configure your device you must update the firmware using the "
                         "'Update Firmware' option under the 'Target' menu");
        return;
    }

    ProjectRecord& project = projects_.currentProject;
    SetMuxBaseProject(project);
    project.baudRate = chosen->baudRate;
    view_.refreshControls();
    const std::string prj = platform::joinPath(info_.projectsDirectory, muxEmptyProject);
    const std::string mbd = platform::joinPath(info_.projectsDirectory, muxEmptyMap);
    project.fileName = prj;
    session_.WriteProjectFile(prj);

    std::unique_ptr<UserDialogs::Progress> progress =
        dialogs_.openProgress("Device managment", "Base MUX config download .. Please wait");
    progress->update("Downloading Multiplexer base configuration");
    // The base project's files are scratch: they go on every path, not only
    // after a successful upload.
    auto fail = [&](const std::string& text) {
        platform::removeFile(prj);
        platform::removeFile(mbd);
        progress.reset();
        dialogs_.message(text);
    };
    std::string errorText;
    if (GenerateConfiguration(project, info_, tools_, errorText) != GenerateResult::Ok)
        return fail(errorText);
    if (!target_.UploadConfiguration(errorText))
        return fail(errorText);
    platform::removeFile(prj);
    platform::removeFile(mbd);
    progress->update("Restarting the HART Gateway");
    if (!target_.RebootGateway(1))
        return fail("ERROR : Failed to reboot KV3");
    if (remote_.ScanFreeComPorts() == 0)
        return fail(noFreeComPortMessage);
    const std::string comName = remote_.freeComPorts()[0];
    if (!remote_.createTunnel(comName, targetState_.host, std::to_string(project.vcpPort)))
        return fail(createVspFailedMessage);

    progress->update("Querying Multiplexer ... Please wait");
    clock_.wait(2000);
    std::optional<std::vector<std::string>> list = readDeviceList(comName, 2000);
    progress.reset();
    remote_.removeTunnel(comName);
    if (!list) {
        dialogs_.message(noMultiplexerMessage);
        return;
    }
    windows_.openScanWindow(parseDeviceList(*list));
}

bool MultiplexerScan::waitForRebuild(const std::string& comName, int limitSeconds, UserDialogs::Progress& progress)
{
    const int64_t start = clock_.nowMs();
    for (;;) {
        ToolResult status = runLoopscan({comName, "-rads"});
        if (!status.lines.empty()) {
            std::optional<std::array<unsigned, 5>> read = parseDeviceStatus(status.lines[0]);
            if (read && ((*read)[0] & 0x40) == 0)
                return true;
        }
        if (clock_.nowMs() - start >= int64_t{limitSeconds} * 1000)
            return false;
        progress.pulse();
        clock_.wait(1000);
    }
}

void MultiplexerScan::RebuildLoops()
{
    std::optional<RebuildValues> rebuild = windows_.showRebuildDialog();
    if (!rebuild)
        return;
    std::unique_ptr<UserDialogs::Progress> progress = windows_.openRebuildProgress(
        "Multiplexer Status", "Instructing multiplexer to rebuild its loops - please wait");
    auto fail = [&](const std::string& text) {
        progress.reset();
        dialogs_.message(text);
    };
    if (remote_.ScanFreeComPorts() == 0)
        return fail(noFreeComPortMessage);
    const std::string comName = remote_.freeComPorts()[0];
    if (!remote_.createTunnel(comName, targetState_.host, std::to_string(projects_.currentProject.vcpPort)))
        return fail(createVspFailedMessage);

    clock_.wait(2000);
    const int mask = loopMask(rebuild->loops);
    if (runLoopscan(rebuildArguments(comName, mask, rebuild->method)).exitCode != 0) {
        fail(rebuildStartFailedMessage);
        remote_.removeTunnel(comName);
        return;
    }

    progress->update("Waiting for multiplexer to complete rebuild ..");
    int loopsSet = 0;
    for (bool loop : rebuild->loops)
        loopsSet += loop ? 1 : 0;
    const int limit = rebuildTimeLimit(estimateScanTime(loopsSet, rebuild->method));
    if (!waitForRebuild(comName, limit, *progress)) {
        progress.reset();
        remote_.removeTunnel(comName);
        dialogs_.message(rebuildTimeoutText(limit));
        return;
    }

    windows_.showScanRows({});
    progress->update("Checking multiplexer for discovered devices ..");
    std::optional<std::vector<std::string>> list = readDeviceList(comName, 0);
    progress.reset();
    remote_.removeTunnel(comName);
    if (!list) {
        dialogs_.message(noMultiplexerMessage);
        return;
    }
    windows_.showScanRows(parseDeviceList(*list));
}

void MultiplexerScan::AddAllMuxDevices(const std::vector<ScanRow>& rows)
{
    if (addAllMuxDevices(projects_.currentProject, rows))
        showProject();
}

void MultiplexerScan::AddSelectedMuxDevices(const std::vector<ScanRow>& rows, const std::vector<int>& selected)
{
    if (addSelectedMuxDevices(projects_.currentProject, rows, selected))
        showProject();
}
