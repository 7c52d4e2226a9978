#pragma once
// What the HART tasks share besides their objects: the stop check on their own
// queue, the settings they read from "master" and their trace time stamps.

#include <string>

#include "ClassInifile.h"

class EventFlags;
class Queue;
class Thread;

namespace harttask {

/// Reads the task's own queue without waiting, dropping every message but a stop.
/// True when the task must end: a Msg of type 0 (result 0) or a failure of the
/// queue (result its code). False when the queue is empty.
bool stopRequested(Thread& thread, int& result);

/// Ends a port task's hold on an object that other tasks reach by name and keep
/// pointers to (the port queues, porttx's events): it leaves the name index, so
/// that the task's next instance names its own, drops what it holds (a queue, under
/// its lock) and is never freed, so that a sender still holding it stays safe.
void retire(Queue* queue);
void retire(EventFlags* events);

/// An unsigned setting of "master"; fallback when the key is absent or empty.
unsigned iniUnsigned(const Inifile& ini, const char* section, const char* key, unsigned fallback);

/// SYSTEM:OPERMODE (0 when unset).
unsigned operMode(const Inifile& ini);

/// The HART port device of a channel under the device root: /dev/ttyS<channel>.
std::string portDevice(int channel);

/// A trace or debug line: the prefix, the time stamp, then the rest as printf
/// formats it.
std::string stampedLine(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace harttask
