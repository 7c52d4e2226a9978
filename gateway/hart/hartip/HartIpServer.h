#pragma once
// What the files of the HART-IP server share: an instance's record (Glob), its
// command-77 pass-through, the settings tests change, and the steps one file of the
// server hands to another. The app's contract is told in AppHartip.h.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

#include "AppHartip.h"
#include "ClassDbase.h"
#include "ClassEventFlags.h"
#include "ClassInifile.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "ClassQueue.h"
#include "ClassThread.h"
#include "HartIp.h"
#include "HartIpLoopWorker.h"
#include "HartIpSessions.h"

namespace app::hartip {

using SteadyClock = std::chrono::steady_clock;
using namespace ::hartip;

enum Item { DEVSTAT, MANDTCODE, MANIDCODE, DEVIDNO, UNICMDREV, DEVSPECCMDREV, DEVPROFILE, PLDCODE, LTAG, MSG,
            ONLINE, LADDR, ITEMS };
static_assert(sizeof dbInfoNames / sizeof dbInfoNames[0] == ITEMS);

// A client's command-77 pass-through, as the instance's thread keeps it: pending
// from its start until its outcome is told or it is dropped. Its transaction is the
// loop worker's, in the slot of the same index (HartIpLoopWorker.h).
struct PassThrough {
    bool pending = false;
    // UDP: the sender that started it, to whom its delayed responses and outcome go.
    UdpSessions::Peer asker;
    // The asker's last message: its 5 s of silence drop the pass-through.
    SteadyClock::time_point heard{};
};

// UDP: the replies that could not be sent since the log last told them, and the last
// one's sender and reason.
struct LostReplies {
    uint64_t untold = 0;
    int lastError = 0;
    UdpSessions::Peer lastTo;
    bool told = false;
    SteadyClock::time_point toldAt{};
};

struct Glob {
    Thread* thread = nullptr;
    int channel = 1;
    int loop = app::hart::loopNumber;
    int socket = -1;
    Inifile::Ptr master;
    bool debug = false;
    bool closeAfterReply = false;
    Queue* txQueue = nullptr;
    Queue* rxQueue = nullptr;
    EventFlags* events = nullptr;
    Dbase* deferTag = nullptr;
    Dbase* maxDevTag = nullptr;
    Dbase* masterAddressTag = nullptr;
    Dbase* statsTag = nullptr;
    bool udp = false;
    int deviceCount = 0;
    int masterAddress = 0;
    bool multiplexer = false;
    bool session = false;
    int inactivityMs = 0;
    Mutex* mutex = nullptr;
    uint8_t msg[bufferSize] = {};
    std::array<std::array<Dbase*, ITEMS>, maxDevices> devices{};
    int devicesInTable = 0;

    // TCP: the peer's host; the connection's place in the pending set while it has
    // no session (-1 when it has none); a whole initiate at the front of the socket
    // is being read, and the connection does not give way meanwhile. Written under
    // tcpMutex, as is the session flag.
    TcpPlace::Host host{};
    int place = -1;
    bool initiating = false;
    // The UDP instance answers each datagram's sender, and each sender that
    // initiated has a session of its own.
    UdpSessions sessions;
    UdpSessions::Peer sender;
    LostReplies lostReplies;
    // Receives in a row that took no datagram.
    int failedReceives = 0;
    // The pass-throughs, each its asker's: UDP one of each host, TCP the session's
    // (slot 0). asking: the slot of the current message's sender, -1 for none.
    std::array<PassThrough, LoopWorker::slots> passThroughs{};
    int asking = -1;
    std::unique_ptr<LoopWorker> worker;
    // The wait for the next message runs from the last one received (TCP); while a
    // pass-through is pending, from its asker's last one at most, so that no other
    // client's traffic keeps it.
    SteadyClock::time_point lastMessage = SteadyClock::now();
    // Since when the connection has been without a session, and for how long it may
    // be (TCP).
    SteadyClock::time_point sessionless = SteadyClock::now();
    int sessionlessMs = 0;
};

// The settings tests change (AppHartip.h).
extern std::atomic<uint32_t> sessionlessLimit;

inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

inline int64_t msSince(SteadyClock::time_point then)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - then).count();
}

inline int readInt(Dbase* tag, int element = 0)
{
    int value = 0;
    tag->readValue(value, element, false);
    return value;
}

// --- TCP places (HartIpTcpPlaces.cpp) ------------------------------------------------

bool initiateWaiting(int socket);
bool admitTcp(Glob& g);
bool keepsTcpPlace(Glob& g);
void openTcpSession(Glob& g);
void endTcpSession(Glob& g);
void initiateRead(Glob& g);
void leaveTcp(Glob& g);

// --- the pass-throughs (HartIpPassThrough.cpp) ---------------------------------------

int command77(Glob& g, const Pdu& pdu);
/// The slot of the sender's pending pass-through into g.asking (-1 for none).
void findAsker(Glob& g);
/// The sender's message has come: its pass-through's silence starts again.
void heardFromAsker(Glob& g);
/// Whether the session of p is kept: its pass-through is pending.
bool isAsker(const Glob& g, const UdpSessions::Peer& p);
bool anyPassThrough(const Glob& g);
/// Ends the slot's pass-through, or every one.
void endPassThrough(Glob& g, int slot);
void endPassThroughs(Glob& g);
/// Ms until the slot's pass-through is dropped, by its asker's silence or once its
/// kept outcome has waited its time; 0 or less when it is due.
int64_t passLeftMs(const Glob& g, int slot);
/// The soonest of those of every pending pass-through; kNever when none is.
int64_t passThroughsLeftMs(const Glob& g);
/// Drops the slot's pass-through, or every one that is due, with a log line.
void dropPassThrough(Glob& g, int slot);
void dropDuePassThroughs(Glob& g);

// --- the commands answered in place (HartIpCommands.cpp) ------------------------------

void packIdentity();
int errorReply(Glob& g, const Pdu& pdu, uint8_t code);
int hartCommand(Glob& g, int len);

// --- sessions and the message dispatch (HartIpDispatch.cpp) ---------------------------

int disableMain(Glob& g, uint32_t ms);
UdpSessions::Kept keptSessions(const Glob& g);
int dispatch(Glob& g, int len);
void endSilences(Glob& g);
void senderQuiet(Glob& g);
int64_t sessionLeftMs(const Glob& g);
void inactivity(Glob& g);

}  // namespace app::hartip
