#pragma once
// The script interpreter app "kesl": runs one compiled script of the device
// directory on its own thread, from the load to the end of its start function.
//
//   kesl {<opts>} <name> {<args>} {<opts>}
//
// "-?" shows the usage (result 32), an argument beginning "-d" runs under the
// command-line debugger, any other option ends at once with 39. A script that ran
// to its end gives 0. A script that cannot be loaded or stops on a run-time error
// is reported (standard output, the system log at priority 3, the app's console)
// and ends its app with exit value 0, as does the exit instruction; every end frees
// the script, releases what it holds (KeslResources.h) and removes the thread's tag
// watches.

#include <string>
#include <string_view>

#include "KeslNames.h"
#include "KeslScript.h"

/// The app entry of the function table; arg is the app's Thread.
void* keslApp(void* arg);

namespace kesl {

/// Reports text and detail and ends the script: "text detail" on standard output
/// (with a line feed), as one system log message of priority 3 and, when the app
/// has a console, on it with CR LF. Throws ScriptEnd; never returns.
[[noreturn]] void keslError(Glob& g, const std::string& text, const std::string& detail);

/// printf-style output of at most 127 characters to the app's console (nothing
/// without one); for the interpreter's own texts.
void output(Glob& g, const char* format, ...) __attribute__((format(printf, 2, 3)));
/// A script's text, written whole to the app's console.
void outputText(Glob& g, std::string_view text);

/// Frees the loaded script, releases what the script holds and frees both stacks
/// ("END" on the console first in a debug run).
void CleanUp(Glob& g);

}  // namespace kesl
