#pragma once
// The installation the window tests start the main window on: the suite's
// registry entries, the build's device types and gatewaysetup's folders in a
// temporary directory, and the services the main window is handed.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "MainFrame.h"
#include "PcLayerFakes.h"
#include "TestSupport.h"

namespace windowtest {

/// The recording tool runner of the window tests, whose inifile prints the map of
/// the built configuration, one line, into the file it is given, as the real one
/// does: an automatic map is taken only from a run that printed one.
struct WindowTools : FakeTools {
    ToolResult run(const ToolCommand& command) override
    {
        ToolResult r = FakeTools::run(command);
        const bool map = std::find(command.args.begin(), command.args.end(), "-mb") != command.args.end();
        if (command.program == "inifile" && map && r.exitCode == 0 && command.output == ToolCommand::Output::ToFile) {
            const std::string file = command.workingDirectory + "/" + command.outputFile;
            std::error_code error;
            if (std::filesystem::file_size(file, error) == 0 || error)
                std::ofstream(file, std::ios::binary) << "INPUT,0000,NONE,INT16,SYS:OPERMODE,Operating mode,1\r\n";
        }
        return r;
    }
};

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
