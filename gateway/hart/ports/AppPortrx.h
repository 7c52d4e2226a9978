#pragma once
// portrx: opens the HART port and reads it. Every byte received, parity marking
// undone, goes as a port byte word into the port receive queue "hprxq<channel>"
// for the data link, to the PC when the modem tunnel is connected, and as a trace
// line to the trace console.
//
// On the HART modem port (channel 1) the port runs at 1200 baud, odd parity, in the
// driver's RS-485 mode, and one descriptor reads and writes. In multiplexer mode
// (SYSTEM:OPERMODE 3) channel 2 is a general port: it writes on /dev/ttyS2 and reads
// /dev/ttyS3, at the baud rate of FIMPORT4, with RS-485 selected on GPIO 68 and 69.
//
// portrx starts before porttx and the data link: they find its queue and take its
// descriptor and baud rate. It looks at its own queue (a Msg of type 0 stops it)
// before it starts reading and after a failed read; it deletes its queues at its
// end, so it is stopped after the tasks that use them.

#include "HartNames.h"

void* portrxApp(void* arg);

/// The HART port's baud rate (1200 until a general port is opened).
int portrxBaudRate();
/// The descriptor to write to the HART port; -1 before portrx opened it.
int portrxPath();
