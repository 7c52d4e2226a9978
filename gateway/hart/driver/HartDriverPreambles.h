#pragma once
// The preambles the HART master driver puts before its requests to each device of
// its loop, for the other masters of that loop (the HART-IP server's command-77
// pass-throughs). A device reads a request only after the preambles it asks for in
// its reply to command 0; the driver sends it that count, at least 5, with the
// additional preambles of "-ap=" for a loop that loses some: the count it last sent
// is one the device is known to read on this loop.
//
// The driver notes the count as it builds each request; any thread reads it. A value
// of its own for each loop and device, without a lock.

namespace app::hartdrv {

/// The preambles the driver last sent the device of the loop; 0 when it has sent it
/// none (or the loop or device is beyond the table).
int preamblesSent(int loop, int device);
/// Noted by the driver for each request it builds (0 forgets).
void notePreamblesSent(int loop, int device, int preambles);

}  // namespace app::hartdrv
