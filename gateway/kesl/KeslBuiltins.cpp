#include "KeslBuiltins.h"

namespace kesl {

// No built-in is part of the interpreter yet: every such code does nothing.
bool kesl_Builtin(Glob&, uint32_t)
{
    return false;
}

}  // namespace kesl
