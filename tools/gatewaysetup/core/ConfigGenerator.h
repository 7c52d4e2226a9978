#pragma once
// The configuration generator: the project becomes the input of the build tool
// (INCLUDE/ct.ini of include lines with parameters, ADDITIONAL/dbsave.txt of tag
// presets, ADDITIONAL/kvxconfig.prj and ADDITIONAL/MBMAP1.csv), and cfgforge
// builds OUTPUT/app.ini and the configuration archive from it and the templates.
//
// The files are written completely or not at all, and a file that cannot be
// written stops the generation before cfgforge runs: cfgforge never builds the
// previous project's files as this one's. A text that would change the parameter
// lists of ct.ini is refused before anything is written.

#include <optional>
#include <string>
#include <vector>

#include "DeviceTypeTable.h"
#include "InstallInfo.h"
#include "Platform.h"
#include "ProjectRecord.h"

/// The lines of INCLUDE/ct.ini.
std::vector<std::string> ctIniLines(const ProjectRecord& record, const DeviceTypeTable& table);
/// The lines of ADDITIONAL/dbsave.txt.
std::vector<std::string> dbsaveLines(const ProjectRecord& record);

/// True when text holds a character that would change a parameter list of ct.ini:
/// a comma, a parenthesis, a semicolon or a control character.
bool breaksParameterList(const std::string& text);
/// The message for the first text of the record that ct.ini cannot carry, naming
/// its field; nothing when every text is fine.
std::optional<std::string> refusedConfigurationText(const ProjectRecord& record);

enum class GenerateResult {
    Ok,
    Refused,      // a text ct.ini cannot carry; nothing written
    WriteFailed,  // a file could not be written; cfgforge not run
    BuildFailed,  // cfgforge did not end with 0
};

/// Generates the configuration of record (an empty time server address becomes the
/// default in record first), makes the templates directory the working directory
/// and runs cfgforge there. errorText holds the message for anything but Ok; for a
/// failed build it ends with what cfgforge said (its last line, then its error
/// output).
GenerateResult GenerateConfiguration(ProjectRecord& record, const InstallInfo& info, ToolRunner& tools,
                                     std::string& errorText);

/// GenerateConfiguration, with its failures shown through dialogs; true when the
/// configuration was built.
bool BuildConfiguration(ProjectRecord& record, const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs);

/// The command line that runs cfgforge for the installation.
ToolCommand cfgforgeCommand(const InstallInfo& info);

/// The automatic Modbus map: generates the configuration and has the inifile tool
/// print the map lines of the built configuration, which replace record's map.
/// Failures show their message and give false.
bool GenerateAutomaticMap(ProjectRecord& record, const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs);
