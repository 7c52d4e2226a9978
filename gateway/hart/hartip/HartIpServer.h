#pragma once
// What the files of the HART-IP server share: an instance's record (Glob), its
// command-77 pass-through, the settings tests change, and the steps one file of the
// server hands to another. The app's contract is told in AppHartip.h.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

#include "AppHartip.h"
#include "ClassDbase.h"
#include "ClassEventFlags.h"
#include "ClassInifile.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "ClassQueue.h"
#include "ClassThread.h"
#include "HartIp.h"
#include "HartIpSessions.h"

namespace app::hartip {

using SteadyClock = std::chrono::steady_clock;
using namespace ::hartip;

enum Item { DEVSTAT, MANDTCODE, MANIDCODE, DEVIDNO, UNICMDREV, DEVSPECCMDREV, DEVPROFILE, PLDCODE, LTAG, MSG,
            ONLINE, LADDR, ITEMS };
static_assert(sizeof dbInfoNames / sizeof dbInfoNames[0] == ITEMS);

// A command-77 pass-through of one instance: the device's transaction while the
// instance holds the loop, then the outcome kept for the client's next command 77.
struct Transaction {
    enum Outcome { RUNNING, REPLIED, DEAD };
    Outcome outcome = RUNNING;
    int device = -1;
    uint8_t frame[bufferSize] = {};
    Msg msg{Msg::MSG_BUFFER};
    uint8_t command = 0;
    uint8_t address[5] = {};
    // Asked for the loop and not yet holding it: the ticket of its turn.
    bool waiting = false;
    uint64_t ticket = 0;
    // When it took the loop: what it held is the driver's afterwards.
    std::chrono::steady_clock::time_point tookAt{};
    // When the request was queued, when it left and when a frame began on the loop
    // after it: the loop's own time-outs run from these.
    std::chrono::steady_clock::time_point queued{};
    std::chrono::steady_clock::time_point sentAt{};
    std::chrono::steady_clock::time_point frameAt{};
    bool sent = false;
    bool frameStarted = false;
    // A frame of the addressed device came, whatever its command: it is on line.
    bool answered = false;
    // The device's reply (REPLIED), from its delimiter, without preambles.
    uint8_t reply[bufferSize] = {};
    int replyLength = 0;
    std::chrono::steady_clock::time_point keptAt{};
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
    bool pending = false;
    uint8_t pendingCommand = 0;
    bool multiplexer = false;
    bool session = false;
    bool holding = false;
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
    // initiated has a session of its own. Its command-77 transaction is the asker's
    // alone: the delayed responses and the device's reply go to the peer that
    // started it, and its 5 s of client silence are the asker's.
    UdpSessions sessions;
    UdpSessions::Peer sender;
    UdpSessions::Peer asker;
    bool fromAsker = true;
    // The pass-through while pending: its device's transaction while holding, then
    // its outcome kept for the asker.
    Transaction t;
    // The wait for the next message runs from the last one received (TCP); while a
    // pass-through is pending, from the asker's last one at most, so that no other
    // client's traffic keeps it.
    SteadyClock::time_point lastMessage = SteadyClock::now();
    SteadyClock::time_point lastFromAsker = SteadyClock::now();
    // Since when the connection has been without a session, and for how long it may
    // be (TCP).
    SteadyClock::time_point sessionless = SteadyClock::now();
    int sessionlessMs = 0;
};

// The settings tests change (AppHartip.h).
extern std::atomic<uint32_t> sessionlessLimit;
extern std::atomic<uint32_t> responseWait;
extern std::atomic<uint32_t> keptReplyLimit;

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

// --- the pass-through (HartIpPassThrough.cpp) -----------------------------------------

void endTransaction(Glob& g);
void runTransaction(Glob& g, uint32_t ms);
void dropPassThrough(Glob& g);
int64_t passLeftMs(const Glob& g);
int command77(Glob& g, const Pdu& pdu);

// --- the commands answered in place (HartIpCommands.cpp) ------------------------------

void packIdentity();
int errorReply(Glob& g, const Pdu& pdu, uint8_t code);
int hartCommand(Glob& g, int len);

// --- sessions and the message dispatch (HartIpDispatch.cpp) ---------------------------

int disableMain(Glob& g, uint32_t ms);
const UdpSessions::Peer* keptSession(const Glob& g);
int dispatch(Glob& g, int len);
void endSilences(Glob& g);
void senderQuiet(Glob& g);
inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
int64_t sessionLeftMs(const Glob& g);
void inactivity(Glob& g);

}  // namespace app::hartip
