#pragma once
// hartdrv: the HART master of loop 0 (or of the loop its option -l= names). It has
// no schedule: a client runs a HART command by writing tags, and the driver decodes
// the reply into the device's tags.
//
// Command trigger (L0 stands for "L" and the loop number):
//   L0:DEVNO   device index 0 to MAXDEV - 1
//   L0:CMDNO   HART command 0 to 255, or a configuration-upload step:
//              256 reset, 257 next message, 258 repeat the last one, 259 skip one
//   L0:CMDEXE  written 1 by the client; the driver answers 0 (done, or nothing to
//              do), -1 (failed after its retries, or nothing could be sent) or -2
//              (upload over). A 1 written while a command runs is not seen: a
//              client waits for CMDEXE to change before it triggers again.
// Writing a tag bound to a request item flagged WRITE runs that item's command as
// a write command (after its pre-command, if any), with nothing written back. One
// that the device leaves unanswered, or that cannot go out before the device is
// identified, is sent again once the device answers another command or the driver
// is idle, until the device answers it or the tag is written anew.
//
// Configuration ("master"): HART:MAXDEVL0 devices; device i is the line i of
// HARTDEVSL0, "<template>,<address>" (a polling address, or 10 hex digits of a
// unique identifier); the template's CMDS names the command list, whose groups list
// "<command>,<message section>[,<option>]" lines; a message's RX and TX keys name
// alternative sections of item lines "<type>,<size>[,<tag>[,<flags>[,<index tag>]]]".
// Reply items land in "L0D<i>:<tag>"; for commands above 127 the request items and
// every reply item but the first of its list take "L0D<i>D:<tag>".
//
// The driver creates no tags and no loop objects: hartprot's htev0, httxq0, htrxq0
// and htmutex0 and the tags of the database must exist when it starts. It holds
// htmutex0 for a whole transaction, so that the loop's other master never
// interleaves.

void* hartdrvApp(void* arg);
