#pragma once
// The smaller commands of the Target and Help menus: livemonitor on the target
// gateway and netlocator, each started and left to run; a document of the
// installation opened with the desktop's program; the updater run and waited for;
// and the text of the about box.

#include <string>

#include "InstallInfo.h"
#include "Platform.h"
#include "TargetPrompt.h"

/// livemonitor on host ("-a=<host>" one argument), from the install path, not waited for.
ToolCommand liveMonitorCommand(const InstallInfo& info, const std::string& host);
/// netlocator without arguments, not waited for.
ToolCommand networkLocatorCommand();

/// Target > View live data: the target prompt, then livemonitor on the target.
void ViewLiveData(const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs, TargetState& target);
/// Target > Change Network Settings.
void LaunchNetworkLocator(ToolRunner& tools);
/// Help > Documentation: a PDF of the documentation directory, opened.
void OpenDocumentation(const InstallInfo& info, ToolRunner& tools, UserDialogs& dialogs);
/// Help > Check For Updates: the updater, interactively, waited for; its output
/// and exit code are not looked at.
void CheckForUpdates(const InstallInfo& info, ToolRunner& tools);

inline constexpr const char* aboutName = "KVx+ Configuration tool";
inline constexpr const char* aboutVersion = "6.2.2";
/// The about box's description: the program, the versions and the directories of
/// the installation, each line ended by a line feed.
std::string aboutDescription(const InstallInfo& info);
