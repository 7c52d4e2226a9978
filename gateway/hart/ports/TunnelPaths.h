#pragma once
// The PC side of the HART modem tunnel as the port tasks see it: the descriptor of
// the PC serial port and of the PC socket, -1 while no PC is connected. The modem
// tunnel sets them; the port tasks copy the loop traffic to the PC through them.
//
// A socket tunnel is given up and its descriptor closed while the port tasks may be
// writing to it: setting the socket path and every write to it take one lock, so no
// byte goes into a descriptor number that another connection has taken since.

#include <cstddef>

int modemrxGetSerialPath();
int modemrxGetSocketPath();

void modemrxSetSerialPath(int fd);
/// Returns only when no write to the previous socket is under way.
void modemrxSetSocketPath(int fd);
/// Makes fd the socket path if no PC holds the tunnel: true when taken. A PC that
/// has hung up holds it until its tunnel thread, which serves at time-sharing, has
/// seen the hang-up and let it go; a PC connecting meanwhile (the same PC making its
/// tunnel again) waits for that up to waitMs. A PC that is there keeps it.
bool modemrxTakeSocketPath(int fd, int waitMs);

/// Writes n bytes to the PC socket: 1 written, 0 no socket connected, -1 the write
/// failed or took only part.
int tunnelWriteSocket(const unsigned char* bytes, size_t n);
