// The automatic Modbus map: the inifile tool reads the built configuration
// (OUTPUT/app.ini with the gateway's definitions) and prints its Modbus map as map
// lines, which become the project's map.

#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "ConfigGenerator.h"
#include "ProjectFile.h"
#include "TextFile.h"

namespace {

// Scratch files of one run get a name no other file of the directory has: each is
// created here, exclusively, so a file someone left under a like name is never
// overwritten or deleted.
std::string makeScratchFiles(const std::string& dir, const std::vector<std::string>& extensions)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<size_t> letter(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string base = "_temp";
        for (int i = 0; i < 6; ++i)
            base += letters[letter(pick)];
        std::vector<std::string> made;
        bool ok = true;
        for (const std::string& ext : extensions) {
            std::string path = platform::joinPath(dir, base + "." + ext);
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                ok = false;
                break;
            }
            ::close(fd);
            made.push_back(path);
        }
        if (ok)
            return base;
        for (const std::string& path : made)
            platform::removeFile(path);
    }
    return std::string();
}

// Generates and builds the configuration of record; a failure shows its message
// (a failed build of cfgforge shows none).
bool generate(ProjectRecord& record, const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs)
{
    std::string errorText;
    GenerateResult generated = GenerateConfiguration(record, info, tools, errorText);
    if (generated == GenerateResult::BuildFailed)
        return false;
    if (generated != GenerateResult::Ok) {
        dialogs.message(errorText);
        return false;
    }
    return true;
}

}  // namespace

bool GenerateAutomaticMap(ProjectRecord& record, const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs)
{
    // The map is read from the built configuration, which is built with the map the
    // record holds now (ADDITIONAL/MBMAP1.csv).
    const std::vector<std::string> builtWith = record.mapLines;
    if (!generate(record, info, tools, dialogs))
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
    if (code < 0) {
        platform::removeFile(scratchMap);
        dialogs.message("Failed to generate Modbus map - inifile error code " + std::to_string(code));
        return false;
    }
    if (!LoadMapFile(record, scratchMap)) {
        platform::removeFile(scratchMap);
        dialogs.message("Failed to read the auto genrated map file");
        return false;
    }
    platform::removeFile(scratchMap);
    // A configuration built with another map than the one just read would give the
    // gateway a stale map: build it once more, so that what is saved and what is
    // built agree. The map read from the new build is the same, as the map comes
    // from the templates and the devices, not from MBMAP1.csv.
    if (record.mapLines != builtWith)
        return generate(record, info, tools, dialogs);
    return true;
}
