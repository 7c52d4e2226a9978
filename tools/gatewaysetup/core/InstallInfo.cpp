#include "InstallInfo.h"

InstallLoad LoadInstallInfo(const SettingsStore& registry, ToolRunner& tools, UserDialogs& dialogs,
                            const std::string& documentsDirectory, InstallInfo& info)
{
    using Hive = SettingsStore::Hive;
    if (!registry.keyExists(Hive::CurrentUser, suiteRegistryKey)) {
        dialogs.message("Cannot locate registry entries required by this program\n\n"
                        "This program cannot continue and will now terminate",
                        "Alert - Program cannot continue", UserDialogs::Icon::Error);
        return InstallLoad::NoRegistryKey;
    }
    auto suite = [&](const char* name) {
        return registry.value(Hive::CurrentUser, suiteRegistryKey, name).value_or("");
    };
    info.installPath = suite("Path");
    info.suiteVersion = suite("Version");
    info.firmwareVersion = suite("FirmwareVersion");
    info.templatesVersion = suite("TemplatesVersion");
    if (registry.keyExists(Hive::LocalMachine, connectRegistryKey)) {
        info.connectVersion = registry.value(Hive::LocalMachine, connectRegistryKey, "Version").value_or("");
        info.connectPath = registry.value(Hive::LocalMachine, connectRegistryKey, "Path").value_or("");
    } else {
        info.connectVersion.clear();
        info.connectPath.clear();
    }

    // The registry's paths end with their separator: the names are appended as they are.
    const std::string& p = info.installPath;
    info.templatesDirectory = p + "kvxtemplates";
    info.firmwareDirectory = p + "kvxfirmware";
    info.documentationDirectory = platform::joinPath(p + "gatewaysetup", "DOCUMENTATION");
    info.configurationDirectory = p + "gatewaysetup";
    info.installerDirectory = p + "installer";
    info.connectInstallerDirectory = info.connectPath + "installer";
    info.projectsDirectory = platform::joinPath(platform::joinPath(documentsDirectory, "gatewaysetup"), "PROJECTS");

    platform::changeWorkingDirectory(info.installPath);

    ToolCommand updater = updaterCommand(info, true);
    updater.output = ToolCommand::Output::Capture;  // captured and thrown away
    tools.run(updater);

    std::string table = deviceTypeTablePath(info);
    if (!platform::fileExists(table)) {
        dialogs.message("FAULT : cannot locate ct.cfg file");
        return InstallLoad::NoDeviceTypeTable;
    }
    info.deviceTypes.load(table);

    platform::setEnvironment("ZK_SSH_PORT", "22");
    return InstallLoad::Ok;
}

std::string deviceTypeTablePath(const InstallInfo& info)
{
    return platform::joinPath(platform::joinPath(info.templatesDirectory, "BUILD"), "ct.cfg");
}

std::string versionLine(const InstallInfo& info)
{
    return "KVXSoftwareSuite " + info.suiteVersion + " , Firmware " + info.firmwareVersion + " , Templates " +
           info.templatesVersion + " , KVXConnect " +
           (info.connectVersion.empty() ? std::string("not installed") : info.connectVersion);
}

ToolCommand updaterCommand(const InstallInfo& info, bool silent)
{
    ToolCommand command;
    // The updater of the install path; without one, that of the working directory,
    // never whatever the search path holds under the name.
    command.program = (info.installPath.empty() ? std::string("./") : info.installPath) + "updater";
    if (silent)
        command.args.push_back("/silent");
    command.workingDirectory = info.installPath;
    return command;
}
