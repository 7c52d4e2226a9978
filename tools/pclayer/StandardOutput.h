#pragma once
// The standard output of the PC programs that print (inifile, pointfetch,
// pointwatch, the stand-ins): its writes are buffered, so a full disk or a closed
// pipe shows only when the buffer goes out, and on some file systems only at the
// close. A program that printed checks it here before it says it is done.

#include <string>

namespace stdoutput {

/// Makes std::cout keep the system's reason of the first of its writes that fails,
/// which flush and close then give: an output that passes the stream's buffer fails
/// long before the end, and errno has told other things by then. A pipe whose reader
/// has gone fails a write then as a full disk does ("Broken pipe"), rather than
/// ending the program unseen by its signal. Called once, at the start, after
/// std::ios::sync_with_stdio.
void watch();

/// Sends what std::cout and C's stdout hold; false, with the system's reason in
/// reason, when any write to standard output so far has failed.
bool flush(std::string& reason);

/// flush, then closes standard output; false, with the system's reason, when a
/// write or the close failed. Nothing may be printed after it.
bool close(std::string& reason);

}  // namespace stdoutput
