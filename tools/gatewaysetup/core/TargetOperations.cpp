#include "TargetOperations.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "ConfigGenerator.h"
#include "ProjectFile.h"
#include "TextFile.h"
#include "TextFormat.h"

namespace {

const char* const rebootFailed = "ERROR : Failed to reboot KV3";

}  // namespace

std::string deviceTypeVersion(const std::string& line)
{
    size_t v = line.rfind('v');
    size_t start = v == std::string::npos ? 0 : v + 1;
    size_t dash = line.find('-', start);
    return line.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
}

TargetOperations::TargetOperations(ProjectModel& projects, const InstallInfo& info, ToolRunner& tools,
                                   UserDialogs& dialogs, ProjectView& view, ProjectSession& session,
                                   TargetState& target, std::function<void(int)> pause)
    : projects_(projects),
      info_(info),
      tools_(tools),
      dialogs_(dialogs),
      view_(view),
      session_(session),
      target_(target),
      pause_(std::move(pause))
{
}

TargetOperations::~TargetOperations()
{
    if (!scratch_.empty())
        platform::removeTree(scratch_);
}

const std::string& TargetOperations::scratchDirectory()
{
    if (scratch_.empty() || !platform::directoryExists(scratch_))
        scratch_ = platform::makePrivateDirectory("gatewaysetup.");
    return scratch_;
}

bool TargetOperations::haveScratchDirectory()
{
    if (!scratchDirectory().empty())
        return true;
    dialogs_.message("Cannot make a private temporary directory for the files of the KV3");
    return false;
}

ToolResult TargetOperations::runTool(const std::string& program, std::vector<std::string> args,
                                     const std::string& workingDirectory)
{
    ToolCommand command;
    command.program = program;
    command.args = std::move(args);
    command.workingDirectory = workingDirectory;
    command.output = ToolCommand::Output::Capture;
    return tools_.run(command);
}

bool TargetOperations::download(const std::string& remote, const std::string& local)
{
    platform::removeFile(local);
    return runTool("zkgetfile", {target_.host, remote, local}).exitCode == 0;
}

bool TargetOperations::downloadMap(std::vector<std::string>& lines)
{
    // Without a private directory for the file, only the print is asked for.
    const std::string local =
        scratchDirectory().empty() ? std::string() : platform::joinPath(scratchDirectory(), "MBMAP1.csv");
    if (!local.empty() && download("KV3/MBMAP1.csv", local)) {
        std::vector<std::string> read;
        bool ok = textfile::readLines(local, read);
        platform::removeFile(local);
        if (ok) {
            lines = read;
            return true;
        }
    }
    ToolResult printed = runTool("zkmbprint", {target_.host, "-f=2"});
    if (printed.exitCode != 0)
        return false;
    lines = printed.lines;
    return true;
}

// ---------------------------------------------------------------------------
// Load From KV3

void TargetOperations::LoadFromGateway()
{
    ProjectRecord& project = projects_.currentProject;
    if (!session_.mayDiscardProject())
        return;
    if (!PromptTarget(dialogs_, target_) || !haveScratchDirectory())
        return;
    std::unique_ptr<UserDialogs::Progress> progress =
        dialogs_.openProgress("Load config from KV3\n", "Downloading project file");
    const std::string prj = platform::joinPath(scratchDirectory(), "kvxconfig.prj");
    if (!download("KV3/kvxconfig.prj", prj)) {
        progress.reset();
        platform::removeFile(prj);
        dialogs_.message("Failed to obtain configuration from KV3.");
        return;
    }
    SetProjectDefaults(project);
    project.automaticMap = 1;
    progress->update("Downloading modbus map");
    project.mapLines.clear();
    bool mapArrived = downloadMap(project.mapLines);
    progress.reset();

    std::vector<std::string> lines;
    bool opened = textfile::readLines(prj, lines);
    platform::removeFile(prj);
    if (opened) {
        if (lines.empty()) {
            dialogs_.message("Invalid project file (no content)");
        } else {
            view_.refreshControls();
            parseProjectLines(project, lines);
            project.open = 1;
            if (project.deviceCount > 0)
                project.selectedDevice = 0;
            view_.refreshControls();
            view_.showSettingsPanel();
        }
    }
    // A map that could not be had is said, not loaded silently as an empty map.
    if (!mapArrived)
        dialogs_.message("Failed to obtain the Modbus map from KV3 (zkgetfile and zkmbprint failed).\n"
                         "The project has no Modbus map.");
}

// ---------------------------------------------------------------------------
// Target operations

bool TargetOperations::UploadConfiguration(std::string& errorText)
{
    const std::string output = platform::joinPath(info_.configurationDirectory, "OUTPUT");
    platform::changeWorkingDirectory(output);
    int code = runTool("zkrestore", {target_.host, "config"}, output).exitCode;
    if (code != 0) {
        errorText = formatText("Failed to upload configuration files to KV3 - (zkrestore returned %d).\n"
                               "Check IP address, Power and Network connection",
                               code);
        return false;
    }
    return true;
}

bool TargetOperations::RebootGateway(int devices)
{
    return runTool("zkreboot", {target_.host, "-s=60", "-w", "-a=" + std::to_string(devices)}).exitCode == 0;
}

bool TargetOperations::UploadDocuments()
{
    const std::string& dir = info_.documentationDirectory;
    return runTool("zkputfile", {target_.host, "KV3+ User Guide.pdf", "/var/www/html/downloads/KV3UserGuide.pdf"},
                   dir)
                   .exitCode == 0 &&
           runTool("zkputfile",
                   {target_.host, "regmapper User Guide.pdf", "/var/www/html/downloads/regmapperUserGuide.pdf"}, dir)
                   .exitCode == 0;
}

bool TargetOperations::UploadFirmwareFiles(std::string& errorText, UserDialogs::Progress& progress)
{
    const std::string& dir = info_.firmwareDirectory;
    progress.update("Uploading firmware ...");
    if (runTool("zkfirmware", {target_.host, "KV3main-v" + info_.firmwareVersion}, dir).exitCode != 0) {
        errorText = "Failed to upload firmware";
        return false;
    }
    progress.update("Uploading documentation ...");
    if (!UploadDocuments()) {
        errorText = "Failed to upload documentation";
        return false;
    }
    progress.update("Uploading website ...");
    if (runTool("zkputfile", {target_.host, "index.html", "/var/www/html/index.html"}, dir).exitCode != 0) {
        errorText = "Failed to upload website";
        return false;
    }
    return true;
}

bool TargetOperations::UploadInstaller(const std::string& directory, const std::string& name)
{
    const std::string local = platform::joinPath(directory, name + ".msi");
    if (!platform::fileExists(local))
        return true;
    return runTool("zkputfile", {target_.host, local, "/var/www/html/downloads/" + name + ".msi", "-c"}).exitCode == 0;
}

void TargetOperations::ConfigureDevice()
{
    ProjectRecord& project = projects_.currentProject;
    if (platform::directoryPart(project.fileName).empty()) {
        dialogs_.message("The current project has no name as it has not yet been saved.\n"
                         "You must save this project first");
        return;
    }
    if (project.mapLines.empty() &&
        !dialogs_.askYesNo("WARNING : There is no Modbus Map configured for this project\n"
                           "You can create or edit a map using the Modbus menu\n\n"
                           "Do you wish to continue without a map ?",
                           "Warning", UserDialogs::Icon::Exclamation))
        return;
    if (!PromptTarget(dialogs_, target_))
        return;
    std::optional<std::string> tag =
        dialogs_.askText({"Enter a Tagname for this KV3", "User entry required", project.tagName.str(),
                          tagPromptCharacters});
    if (!tag)
        return;
    project.tagName = tag->substr(0, 8);
    session_.WriteProjectFile(project.fileName);
    view_.refreshControls();

    std::unique_ptr<UserDialogs::Progress> progress =
        dialogs_.openProgress("Device configuration", "Configuring device .. Please wait");
    auto fail = [&](const std::string& text) {
        progress.reset();
        dialogs_.message(text);
    };
    progress->update("Checking firmware and templates versions");
    ToolResult devtype = runTool("zkdevtype", {target_.host});
    if (devtype.exitCode < 0)
        return fail("zkdevtyp Could not connect to KV3, check IP address and network connection");
    if (devtype.lines.size() < 3)
        return fail("Could not determine KV3 type, unable to proceed");
    std::string firmware = deviceTypeVersion(devtype.lines[1]);
    std::string templates = deviceTypeVersion(devtype.lines[2]);
    if (firmware.empty())
        return fail("Could not determine KV3 Firmware version (zkdevtype format error), unable to proceed");
    if (templates.empty())
        return fail("Could not determine KV3 Templates (zkdevtype format error), unable to proceed");
    if (firmware != info_.firmwareVersion)
        return fail("The firmware installed on the KV3 is not compatible with this version of KVX Software Suite. "
                    "Before you can configure your device you must update the firmware using the 'Update "
                    "Firmware' option under the 'Target' menu");

    progress->update("Building Configuration");
    std::string errorText;
    if (GenerateConfiguration(project, info_, tools_, errorText) != GenerateResult::Ok)
        return fail(errorText);
    progress->update("Uploading Configuration");
    if (!UploadConfiguration(errorText))
        return fail(errorText);
    progress->update("Restarting the HART Gateway");
    if (!RebootGateway(1))
        return fail(rebootFailed);
    progress->update("Done");
    pause_(1000);
    progress.reset();
    dialogs_.message("Configuration Complete");
}

void TargetOperations::RebootTarget()
{
    if (!PromptTarget(dialogs_, target_))
        return;
    std::unique_ptr<UserDialogs::Progress> progress =
        dialogs_.openProgress("Reboot Target", "Restarting the HART Gateway");
    if (!RebootGateway(1)) {
        progress.reset();
        dialogs_.message(rebootFailed);
        return;
    }
    progress->update("Done");
    pause_(1000);
}

std::string TargetOperations::keepMigratedCopy(const std::string& project)
{
    // A name of its own: the first "migrateTemp<n>.prj" with neither file there,
    // each made exclusively so that no file of the user is replaced.
    for (int n = 0; n < 1000; ++n) {
        std::string base = platform::joinPath(info_.projectsDirectory,
                                              n == 0 ? std::string("migrateTemp") : "migrateTemp" + std::to_string(n));
        std::string prj = base + ".prj", mbd = base + ".mbd";
        int a = ::open(prj.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (a < 0)
            continue;
        ::close(a);
        int b = ::open(mbd.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (b < 0) {
            platform::removeFile(prj);
            continue;
        }
        ::close(b);
        std::string error;
        // A project without a map has no map file (its automatic map was not made):
        // nor has its copy.
        const std::string map = platform::withExtension(project, "mbd");
        const bool hasMap = platform::fileExists(map);
        if (!textfile::copyFile(project, prj, error) || (hasMap && !textfile::copyFile(map, mbd, error))) {
            platform::removeFile(prj);
            platform::removeFile(mbd);
            return std::string();
        }
        if (!hasMap)
            platform::removeFile(mbd);
        return prj;
    }
    return std::string();
}

void TargetOperations::UpdateFirmware()
{
    ProjectRecord& project = projects_.currentProject;
    if (!PromptTarget(dialogs_, target_))
        return;
    if (!dialogs_.askYesNo("Update KV3 firmware to version " + info_.firmwareVersion +
                               "\nAre you sure you want to continue",
                           "Warning"))
        return;
    if (!haveScratchDirectory())
        return;
    std::unique_ptr<UserDialogs::Progress> progress = dialogs_.openProgress("Firmware Update", "Migrating existing project");
    progress->update("Copying current project file and modbus map from KV3");
    CopyProjectRecord(projects_.backupProject, project);
    SetProjectDefaults(project);
    project.saved = 1;
    project.open = 0;
    project.fileName.clear();

    const std::string prj = platform::joinPath(scratchDirectory(), "kvxconfig.prj");
    if (download("KV3/kvxconfig.prj", prj)) {
        std::vector<std::string> lines;
        if (textfile::readLines(prj, lines))
            parseProjectLines(project, lines);
    }
    platform::removeFile(prj);
    project.open = 1;
    const int devices = project.deviceCount;
    downloadMap(project.mapLines);

    const std::string migrated = platform::joinPath(scratchDirectory(), "migrateTemp.prj");
    project.fileName = migrated;
    session_.WriteProjectFile(migrated);

    std::string errorText;
    bool ok = UploadFirmwareFiles(errorText, *progress);
    if (ok) {
        progress->update("Rebuilding configuration");
        ok = GenerateConfiguration(project, info_, tools_, errorText) == GenerateResult::Ok;
    }
    if (ok) {
        progress->update("Uploading configuration");
        ok = UploadConfiguration(errorText);
    }
    bool rebooted = true;
    if (ok) {
        progress->update("Restarting the HART Gateway");
        rebooted = ok = RebootGateway(devices);
    }

    std::string kept;
    if (!ok)
        kept = keepMigratedCopy(migrated);
    // The user's project comes back either way: a failure must not leave the
    // window on the gateway's project under a scratch name.
    CopyProjectRecord(project, projects_.backupProject);
    view_.refreshControls();
    if (project.open == 1)
        view_.showSettingsPanel();
    platform::removeFile(migrated);
    platform::removeFile(platform::withExtension(migrated, "mbd"));
    progress.reset();
    if (ok) {
        dialogs_.message("Firmware update complete\n\nYou may wish to upload the software installation files\n"
                         "to the KV3 (this is optional). You can do this from\n"
                         "the 'Upload Installation files' under the 'target' menu.");
        return;
    }
    std::string text = rebooted ? "ERROR : " + errorText : std::string(rebootFailed);
    text += kept.empty() ? "\n\nYour project was restored; the project read from the KV3 could not be kept."
                         : "\n\nYour project was restored; the project read from the KV3 was kept as\n" + kept;
    dialogs_.message(text);
}

void TargetOperations::UploadInstallers()
{
    if (!dialogs_.askYesNo("Uploading the software package installers to the KV3 will take several minutes.\n"
                           "This proceedure is not recomended if you are connected over a WAN\n"
                           "or over a slow or unreliable network\n\nDo you wish to continue ?",
                           "Upload Installers", UserDialogs::Icon::Exclamation))
        return;
    if (!PromptTarget(dialogs_, target_))
        return;
    std::unique_ptr<UserDialogs::Progress> progress =
        dialogs_.openProgress("Installer Upload", "Uploading KVXSoftwareSuite");
    progress->update("Uploading KVXSoftwareSuite Installer\nThis will take a minute or two ...");
    if (!UploadInstaller(info_.installerDirectory, "KVXSoftwareSuite")) {
        progress.reset();
        dialogs_.message("Failed to upload KvxSoftwareSuite Installer");
        return;
    }
    progress->update("Uploading KVXConnect Installer\nThis will take a minute or two ...");
    bool ok = UploadInstaller(info_.connectInstallerDirectory, "KVXConnect");
    progress.reset();
    dialogs_.message(ok ? "Installer upload complete" : "Failed to upload KvxConnect Installer");
}
