#pragma once
// The command-line debugger of a script run with "-d": entered by the instruction
// loop before an instruction with the breakpoint bit, or a statement start while
// the step flag is set or the program counter lies in the step-over range.

#include "KeslScript.h"

namespace kesl {

/// Runs the debugger on the app's console. It may change g.step, g.range and its
/// bounds, and the breakpoint bits of g.script.icode (only at instruction starts:
/// g.script.instructionStart), and may end the script like the exit instruction.
void IcodeBreak(Glob& g);

}  // namespace kesl
