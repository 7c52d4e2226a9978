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
// A master's transaction: take htmutex0; put the request into httxq0; wait on htev0
// for 16 (clearing it); drop any stale element of htrxq0; wait for 4 (clearing it);
// take the reply from htrxq0; release htmutex0. hartprot delivers at most one reply
// per request sent, and only a slave reply whose master bit names the gateway's
// role.
//
// hartprot starts after portrx and porttx (it needs their objects and the port's
// baud rate) and before the masters and the modem tunnel. A Msg of type 0 in its own
// queue stops it at the next bus cycle; it deletes the loop objects at its end.

#include "HartNames.h"

void* hartprotApp(void* arg);

/// Whether this gateway is the loop's primary master (decided when hartprot starts).
bool isPrimaryMaster();
