#pragma once
// The installed-software conflict check that gatewaysetup, livemonitor and
// netlocator run right after their main window is shown: software of an older
// suite on this computer must be removed before these programs may run.

#include <string>
#include <vector>

#include "SoftwareListing.h"
#include "UserDialogs.h"

inline constexpr const char* conflictMessage =
    "Previous versions of QOV software have been detected on this computer\n"
    "You MUST uninstall the following software:-\n\n KVx Templates\n KVx Tools\n QOV Tools\n KVx Firmware\n\n"
    "This program will now exit.";
inline constexpr const char* conflictCaption = "Software Version Conflict";

/// True when a listing line names software of an older suite (any case, anywhere
/// in the line).
bool namesConflictingSoftware(const std::string& line);

/// Runs both listings in full and, when either names conflicting software, shows
/// the message. True when the program must end now (exit code 0).
bool ConflictCheck(SoftwareListing& listing, UserDialogs& dialogs);
