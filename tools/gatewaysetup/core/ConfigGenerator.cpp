#include "ConfigGenerator.h"

#include <algorithm>

#include "TextFile.h"
#include "TextFormat.h"

namespace {

int deviceCountOf(const ProjectRecord& record)
{
    return std::min(std::max(record.deviceCount, 0), maxDevices);
}

int commandCountOf(const HartDevice& device)
{
    return std::min(std::max(device.commandCount, 0), maxCommands);
}

}  // namespace

std::vector<std::string> ctIniLines(const ProjectRecord& r, const DeviceTypeTable& table)
{
    std::vector<std::string> out;
    const int code = modeCode(r);
    const int devices = deviceCountOf(r);
    out.push_back("; --- CREATED BY KVXCONFIGTOOL APPLICATION              ---");
    out.push_back("; --- DO NOT EDIT MANUALLY                              ---");
    out.push_back(";");
    out.push_back("; System database and settings");
    out.push_back("; ~~~~~~~~~~~~~~~~~~~~~~~~~~~~");
    out.push_back(formatText("#include defstmpl.ini(%s,1,%d,%d,%d,%s,%d,%d,%d,%s)", r.tagName.c_str(), r.deviceCount,
                         swapCode(r), code, r.remoteIp.c_str(), 50002, r.bridgeBufferTime, r.timeServerEnable,
                         r.timeServerAddress.c_str()));
    out.push_back(formatText("#include hartlooptmpl.ini(0,%d)", r.deviceCount));
    out.push_back(formatText("#include fimportstmpl.ini(4,%s,%s,%d,8,%d,%s,%d)", r.serialFunction.c_str(),
                         r.serialInterface.c_str(), r.baudRate, r.stopBits, r.parity.c_str(), r.rtuAddress));
    out.push_back(formatText("#include inetdtmpl.ini(%d,%d,%d,%d,%d,%d)", r.modbusTcpPort, r.vcpPort, r.encapsulatedPort,
                         r.intercomPort, r.syslogPort, r.hartIpPort));
    out.push_back(";");
    out.push_back("; Device database and settings");
    out.push_back("; ~~~~~~~~~~~~~~~~~~~~~~~~~~~~");
    for (int d = 0; d < devices; ++d) {
        const HartDevice& dev = r.devices[static_cast<size_t>(d)];
        for (const DeviceTypeRow* row : table.rowsFor(dev.deviceType.str())) {
            if (code == 3)
                out.push_back(formatText("#include %s(0,%d,%s)", row->deviceTemplate.c_str(), d, dev.longAddress.c_str()));
            else
                out.push_back(formatText("#include %s(0,%d,%d)", row->deviceTemplate.c_str(), d, dev.pollAddress));
        }
    }
    out.push_back(";");
    out.push_back("; System modbus items");
    out.push_back("; ~~~~~~~~~~~~~~~~~~~");
    out.push_back("#include systemmb.ini");
    for (int pass = 0; pass < 3; ++pass) {
        for (int d = 0; d < devices; ++d) {
            for (const DeviceTypeRow* row : table.rowsFor(r.devices[static_cast<size_t>(d)].deviceType.str())) {
                const std::string& file = pass == 0 ? row->systemMap1 : pass == 1 ? row->systemMap2 : row->systemMap3;
                out.push_back(formatText("#include %s(0,%d)", file.c_str(), d));
            }
        }
    }
    out.push_back("#include hartloopmbtmpl.ini(0)");
    out.push_back(";");
    out.push_back("; Device modbus items");
    out.push_back("; ~~~~~~~~~~~~~~~~~~~");
    for (int d = 0; d < devices; ++d)
        for (const DeviceTypeRow* row : table.rowsFor(r.devices[static_cast<size_t>(d)].deviceType.str()))
            out.push_back(formatText("#include %s(0,%d)", row->deviceMapTemplate.c_str(), d));
    out.push_back(";");
    out.push_back("; END");
    return out;
}

std::vector<std::string> dbsaveLines(const ProjectRecord& r)
{
    std::vector<std::string> out;
    out.push_back(formatText("1,SYS:OPERMODE,%d", modeCode(r)));
    if (r.deferralMode == "NONE")
        out.push_back("1,SYS:DEFERMODE,0");
    else if (r.deferralMode == "PARTIAL")
        out.push_back("1,SYS:DEFERMODE,1");
    else if (r.deferralMode == "FULL")
        out.push_back("1,SYS:DEFERMODE,2");
    out.push_back(formatText("1,L0:NANCTRL,%d", r.nanControl));
    out.push_back(formatText("1,L0:MADDR,%d", r.primaryMaster));
    const int devices = deviceCountOf(r);
    for (int d = 0; d < devices; ++d) {
        const HartDevice& dev = r.devices[static_cast<size_t>(d)];
        const int used = commandCountOf(dev);
        out.push_back(formatText("1,L0D%d:ENABLE,%d", d, dev.enable));
        std::string numbers = formatText("1,L0D%d:MSGCMDNO", d);
        std::string writes = formatText("1,L0D%d:MSGCMDNOWR", d);
        std::string polls = formatText("1,L0D%d:MSGPOLLTM", d);
        for (int c = 0; c < maxCommands; ++c) {
            if (c < used) {
                const HartCommand& cmd = dev.commands[static_cast<size_t>(c)];
                numbers += formatText(",%d", cmd.commandNumber);
                writes += formatText(",%d", cmd.writeFlag);
                polls += cmd.pollFlag == 1 ? formatText(",%d", cmd.cycle) : std::string(",-1");
            } else {
                numbers += ",0";
                writes += ",0";
                polls += ",-1";
            }
        }
        out.push_back(numbers);
        out.push_back(writes);
        out.push_back(polls);
        for (int k = 1; k <= maxCommands; ++k) {
            const HartCommand& cmd = dev.commands[static_cast<size_t>(k - 1)];
            int args = std::min(std::max(cmd.argCount, 0), maxCommandArgs);
            std::string line = formatText("1,L0D%d:CMDARGS%d", d, k);
            for (int a = 0; a < maxCommandArgs; ++a)
                line += a < args ? formatText(",%d", cmd.commandArgs[static_cast<size_t>(a)]) : std::string(",-1");
            out.push_back(line);
        }
    }
    return out;
}

bool breaksParameterList(const std::string& text)
{
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == ',' || c == '(' || c == ')' || c == ';' || c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

std::optional<std::string> refusedConfigurationText(const ProjectRecord& r)
{
    auto refuse = [](const std::string& field, const std::string& value) {
        return "The " + field + " \"" + value +
               "\" holds a comma, a parenthesis, a semicolon or a control character, which the configuration "
               "cannot carry.\nPlease change it before the configuration is generated.";
    };
    const std::pair<const char*, const Text64*> fields[] = {
        {"KV3 Tagname", &r.tagName},
        {"Remote IP address", &r.remoteIp},
        {"Time server address", &r.timeServerAddress},
        {"Serial port function", &r.serialFunction},
        {"Serial port type", &r.serialInterface},
        {"Serial port parity", &r.parity},
    };
    for (const auto& [name, text] : fields)
        if (breaksParameterList(text->str()))
            return refuse(name, text->str());
    if (modeCode(r) == 3) {
        for (int d = 0; d < deviceCountOf(r); ++d) {
            const HartDevice& dev = r.devices[static_cast<size_t>(d)];
            if (breaksParameterList(dev.longAddress.str()))
                return refuse(formatText("Hart address of device #%02d", d), dev.longAddress.str());
        }
    }
    return std::nullopt;
}

ToolCommand cfgforgeCommand(const InstallInfo& info)
{
    ToolCommand command;
    command.program = "cfgforge";
    const std::string& cfg = info.configurationDirectory;
    command.args = {"-s=BUILD",
                    "-f=LINUX",
                    "-i=" + platform::joinPath(cfg, "INCLUDE"),
                    "-a=" + platform::joinPath(cfg, "ADDITIONAL"),
                    "-o=" + platform::joinPath(cfg, "OUTPUT"),
                    "-c=config"};
    command.workingDirectory = info.templatesDirectory;
    // What cfgforge says of a failure goes to the user.
    command.output = ToolCommand::Output::Capture;
    command.captureErrors = true;
    return command;
}

GenerateResult GenerateConfiguration(ProjectRecord& record, const InstallInfo& info, ToolRunner& tools,
                                     std::string& errorText)
{
    if (record.timeServerAddress.empty())
        record.timeServerAddress = defaultTimeServer;
    if (std::optional<std::string> refused = refusedConfigurationText(record)) {
        errorText = *refused;
        return GenerateResult::Refused;
    }

    const std::string include = platform::joinPath(info.configurationDirectory, "INCLUDE");
    const std::string additional = platform::joinPath(info.configurationDirectory, "ADDITIONAL");
    std::string error;
    auto failed = [&]() {
        errorText = "Failed to write configuration files for KV3 - " + error;
        return GenerateResult::WriteFailed;
    };
    if (!textfile::writeLines(platform::joinPath(include, "ct.ini"), ctIniLines(record, info.deviceTypes), error))
        return failed();
    if (!textfile::writeLines(platform::joinPath(additional, "dbsave.txt"), dbsaveLines(record), error))
        return failed();
    if (!textfile::copyFile(record.fileName, platform::joinPath(additional, "kvxconfig.prj"), error))
        return failed();
    if (!textfile::writeLines(platform::joinPath(additional, "MBMAP1.csv"), record.mapLines, error))
        return failed();

    platform::changeWorkingDirectory(info.templatesDirectory);
    const ToolResult built = tools.run(cfgforgeCommand(info));
    if (built.exitCode != 0) {
        errorText = formatText("Failed to build configuration files for KV3 - (cfgforge returned %d).\n"
                               "Check QOV software is properly installed",
                               built.exitCode);
        // cfgforge ends a failed build with its message, after its progress lines;
        // the programs it ran may have said more on their error output.
        std::vector<std::string> said;
        for (auto line = built.lines.rbegin(); line != built.lines.rend(); ++line) {
            if (!line->empty()) {
                said.push_back(*line);
                break;
            }
        }
        for (const std::string& line : built.errorLines)
            if (!line.empty())
                said.push_back(line);
        if (!said.empty())
            errorText += "\n";
        for (const std::string& line : said)
            errorText += "\n" + line;
        return GenerateResult::BuildFailed;
    }
    return GenerateResult::Ok;
}

bool BuildConfiguration(ProjectRecord& record, const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs)
{
    std::string errorText;
    GenerateResult generated = GenerateConfiguration(record, info, tools, errorText);
    if (generated != GenerateResult::Ok) {
        dialogs.message(errorText);
        return false;
    }
    return true;
}
