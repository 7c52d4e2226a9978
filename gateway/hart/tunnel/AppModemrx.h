#pragma once
// modemrx: the PC side of the HART modem tunnel. A PC's HART software sends its
// request frames to the gateway as if the gateway were a HART modem; modemrx finds
// the frame boundaries and passes each frame, byte by byte as it arrives, to porttx
// with the tunnel mark, so the frame goes onto the loop and the data link sees the
// PC as the other master. The loop's traffic goes back to the PC through modemtx
// (serial mode) or straight from the port tasks (socket mode).
//
// Serial mode: the PC is on /dev/ttyS<modem channel> (RS-232, one descriptor) or,
// for RS-422 and RS-485, writes on that port and is read on the next one; GPIO 68
// and 69 select the interface. The port serves the tunnel only when FIMPORT4:MODE
// and SYSTEM:OPERMODE are 0.
// Socket mode (-s): the inet daemon hands over a TCP connection; one PC at a time,
// and only from the subnet of the gateway's local interface. An idle PC keeps the
// tunnel; one that is gone without a word is found by TCP keep-alive probes
// (SockLib::findDeadPeers) and gives it up.
//
// A frame of which bytes were passed on always gets its end word, so porttx never
// keeps a PC frame open; a pause of 20 ms inside a frame ends it. A PC request that
// carries the gateway's own master address is cut after its first address byte,
// unless in multiplexer mode.
//
// modemrx starts after the port tasks and hartprot (it reads the master role once)
// and before modemtx. Whatever ends it, its exit value is 0: an ending tunnel never
// ends the gateway.

#include "HartNames.h"

namespace app::modemrx {
inline constexpr const char* diagsTagn = "THDMODEMRXDIAG";
inline constexpr const char* diagsTagn2 = "CSTATS";
inline constexpr int defaultHartChannel = 1;
inline constexpr int defaultModemChannel = 2;
/// The gateway's network interface whose subnet a socket-mode PC must be on.
inline constexpr const char* localInterface = "eth0";
}  // namespace app::modemrx

void* modemrxApp(void* arg);

/// Whether the PC serial interface drives RTS around its transmissions (RS-422 and
/// RS-485).
bool modemrxGetSerialPortUseRts();
