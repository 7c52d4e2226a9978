#pragma once
// Scripts of the demo gateway, written as compiled images: the demo's build writes
// them into its device directory, and the interpreter's tests run the same images.

#include <string>

#include "KeslImage.h"

namespace testsupport {

/// Triggers a HART command on a loop again and again: writes the device number 0,
/// the command number and 1 into the trigger of the loop's tags L<loop>:DEVNO,
/// L<loop>:CMDNO and L<loop>:CMDEXE, then sleeps periodSeconds; cycles 0 repeats
/// for ever, else the script ends after that many triggers. A firstCommand of 0 or
/// more is triggered before them until the driver answers it with 0 in CMDEXE
/// (after a failure, or no answer within 10 s, again a period later): command 0, so
/// that the device is identified and its revision known before it is polled.
KeslImage hartPollScript(int loop, int command, double periodSeconds, int cycles, int firstCommand = -1);

}  // namespace testsupport
