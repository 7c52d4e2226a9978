#pragma once
// modemtx: sends the loop's traffic to the PC of a serial modem tunnel. portrx puts
// every byte received from the loop, and porttx every byte of the gateway master's
// own frames, into the modem port transmit queue "mptxq2"; modemtx cuts them into
// frames with the tunnel's recogniser and writes each frame to the PC's port.
//
// RS-232: the first byte of a frame is written twice, as the PC's modem software
// expects. RS-422 and RS-485: RTS is cleared 5 ms before the first byte and set
// again 5 ms after the last byte has left the port.
//
// modemtx starts after modemrx (it needs the PC serial port) and ends with nothing
// to do (32) when the tunnel runs in socket mode or not at all. It looks at its own
// queue (a Msg of type 0 stops it) before its first frame and after a failed write.

#include "HartNames.h"

namespace app::modemtx {
inline constexpr const char* diagsTagn = "THDMODEMTXDIAG";
}  // namespace app::modemtx

void* modemtxApp(void* arg);
