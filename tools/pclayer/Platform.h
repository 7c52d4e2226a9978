#pragma once
// The PC layer that every PC program of the suite shares: everything a program
// needs from outside itself, behind small interfaces that the tests replace.
// This platform's layer is Linux: tools run from an argument vector, the registry
// is a settings file, the installed-software listing is a pair of text files; the
// desktop layer (wx, in wx/) supplies the user dialogs.

#include "ComPorts.h"
#include "DocumentOpener.h"
#include "Paths.h"
#include "SettingsStore.h"
#include "SoftwareListing.h"
#include "ToolRunner.h"
#include "UserDialogs.h"
