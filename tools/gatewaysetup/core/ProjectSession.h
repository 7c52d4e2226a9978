#pragma once
// The Project menu over the current project: New, Load from Disk, Save, Save As
// and Close, the writer of the project and map files, and the question asked
// before unsaved changes are thrown away (also when the program is closed).
//
// Writing a project replaces its files whole or not at all. A file that cannot be
// written is reported, and the project then stays marked as unsaved.

#include <string>

#include "InstallInfo.h"
#include "Platform.h"
#include "ProjectRecord.h"

inline constexpr const char* unsavedProjectQuestion =
    "The current project has not been saved and will be lost.\nAre you sure you wish to continue ?";

/// What the operations need of the main window.
class ProjectView {
public:
    virtual ~ProjectView() = default;
    /// Pushes the project into the window's controls.
    virtual void refreshControls() = 0;
    /// Shows the settings panel and lays the window out again.
    virtual void showSettingsPanel() = 0;
};

class ProjectSession {
public:
    ProjectSession(ProjectRecord& project, const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs,
                   ProjectView& view);

    /// Writes the project file at path, then (automatic map) regenerates the map,
    /// then writes the map file beside it, then marks the project saved. When the
    /// automatic map failed and the project holds no map, there is no map file.
    /// False, after a message, when a file could not be written.
    bool WriteProjectFile(const std::string& path);

    void NewProject();
    void LoadProject();
    void SaveProject();
    void SaveProjectAs();
    void CloseProject();
    /// True when the main window may be destroyed.
    bool ConfirmExit();

    /// True when the project is saved, or when the user agrees to lose its changes.
    bool mayDiscardProject();

    ProjectRecord& project() { return project_; }

private:
    UserDialogs::FileRequest projectFileRequest(const std::string& message) const;

    ProjectRecord& project_;
    const InstallInfo& info_;
    ToolRunner& tools_;
    UserDialogs& dialogs_;
    ProjectView& view_;
};
