#pragma once
// porttx: transmits frames on the HART port. Its port transmit queue
// "hptxq<channel>" takes port byte words from the data link (the gateway's master)
// and from the modem tunnel (a PC); a frame belongs to the source of its first word
// and ends with that source's end word, and the other source's words are dropped
// meanwhile. porttx holds each frame for its time on the line (11 bit times per
// byte) before it reports it sent on "hptxevf<channel>" (value 2; value 1 while a
// frame is being transmitted). The PC's bytes are echoed into the port receive
// queue, so the data link sees the PC as the other master; the master's bytes are
// copied to the PC.
//
// porttx does not drive RTS: the port runs in the driver's RS-485 mode, which
// switches the line driver; the trace's "RTS ON" and "RTS OFF" mark a frame.
//
// porttx starts after portrx (it takes portrx's descriptor and queues). It looks at
// its own queue (a Msg of type 0 stops it) before its first frame and after a
// failed write, and deletes its queue and event flags at its end.

#include "HartNames.h"

void* porttxApp(void* arg);
