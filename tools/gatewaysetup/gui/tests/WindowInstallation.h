#pragma once
// The installation the window tests start the main window on: the suite's
// registry entries, the build's device types and gatewaysetup's folders in a
// temporary directory, and the services the main window is handed.

#include <filesystem>
#include <string>

#include "MainFrame.h"
#include "TestSupport.h"

namespace windowtest {

/// The suite's registry entries for an installation at path (ending in "/").
inline RegistryFile installationRegistry(const std::string& path, const std::string& templatesVersion)
{
    return RegistryFile::fromLines({"[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]",
                                    "Path=" + path, "Version=6.2.2", "FirmwareVersion=3.0.1",
                                    "TemplatesVersion=" + templatesVersion});
}

/// An installation in dir + "inst/" whose build knows the device types of ctCfg
/// (the ct.cfg text), and the user's empty project folder under "Documents".
inline void writeInstallation(const testsupport::TempDir& dir, const std::string& ctCfg)
{
    dir.write("inst/kvxtemplates/BUILD/ct.cfg", ctCfg);
    for (const char* sub : {"inst/gatewaysetup/INCLUDE", "inst/gatewaysetup/ADDITIONAL", "inst/gatewaysetup/OUTPUT",
                            "Documents/gatewaysetup/PROJECTS"})
        std::filesystem::create_directories(dir.path() + sub);
}

/// The main window's services over the test's objects, with the documents of
/// root + "Documents" and an exit that does nothing; the test adds the rest.
inline MainFrameServices frameServices(ProjectModel& projects, const SettingsStore& registry, ToolRunner& tools,
                                       UserDialogs& dialogs, const std::string& root)
{
    MainFrameServices services;
    services.projects = &projects;
    services.registry = &registry;
    services.tools = &tools;
    services.dialogs = &dialogs;
    services.documentsDirectory = root + "Documents";
    services.exitProcess = [](int) {};
    return services;
}

}  // namespace windowtest
