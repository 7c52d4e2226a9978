#pragma once
// The tag tool: the shell's command for one tag of the database. It reads, writes,
// prints, adds, unlists, or waits for one read of a tag.

#include "ServiceNames.h"

/// Entry function of the app "tag" (argument: the app's Thread).
void* tagApp(void* arg);
