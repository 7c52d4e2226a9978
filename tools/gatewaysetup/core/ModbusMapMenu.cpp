#include "ModbusMapMenu.h"

#include <cctype>
#include <memory>

#include "ConfigGenerator.h"
#include "ProjectFile.h"
#include "ScratchFiles.h"
#include "TextFile.h"

namespace {

const char* const noProjectOpen = "No Project open";

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    size_t start = text.find_first_not_of(blanks);
    if (start == std::string::npos)
        return std::string();
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

// The text left-aligned in a column of width characters (longer texts whole).
std::string column(const std::string& text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

bool isCsvExportName(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".csv";
}

std::vector<std::string> mapLineFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        fields.push_back(trimmed(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

std::vector<std::string> mapExportLines(const std::vector<std::string>& mapLines, bool csv)
{
    std::vector<std::string> lines;
    if (csv) {
        lines.push_back("SECTION,ADDRESS,BYTE_ORDER,TYPE,TAGNANE,DESCRIPTION,REG_COUNT");
        lines.insert(lines.end(), mapLines.begin(), mapLines.end());
        return lines;
    }
    lines = {"Modbus Register Map", "-------------------", "",
             "SECTION  ADDRESS  TYPE    REG_COUNT  ORDER  TAGNAME               DESCRIPTION",
             "~~~~~~~  ~~~~~~~  ~~~~    ~~~~~~~~~  ~~~~~  ~~~~~~~~~~~~~~~~~~~~  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"};
    for (const std::string& line : mapLines) {
        // A line of fewer than seven fields shows the missing ones empty; fields
        // after the seventh (the editor's lock and status) are not shown.
        std::vector<std::string> f = mapLineFields(line);
        f.resize(7);
        lines.push_back(column(f[0], 7) + "  " + column(f[1], 7) + "  " + column(f[3], 6) + "  " + column(f[6], 9) +
                        "  " + column(f[2], 5) + "  " + column(f[4], 20) + "  " + f[5]);
    }
    return lines;
}

ToolCommand regmapperCommand(const std::string& outputDirectory, const std::string& json, const std::string& map,
                             int swap)
{
    ToolCommand command;
    command.program = "regmapper";
    command.args = {"/d", json, "/m", map, "/s", std::to_string(swap)};
    command.workingDirectory = outputDirectory;
    return command;
}

ModbusMapMenu::ModbusMapMenu(ProjectRecord& project, const InstallInfo& info, ToolRunner& tools,
                             UserDialogs& dialogs, ProjectView& view, ProjectSession& session, TargetState& target,
                             TargetOperations& gateway, std::string documentsDirectory)
    : project_(project),
      info_(info),
      tools_(tools),
      dialogs_(dialogs),
      view_(view),
      session_(session),
      target_(target),
      gateway_(gateway),
      documentsDirectory_(std::move(documentsDirectory))
{
}

bool ModbusMapMenu::projectIsOpen()
{
    if (project_.open)
        return true;
    dialogs_.message(noProjectOpen);
    return false;
}

bool ModbusMapMenu::projectHasName()
{
    if (!platform::directoryPart(project_.fileName).empty())
        return true;
    dialogs_.message("The current project has no name as it has not yet been saved.\n"
                     "You must save this project first");
    return false;
}

void ModbusMapMenu::save()
{
    session_.WriteProjectFile(project_.fileName);
}

void ModbusMapMenu::ImportMapFromGateway()
{
    if (!projectIsOpen() || !projectHasName() || !PromptTarget(dialogs_, target_))
        return;
    std::unique_ptr<UserDialogs::Progress> progress =
        dialogs_.openProgress("Load Modbus map from KV3\n", "Downloading modbus map");
    bool arrived = gateway_.downloadMap(project_.mapLines);
    progress.reset();
    if (!arrived)
        dialogs_.message("Failed to obtain the Modbus map from KV3 (zkgetfile and zkmbprint failed).\n"
                         "The Modbus map of the project is unchanged.");
    save();
}

void ModbusMapMenu::ImportMapFromProject()
{
    if (!projectIsOpen() || !projectHasName())
        return;
    UserDialogs::FileRequest request;
    request.message = "Load Modbus Map From Project";
    request.directory = info_.projectsDirectory;
    request.defaultName = "*.prj";
    request.wildcard = "*.prj";
    request.mustExist = true;
    std::optional<std::string> path = dialogs_.chooseFileToOpen(request);
    if (!path || path->empty())
        return;
    // An older project keeps its map in a ".mb" file, which stays where it is.
    if (!LoadMapFile(project_, platform::withExtension(*path, "mbd")) &&
        !LoadMapFile(project_, platform::withExtension(*path, "mb")))
        dialogs_.message("This project does not have a modbus map associated with it.");
    save();
}

void ModbusMapMenu::ExportProjectMap()
{
    if (!projectIsOpen())
        return;
    UserDialogs::FileRequest request;
    request.message = exportDialogMessage;
    request.directory = documentsDirectory_;
    request.defaultName = "data.csv";
    request.wildcard = exportDialogWildcard;
    request.confirmOverwrite = true;
    std::optional<std::string> path = dialogs_.chooseFileToSave(request);
    if (!path || path->empty())
        return;
    std::string error;
    if (!textfile::writeLines(*path, mapExportLines(project_.mapLines, isCsvExportName(*path)), error))
        dialogs_.message("Failed to export the Modbus map - " + error);
}

void ModbusMapMenu::chooseMap(int automatic, bool setsMark, const std::string& question)
{
    if (!projectIsOpen() || !projectHasName() || !setsMark)
        return;
    if (!dialogs_.askYesNo(question, "Warning"))
        return;
    project_.automaticMap = automatic;
    project_.saved = 0;
    view_.refreshControls();
    save();
}

void ModbusMapMenu::EnableAutomaticMap(bool setsMark)
{
    chooseMap(1, setsMark,
              "Enable Automatic Modbus Map Generation\n\nThe user defined modbus map will be lost !! Do you wish to "
              "continue ?");
}

void ModbusMapMenu::EnableUserMap(bool setsMark)
{
    chooseMap(0, setsMark,
              "Enable User Defined Map\n\nAutomatic modbus map generation will be disabled !! Do you wish to "
              "continue ?");
}

void ModbusMapMenu::DeleteMap()
{
    if (!projectIsOpen())
        return;
    if (!dialogs_.askYesNo("Are you sure you wish to delete the existing Modbus Map ?", "Warning"))
        return;
    project_.mapLines.clear();
    dialogs_.message("Map Deleted");
}

void ModbusMapMenu::EditModbusMap()
{
    if (!projectIsOpen() || !projectHasName())
        return;
    // The editor works on the map file: a project that could not be written would
    // have its map replaced by the file's older one.
    if (!session_.WriteProjectFile(project_.fileName))
        return;
    if (!BuildConfiguration(project_, info_, tools_, dialogs_))
        return;
    const std::string output = platform::joinPath(info_.configurationDirectory, "OUTPUT");
    platform::changeWorkingDirectory(output);
    if (!platform::fileExists(platform::joinPath(output, "app.ini"))) {
        dialogs_.message("Unable to locate or open file app.ini");
        return;
    }
    const std::string base = makeScratchFiles(output, {"ini", "dat", "json", "mbd"});
    if (base.empty()) {
        dialogs_.message("Unable to create a scratch file in " + output);
        return;
    }
    auto scratch = [&](const char* extension) { return platform::joinPath(output, base + "." + extension); };
    auto fail = [&](const std::string& text) {
        for (const char* extension : {"ini", "dat", "json", "mbd"})
            platform::removeFile(scratch(extension));
        dialogs_.message(text);
    };

    std::string error;
    if (!textfile::writeLines(scratch("ini"), {"#include defs.ini", "#include app.ini"}, error))
        return fail("Unable to generate _temp.dat file from _temp.ini - " + error);
    ToolCommand inifile;
    inifile.program = "inifile";
    inifile.args = {base, "-p=../ADDITIONAL", "-db"};
    inifile.workingDirectory = output;
    inifile.output = ToolCommand::Output::ToFile;
    inifile.outputFile = base + ".dat";
    int code = tools_.run(inifile).exitCode;
    if (code != 0)
        return fail("Unable to generate _temp.dat file from _temp.ini " + std::to_string(code));
    platform::removeFile(scratch("ini"));

    ToolCommand recexport;
    recexport.program = "recexport";
    recexport.args = {base + ".dat", base + ".json"};
    recexport.workingDirectory = output;
    if (tools_.run(recexport).exitCode != 0)
        return fail("Unable to generate _temp.json file from _temp.dat");
    platform::removeFile(scratch("dat"));

    if (!textfile::copyFile(platform::withExtension(project_.fileName, "mbd"), scratch("mbd"), error))
        return fail("Unable to copy project modbus file to _temp.mbd");

    // The editor rewrites the map file when the user saves there; its exit code
    // says nothing of that.
    tools_.run(regmapperCommand(output, base + ".json", base + ".mbd", swapCode(project_)));
    platform::removeFile(scratch("json"));
    LoadMapFile(project_, scratch("mbd"));
    platform::removeFile(scratch("mbd"));
    save();
}
