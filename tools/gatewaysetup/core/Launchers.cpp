#include "Launchers.h"

ToolCommand liveMonitorCommand(const InstallInfo& info, const std::string& host)
{
    ToolCommand command;
    command.program = "livemonitor";
    command.args = {"-a=" + host};
    command.workingDirectory = info.installPath;
    command.wait = false;
    return command;
}

ToolCommand networkLocatorCommand()
{
    ToolCommand command;
    command.program = "netlocator";
    command.wait = false;
    return command;
}

void ViewLiveData(const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs, TargetState& target)
{
    if (!PromptTarget(dialogs, target))
        return;
    tools.run(liveMonitorCommand(info, target.host));
}

void LaunchNetworkLocator(ToolRunner& tools)
{
    tools.run(networkLocatorCommand());
}

void OpenDocumentation(const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs)
{
    UserDialogs::FileRequest request;
    request.message = "Select a document";
    request.directory = info.documentationDirectory;
    request.defaultName = "*.pdf";
    request.wildcard = "*.pdf";
    request.mustExist = true;
    std::optional<std::string> path = dialogs.chooseFileToOpen(request);
    if (path && !path->empty())
        openDocument(tools, *path);
}

void CheckForUpdates(const InstallInfo& info, ToolRunner& tools)
{
    platform::changeWorkingDirectory(info.installPath);
    ToolCommand updater = updaterCommand(info, false);
    updater.output = ToolCommand::Output::Capture;  // captured and thrown away
    tools.run(updater);
}

std::string aboutDescription(const InstallInfo& info)
{
    std::string text = "Configuration Utility for KV3-Plus HART Gateway\n\n";
    text += "KVxSoftwareVersion : \t" + info.suiteVersion + "\n";
    text += "KVxConnectVersion : \t" + info.connectVersion + "\n";
    text += "FirmwareVersion : \t" + info.firmwareVersion + "\n";
    text += "TemplatesVersion : \t" + info.templatesVersion + "\n\n";
    text += "KvxSoftwarePath : \t" + info.installPath + "\n";
    text += "KVxConnectPath : \t" + info.connectPath + "\n";
    text += "KvxSoftwareInstallerPath : \t" + info.installerDirectory + "\n";
    text += "KvxConnectInstallerPath : \t" + info.connectInstallerDirectory + "\n";
    text += "KvxTemplatesPath : \t" + info.templatesDirectory + "\n";
    text += "KvxProjectPath : \t\t" + info.projectsDirectory + "\n";
    text += "KvxFirmwarePath : \t" + info.firmwareDirectory + "\n";
    text += "KvxDocumentPath : \t" + info.documentationDirectory + "\n";
    text += "KvxBuildPath : \t\t" + info.configurationDirectory + "\n\n";
    return text;
}
