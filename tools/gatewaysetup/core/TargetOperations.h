#pragma once
// The Target menu (Configure, Reboot, Update Firmware, Upload Installers) and the
// Project menu's Load From KV3: one gateway at a time driven through the maker's
// tools, each run from an argument vector (the host one argument) behind a pulsing
// progress dialog, judged by its exit code (zkdevtype by its output lines).
//
// Files fetched from the gateway and the migrated project of a firmware update are
// kept in a private directory of this run, never in the projects directory, where
// a user's own file may have the same name. A failed firmware update gives the
// user's project back; the migrated copy is then kept in the projects directory
// under a name of its own, and the message says where.

#include <functional>
#include <string>
#include <vector>

#include "InstallInfo.h"
#include "Platform.h"
#include "ProjectRecord.h"
#include "ProjectSession.h"
#include "TargetPrompt.h"

inline constexpr const char* tagPromptCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890";

/// The version in a line of zkdevtype: the text after the line's last "v" (the
/// whole line without one) up to the first "-" that follows.
std::string deviceTypeVersion(const std::string& line);

class TargetOperations {
public:
    /// pause(ms): the pause before a progress dialog closes after "Done".
    TargetOperations(ProjectModel& projects, const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs,
                     ProjectView& view, ProjectSession& session, TargetState& target,
                     std::function<void(int)> pause);
    ~TargetOperations();
    TargetOperations(const TargetOperations&) = delete;
    TargetOperations& operator=(const TargetOperations&) = delete;

    void LoadFromGateway();
    void ConfigureDevice();
    void RebootTarget();
    void UpdateFirmware();
    void UploadInstallers();

    bool UploadConfiguration(std::string& errorText);
    bool RebootGateway(int devices);
    bool UploadFirmwareFiles(std::string& errorText, UserDialogs::Progress& progress);
    bool UploadDocuments();
    bool UploadInstaller(const std::string& directory, const std::string& name);

    /// The map of the target gateway: its MBMAP1.csv (zkgetfile), else its map
    /// builder's print (zkmbprint -f=2). False when neither arrived; lines then
    /// stay as they were.
    bool downloadMap(std::vector<std::string>& lines);

    /// The private directory of this run's scratch files (made when first needed).
    const std::string& scratchDirectory();

private:
    /// False, after a message, when the scratch directory cannot be made.
    bool haveScratchDirectory();
    ToolResult runTool(const std::string& program, std::vector<std::string> args,
                       const std::string& workingDirectory = std::string());
    /// zkgetfile of the gateway's file into the scratch directory; the local path
    /// when the tool ended with 0.
    bool download(const std::string& remote, const std::string& local);
    /// Copies the migrated project files into the projects directory under a name
    /// no file there has; the project file's path, or empty.
    std::string keepMigratedCopy(const std::string& project);

    ProjectModel& projects_;
    const InstallInfo& info_;
    ToolRunner& tools_;
    UserDialogs& dialogs_;
    ProjectView& view_;
    ProjectSession& session_;
    TargetState& target_;
    std::function<void(int)> pause_;
    std::string scratch_;
};
