#pragma once
// The built-in operator codes through which a script reaches the rest of the
// gateway: data table, console input, time, memory blocks, messages, arguments,
// tags, mutexes, queues, files and devices, shell commands and function handles.

#include <cstdint>

#include "KeslScript.h"

namespace kesl {

/// Executes the built-in of that code on the expression stack with the calling
/// convention of the operators; false when the code names no built-in (it then
/// pops and pushes nothing).
bool kesl_Builtin(Glob& g, uint32_t code);

}  // namespace kesl
