#pragma once
// What gatewaysetup knows of the suite's installation: where it is installed and
// which versions it carries (from the registry), the directories under it, the
// user's projects directory, and the device-type table of the installed templates.
// Read once at start-up; without the suite's registry key or ct.cfg the program
// cannot run.

#include <string>

#include "DeviceTypeTable.h"
#include "Platform.h"

inline constexpr const char* suiteRegistryKey = "Software\\QOV SYSTEMS LTD\\KVX Software Suite";
inline constexpr const char* connectRegistryKey = "Software\\QOV SYSTEMS LTD\\KVX Connect";

struct InstallInfo {
    std::string installPath;     // registry "Path": ends with a path separator
    std::string connectPath;
    std::string suiteVersion;
    std::string connectVersion;
    std::string firmwareVersion;
    std::string templatesVersion;

    std::string templatesDirectory;         // install path + "kvxtemplates"
    std::string firmwareDirectory;          // install path + "kvxfirmware"
    std::string documentationDirectory;     // install path + "gatewaysetup/DOCUMENTATION"
    std::string configurationDirectory;     // install path + "gatewaysetup"
    std::string installerDirectory;         // install path + "installer"
    std::string connectInstallerDirectory;  // Connect path + "installer"
    std::string projectsDirectory;          // documents + "/gatewaysetup/PROJECTS"

    DeviceTypeTable deviceTypes;
};

enum class InstallLoad {
    Ok,
    NoRegistryKey,      // message shown; the program ends with exit code 0
    NoDeviceTypeTable,  // message shown; the program ends with exit code 0
};

/// Reads the registry, builds the directories, makes the install path the working
/// directory, runs the updater silently and waits for it, reads ct.cfg and sets
/// ZK_SSH_PORT to 22. The two fatal cases show their message through dialogs.
InstallLoad LoadInstallInfo(const SettingsStore& registry, ToolRunner& tools, UserDialogs& dialogs,
                            const std::string& documentsDirectory, InstallInfo& info);

/// The path of ct.cfg in the templates directory.
std::string deviceTypeTablePath(const InstallInfo& info);

/// The status bar's version line.
std::string versionLine(const InstallInfo& info);

/// The updater's command line: the updater program of the install path, with
/// "/silent" when it runs at start-up.
ToolCommand updaterCommand(const InstallInfo& info, bool silent);
