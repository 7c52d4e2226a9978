#include "KeslDebugger.h"

namespace kesl {

// The debugger's commands are not part of the interpreter yet: a run with "-d"
// goes on as without it.
void IcodeBreak(Glob& g)
{
    g.step = false;
    g.range = false;
}

}  // namespace kesl
