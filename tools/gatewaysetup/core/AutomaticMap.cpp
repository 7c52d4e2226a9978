// The automatic Modbus map: the inifile tool reads the built configuration
// (OUTPUT/app.ini with the gateway's definitions) and prints its Modbus map as map
// lines, which become the project's map.

#include <string>
#include <utility>
#include <vector>

#include "ConfigGenerator.h"
#include "ProjectFile.h"
#include "ScratchFiles.h"
#include "TextFile.h"

bool GenerateAutomaticMap(ProjectRecord& record, const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs)
{
    // The map is read from the built configuration, which is built with the map the
    // record holds now (ADDITIONAL/MBMAP1.csv).
    const std::vector<std::string> builtWith = record.mapLines;
    if (!BuildConfiguration(record, info, tools, dialogs))
        return false;

    const std::string output = platform::joinPath(info.configurationDirectory, "OUTPUT");
    platform::changeWorkingDirectory(output);
    std::string base = makeScratchFiles(output, {"ini", "mbd"});
    if (base.empty()) {
        dialogs.message("Failed to generate Modbus map - cannot create a scratch file in " + output);
        return false;
    }
    const std::string scratchIni = platform::joinPath(output, base + ".ini");
    const std::string scratchMap = platform::joinPath(output, base + ".mbd");
    std::string error;
    if (!textfile::writeLines(scratchIni, {"#include defs.ini", "#include app.ini"}, error)) {
        platform::removeFile(scratchIni);
        platform::removeFile(scratchMap);
        dialogs.message("Failed to generate Modbus map - " + error);
        return false;
    }

    ToolCommand inifile;
    inifile.program = "inifile";
    inifile.args = {base, "-p=../ADDITIONAL", "-mb"};
    inifile.workingDirectory = output;
    inifile.output = ToolCommand::Output::ToFile;
    inifile.outputFile = base + ".mbd";
    int code = tools.run(inifile).exitCode;
    platform::removeFile(scratchIni);
    // A failing inifile leaves no map, or part of one: the project keeps its map.
    if (code != 0) {
        platform::removeFile(scratchMap);
        std::string text = "Failed to generate Modbus map - inifile error code " + std::to_string(code);
        if (code > 0)
            text += "\nThe Modbus map of the project is unchanged.";
        dialogs.message(text);
        return false;
    }
    // A run that printed no line made no map (its output may have found no room):
    // the project keeps the map it has.
    std::vector<std::string> generated;
    const bool read = platform::fileExists(scratchMap) && textfile::readLines(scratchMap, generated);
    platform::removeFile(scratchMap);
    if (!read) {
        dialogs.message("Failed to read the auto genrated map file");
        return false;
    }
    if (generated.empty()) {
        dialogs.message("Failed to generate Modbus map - inifile printed no map lines\n"
                        "The Modbus map of the project is unchanged.");
        return false;
    }
    record.mapLines = std::move(generated);
    // A configuration built with another map than the one just read would give the
    // gateway a stale map: build it once more, so that what is saved and what is
    // built agree. The map read from the new build is the same, as the map comes
    // from the templates and the devices, not from MBMAP1.csv.
    if (record.mapLines != builtWith)
        return BuildConfiguration(record, info, tools, dialogs);
    return true;
}
