#include "ProjectSession.h"

#include <algorithm>

#include "ConfigGenerator.h"
#include "ProjectFile.h"
#include "TextFile.h"

ProjectSession::ProjectSession(ProjectRecord& project, const InstallInfo& info, ToolRunner& tools,
                               UserDialogs& dialogs, ProjectView& view)
    : project_(project), info_(info), tools_(tools), dialogs_(dialogs), view_(view)
{
}

bool ProjectSession::WriteProjectFile(const std::string& path)
{
    // The map file is the project file's sibling: under a name that is already
    // the map file's, the map would overwrite the project.
    if (platform::withExtension(path, "mbd") == path) {
        dialogs_.message("Failed to save the project - " + path + " has the extension of its map file (.mbd)");
        return false;
    }
    std::string error;
    if (!textfile::writeLines(path, projectFileLines(project_), error)) {
        dialogs_.message("Failed to save the project - " + error);
        return false;
    }
    bool mapMade = true;
    if (project_.automaticMap == 1)
        mapMade = GenerateAutomaticMap(project_, info_, tools_, dialogs_);
    const std::string mapFile = platform::withExtension(path, "mbd");
    if (!mapMade && project_.mapLines.empty()) {
        // No automatic map was made and the project holds none: an empty map file
        // would pass for one, and an earlier project's under this name is not its.
        platform::removeFile(mapFile);
    } else if (!textfile::writeLines(mapFile, project_.mapLines, error)) {
        dialogs_.message("Failed to save the Modbus map of the project - " + error);
        return false;
    }
    project_.saved = 1;
    return true;
}

bool ProjectSession::mayDiscardProject()
{
    return project_.saved != 0 || dialogs_.askYesNo(unsavedProjectQuestion, "Warning");
}

UserDialogs::FileRequest ProjectSession::projectFileRequest(const std::string& message) const
{
    UserDialogs::FileRequest request;
    request.message = message;
    request.directory = info_.projectsDirectory;
    request.defaultName = "*.prj";
    request.wildcard = "*.prj";
    return request;
}

void ProjectSession::NewProject()
{
    if (!mayDiscardProject())
        return;
    UserDialogs::FileRequest request = projectFileRequest("Create New Project");
    request.confirmOverwrite = true;
    std::optional<std::string> path = dialogs_.chooseFileToSave(request);
    if (!path)
        return;
    SetProjectDefaults(project_);
    project_.fileName = *path;
    WriteProjectFile(*path);
    view_.refreshControls();
    view_.showSettingsPanel();
}

void ProjectSession::LoadProject()
{
    if (!mayDiscardProject())
        return;
    UserDialogs::FileRequest request = projectFileRequest("Load Project");
    request.mustExist = true;
    std::optional<std::string> path = dialogs_.chooseFileToOpen(request);
    if (!path)
        return;
    std::vector<std::string> lines;
    if (!textfile::readLines(*path, lines))
        return;
    if (lines.empty()) {
        dialogs_.message("Invalid project file (no content)");
        return;
    }
    // Loading rewrites the file at once: a file that is no project (notes under a
    // project's name) is left as it is.
    if (std::none_of(lines.begin(), lines.end(), isProjectLine)) {
        dialogs_.message("Invalid project file (no project settings in " + *path + ")");
        return;
    }
    SetProjectDefaults(project_);
    project_.automaticMap = 1;
    view_.refreshControls();
    parseProjectLines(project_, lines);
    project_.open = 1;
    if (project_.deviceCount > 0) {
        project_.selectedDevice = 0;
        project_.selectedCommand = 0;
    }
    project_.fileName = *path;
    view_.refreshControls();
    view_.showSettingsPanel();

    // An older project keeps its map in a ".mb" file; it goes once the map is
    // safely in the ".mbd" file of the save below. A project file named like a
    // map file is never taken for its own map.
    std::string olderMap;
    std::string mbd = platform::withExtension(*path, "mbd");
    if (mbd == *path || !LoadMapFile(project_, mbd)) {
        std::string mb = platform::withExtension(*path, "mb");
        if (mb != *path && LoadMapFile(project_, mb))
            olderMap = mb;
    }
    if (WriteProjectFile(project_.fileName) && !olderMap.empty())
        platform::removeFile(olderMap);
}

void ProjectSession::SaveProject()
{
    if (platform::directoryPart(project_.fileName).empty())
        SaveProjectAs();
    else
        WriteProjectFile(project_.fileName);
}

void ProjectSession::SaveProjectAs()
{
    UserDialogs::FileRequest request = projectFileRequest("Save Project As ...");
    request.confirmOverwrite = true;
    std::optional<std::string> path = dialogs_.chooseFileToSave(request);
    if (!path)
        return;
    std::string previous = project_.fileName;
    project_.fileName = *path;
    // A project that could not be written under the new name keeps the name it has
    // on disk.
    if (!WriteProjectFile(*path))
        project_.fileName = previous;
    view_.refreshControls();
}

void ProjectSession::CloseProject()
{
    if (!project_.open)
        return;
    if (!mayDiscardProject())
        return;
    project_.saved = 1;
    project_.open = 0;
    project_.fileName.clear();
    view_.refreshControls();
}

bool ProjectSession::ConfirmExit()
{
    return mayDiscardProject();
}
