#pragma once
// hartprot: the HART data link of loop 0. It creates the loop objects, assembles
// and checks every frame that arrives from the loop, arbitrates the bus as primary
// or secondary master, hands the masters' request frames to porttx and delivers the
// reply addressed to the gateway's master role.
//
// Loop objects (names end in the loop number 0):
//   htev0     event flags: 4 a frame has started on the loop (its second preamble),
//             16 the master's request has left the port; 1 bus free and 2 bus busy
//   httxq0    one request frame (a Msg of type 2), exactly as it goes on the wire
//   htrxq0    one reply frame (a Msg of type 2), delimiter to checksum, checked
//   htrxqip0  created only
//   htmutex0  held by a master for a whole transaction
//
// A master's transaction: take htmutex0; put the request into httxq0; wait until
// httxq0 is empty (hartprot has taken the request); then wait on htev0 for 16
// (clearing it), wait for 4 (clearing it) and take the reply from htrxq0; release
// htmutex0. A master that gives up takes its request back from httxq0 if it is still
// there. hartprot clears 16 and 4 and empties htrxq0 before it takes a request out
// of httxq0, and reports on and delivers for the request it took last only: what a
// master finds once its request has left httxq0 is its own request's, however late
// the report of and the answer to a request given up before came. hartprot delivers
// at most one reply per request sent, and only a slave reply whose master bit names
// the gateway's role.
//
// hartprot starts after portrx and porttx (it needs their objects and the port's
// baud rate) and before the masters and the modem tunnel. A Msg of type 0 in its own
// queue stops it at the next bus cycle; it deletes the loop objects at its end.

#include "HartNames.h"

namespace app::hartprot {
/// The elements of the diagnostic tag L<loop>:THDHARTPROTDIAG.
enum Diag { WORDS = 0, STARTED = 1, RECEIVED = 2, GOOD = 3, REPLIES = 4, OWN_REPLIES = 5, OTHER_REPLIES = 6,
            REQUESTS = 7, OTHER_FRAMES = 8, SENT = 9, TIMEOUTS = 10, STRAY_PREAMBLE = 11, TIMEOUT_ENDS = 12,
            GARBAGE = 13, REJECTED = 14, SILENT_CYCLES = 15, CHECKSUM_ERRORS = 16, PASSES = 20, CYCLES = 21,
            QUEUE_FAILURES = 22, STEP = 23 };
/// Where the data link is, in STEP.
enum StepValue { LOOP_START = 0, BUS_CYCLE = 1, RECEPTION_ENDED = 2, TX_ATTEMPT = 3, REQUEST_TAKEN = 4,
                 REQUEST_QUEUED = 5, REQUEST_SENT = 6 };
}  // namespace app::hartprot

void* hartprotApp(void* arg);

/// Whether this gateway is the loop's primary master (decided when hartprot starts).
bool isPrimaryMaster();
