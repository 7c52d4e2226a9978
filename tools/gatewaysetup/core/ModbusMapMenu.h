#pragma once
// The Modbus menu over the current project: the map imported from the gateway or
// from another project, edited in regmapper, deleted or exported as CSV or text,
// and the choice between the automatic map (made by inifile from the built
// configuration at every save) and a map of the user's own.
//
// The map is a list of Modbus map lines kept verbatim; only the text export reads
// their fields. Every tool runs from an argument vector in the configuration's
// OUTPUT directory, on scratch files of names no other file there has, removed
// again however the operation ends. A map that could not be had (from the gateway
// or from inifile) is said, and the project keeps the map it had.

#include <string>
#include <vector>

#include "InstallInfo.h"
#include "Platform.h"
#include "ProjectRecord.h"
#include "ProjectSession.h"
#include "TargetOperations.h"

inline constexpr const char* exportDialogMessage = "Export map as CSV or Text file";
inline constexpr const char* exportDialogWildcard = "CSV files (*.csv)|*.csv|Text files (*.txt)|*.txt";

/// True when the name ends in ".csv", without regard to case.
bool isCsvExportName(const std::string& path);
/// The map line's fields: split at every comma, each trimmed of white space.
std::vector<std::string> mapLineFields(const std::string& line);
/// The export file's lines: the CSV layout (a header, then each map line as it is)
/// or the text layout (a table of the first seven fields of each line).
std::vector<std::string> mapExportLines(const std::vector<std::string>& mapLines, bool csv);

/// The regmapper command that edits the map file against the database JSON, with
/// the project's float byte order (swap code), in the OUTPUT directory.
ToolCommand regmapperCommand(const std::string& outputDirectory, const std::string& json, const std::string& map,
                             int swap);

class ModbusMapMenu {
public:
    /// documentsDirectory: where the export's file chooser opens.
    ModbusMapMenu(ProjectRecord& project, const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs,
                  ProjectView& view, ProjectSession& session, TargetState& target, TargetOperations& gateway,
                  std::string documentsDirectory);

    void ImportMapFromGateway();
    void ImportMapFromProject();
    void ExportProjectMap();
    /// A click on the check item; setsMark: the click would set its check mark.
    /// The marks change only when the user confirms (refreshControls shows them).
    void EnableAutomaticMap(bool setsMark);
    void EnableUserMap(bool setsMark);
    void DeleteMap();
    void EditModbusMap();

private:
    /// No project open, or one never saved: said, and false.
    bool projectIsOpen();
    bool projectHasName();
    /// Switches between the automatic map (1) and the user's map (0) after the question.
    void chooseMap(int automatic, bool setsMark, const std::string& question);
    void save();

    ProjectRecord& project_;
    const InstallInfo& info_;
    ToolRunner& tools_;
    UserDialogs& dialogs_;
    ProjectView& view_;
    ProjectSession& session_;
    TargetState& target_;
    TargetOperations& gateway_;
    std::string documentsDirectory_;
};
