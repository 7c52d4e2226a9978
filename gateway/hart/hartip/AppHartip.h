#pragma once
// hartip: the gateway's HART-IP server. The inet daemon starts it on a connected TCP
// socket (one detached instance per connection) or on the bound UDP socket ("-u",
// started again whenever it ends). It answers the session messages, the HART
// commands 0, 8, 12, 13, 18, 20, 22, 48, 74 and 84 from built-in data and the tags
// of loop 0's devices, passes command 77 to a loop device and answers every other
// command with response code 64. Only a request is answered: a response, publish
// or NAK gets no answer, so that two servers never answer each other's answers.
//
// Command 77 makes hartip a master of the loop beside the HART master driver, with
// the same contract on the loop objects: it holds htmutex0 for the device's
// transaction, clears the loop events 16 and 4 and drains htrxq0 before it queues
// the request into httxq0, consumes 16 only once the data link has taken the
// request out of httxq0 (what comes before is another request's), and takes only
// a reply from the addressed device to the command sent. It
// holds the loop for that transaction only: once the reply is there, or the loop's
// own time-outs have run out, the outcome is kept for the client and the loop is
// the driver's again at once. Each time-out has the time on the line of the frame
// it waits for (1200 baud, 11 bits a byte), so that a long request that the device
// answered, or a long reply, is told as such: the request leaves within 2 s and its
// own line time, a frame begins within the response wait of 1 s after it and is
// whole within 2 s and the line time of the longest frame (2.4 s) after its
// beginning. The client repeats command 77 meanwhile and is answered 34 (delayed
// response running) until its next command 77 after the end gets the kept
// outcome: the device's reply, its delayed-response code (33 asks the device again
// in the loop's next turn), or 35 (dead) when no reply came. A device that said
// nothing at all is then marked off line; one that answered anything never is.
// Any command 77 of the asker while its pass-through is pending asks for the
// outcome; the request it carries is not sent. A pass-through is dropped when its
// client has sent nothing for 5 s, and a kept outcome waits at most 60 s for its
// client. The request goes out in the gateway's configured master role.
//
// A request of more than 20 preambles (more than a master sends) is answered 2
// (invalid selection) and not sent. The pass-throughs of every instance wait for
// the loop one at a time, in the order they asked, and each only once the loop has
// been the driver's for three times as long as the last pass-through had it, with
// what that one left on the line (a request still on its way: its line time and
// the response wait; a request whose reply nobody waits for any more, its client
// gone: the response wait). However long their frames and however many clients,
// pass-throughs take at most a fourth of the loop's time, and a driver's
// transaction waiting for the loop goes before the next pass-through. A
// pass-through waiting for its turn is answered 34 like one that runs, and its
// client's silence drops it alike.
//
// The thread that reads an instance's messages never waits for the loop: the
// pass-throughs run on the instance's loop worker (HartIpLoopWorker.h), and a
// command 77 is answered at once, 34 while its pass-through waits or runs. Over UDP
// each host has one pass-through at a time, its asker's (another port of the host
// is answered 36 meanwhile), and the hosts' pass-throughs take their turns of the
// loop in the order they asked: a client that floods the server with command 77
// holds one pass-through, and the other clients' messages are answered beside it.
//
// A UDP session belongs to the host and port that opened it, with its own
// inactivity time; other senders' messages, closes and initiates change nothing of
// it. The sessions are bounded and shared out between hosts (HartIpSessions.h). One
// thread serves every sender, so an initiate asks for the loop (SYS:DEFERDELAY)
// without waiting for the answer, where a TCP instance waits up to 200 ms.
//
// One TCP session is served at a time. A TCP connection without a session (none
// initiated yet, or one ended by its inactivity time) holds no place: it waits for
// its initiate in a small pending set, bounded per host and in all
// (hartip::TcpPlace), for 5 s, or 60 s after a session of its own has ended,
// whatever it sends; then it is closed. The session goes to the first whole
// initiate, and the connections still waiting are closed; while it is held, a new
// connection is refused at once. When the set is full, a newcomer takes the place
// of a connection of the host that holds the most: hosts that connect again and
// again push out each other, not a lone client, and a whole initiate waiting to be
// read is never pushed out. A session's inactivity time is at most 5
// minutes (hartip::maxInactivityMs); a client that keeps its session busy or alive
// keeps it. A client that is gone without a word is found by TCP keep-alive probes
// (SockLib::findDeadPeers) and its connection ends.
//
// A UDP instance answers nothing during its start delay (30 s), and afterwards what
// was sent meanwhile, as far as the socket's receive queue holds it. TCP sessions
// are refused until a UDP instance has run for its start delay: the configuration is
// expected to start the UDP instance. Whatever ends it, hartip leaves 0 as its
// result, so a detached instance never raises the process error.

#include <cstdint>

#include "HartNames.h"

namespace app::hartip {
/// The device tags of loop 0 that the server reads, in the order of its device table.
inline constexpr const char* dbInfoNames[] = {"DEVSTAT", "MANDTCODE", "MANIDCODE",     "DEVIDNO",
                                              "UNICMDREV", "DEVSPECCMDREV", "DEVPROFILE", "PLDCODE",
                                              "LTAG",    "MSG",       "ONLINE",        "LADDR"};
/// Devices the table holds, as the HART master driver's.
inline constexpr int maxDevices = 64;
inline constexpr uint32_t startDelayMs = 30000;
/// How long a TCP connection may be without a session after its session has ended
/// by inactivity (a new one waits for its initiate 5 s at most).
inline constexpr uint32_t sessionlessLimitMs = 60000;
/// How long after its request left a pass-through waits for a reply frame to begin.
inline constexpr uint32_t responseWaitMs = 1000;
/// How long a pass-through's kept outcome waits for its client's command 77.
inline constexpr uint32_t keptReplyLimitMs = 60000;
/// How many times as long as a pass-through held the loop it is the driver's before
/// the next pass-through.
inline constexpr uint32_t driverShareFactor = 3;
}  // namespace app::hartip

void* hartipApp(void* arg);

/// How long a UDP instance waits after its start before it serves (30 s). Tests
/// shorten it.
void hartipSetStartDelay(uint32_t ms);
/// How long a TCP connection may be without a session (60 s, and 5 s at most before
/// its first). Tests shorten it.
void hartipSetSessionlessLimit(uint32_t ms);
/// How long a pass-through waits for a reply to begin (1 s); the loop's other limits
/// (2 s for the request to leave, 2 s for a begun reply to be whole, each with the
/// line time of its frame) are never shorter. Tests that play the data link by hand, or run on a loaded machine,
/// lengthen it.
void hartipSetResponseWait(uint32_t ms);
/// How many times as long as a pass-through held the loop the driver has it before
/// the next pass-through (3); what is owed so far is forgotten. Tests that are not
/// about the loop's share set 0.
void hartipSetDriverShare(uint32_t factor);
