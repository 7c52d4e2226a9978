#include "AppHartprot.h"

#include <atomic>
#include <chrono>
#include <string>

#include "AppOptions.h"
#include "AppPortrx.h"
#include "AppSkeleton.h"
#include "ClassDbase.h"
#include "ClassEventFlags.h"
#include "ClassInifile.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "ClassQueue.h"
#include "ClassThread.h"
#include "Conversions.h"
#include "DiagLib.h"
#include "HartLink.h"
#include "HartTask.h"
#include "PortWord.h"
#include "ResultCodes.h"
#include "TimeLib.h"

namespace {

using hartlink::FrameAssembler;
using hartlink::Outcome;
using hartlink::Role;
using SteadyClock = std::chrono::steady_clock;

std::atomic<bool> primaryMaster{false};

constexpr uint32_t kBusFree = 1;
constexpr uint32_t kBusBusy = 2;
constexpr uint32_t kFrameStarted = 4;
constexpr uint32_t kRequestSent = 16;
constexpr uint32_t kPortFrameSent = 2;
constexpr int kLoopQueueDepth = 1;
// hartprot paces its reading of the port words; the PC's serial-tunnel echoes come
// in at the PC's pace and are taken at once.
constexpr uint32_t kWordPauseMs = 9;
// porttx reports a frame within its time on the line; one that does not within
// twice that and a second is stuck, and the data link goes on without it.
constexpr int kTxReportSlackMs = 1000;

using namespace app::hartprot;

struct Glob {
    Thread* thread = nullptr;
    Inifile::Ptr master;
    bool debug = false;
    bool awaitingReply = false;
    int channel = app::portrx::defaultHartChannel;
    unsigned operMode = 0;
    int timingRow = 0;
    Role forcedRole = Role::UNDECIDED;
    int minPreambles = 3;
    unsigned interCharMs = 0;
    hartlink::Arbiter arbiter;

    EventFlags* events = nullptr;
    Queue* rxQueue = nullptr;
    Queue* rxQueueIp = nullptr;
    Queue* txQueue = nullptr;
    Mutex* mutex = nullptr;
    EventFlags* portTxEvents = nullptr;
    Queue* portRxQueue = nullptr;
    Queue* portTxQueue = nullptr;
    Dbase* diag = nullptr;
};

std::string usageText(const Glob& g)
{
    using namespace app::hartprot;
    return Thread::usageText(name, " [<opts>]", desc, {},
                             {"    -?               Show options",
                              "    -ct=<timeout>    Inter-character timeout, ms [" + std::to_string(g.interCharMs) + "]",
                              "    -c=<cha>         Channel number [1]", "    -d               Debug ON [Off]",
                              "    -m               Primary master", "    -s               Secondary master",
                              "    -p=<preambles>   Minimum no of preambles [" + std::to_string(g.minPreambles) + "]"});
}

AppOptionTable optionTable(Glob& g)
{
    return {{{"-ct=", AppOption::PREFIX, takeUnsigned(g.interCharMs)},
             {"-c=", AppOption::PREFIX, takeInt(g.channel)},
             {"-d", AppOption::EXACT, takeFlag(g.debug)},
             {"-m", AppOption::EXACT, takeConstant(g.forcedRole, Role::PRIMARY)},
             {"-s", AppOption::EXACT, takeConstant(g.forcedRole, Role::SECONDARY)},
             {"-p=", AppOption::PREFIX, takeInt(g.minPreambles)}},
            [&g] { return usageText(g); }};
}

void setBusFree(Glob& g, bool free)
{
    g.events->set(free ? kBusFree : ~kBusFree, free ? EventFlags::SET_OR : EventFlags::SET_AND);
    g.events->set(free ? ~kBusBusy : kBusBusy, free ? EventFlags::SET_AND : EventFlags::SET_OR);
}

void debugLine(Glob& g, const std::string& line)
{
    if (g.debug)
        g.thread->putString(line);
}

Role roleFromTag()
{
    Dbase* tag = Dbase::findObject(app::hart::loopTag(app::hartprot::masterAddressTagn));
    if (!tag || tag->getType() != Dbase::INT)
        return Role::SECONDARY;
    int value = 0;
    tag->readValue(value, 0, false);
    return value != 0 ? Role::PRIMARY : Role::SECONDARY;
}

int initialise(Glob& g)
{
    using namespace app::hartprot;
    g.master = Inifile::findInifile(app::hart::masterIni);
    if (!g.master)
        return result::iniNotLoaded;
    g.operMode = harttask::operMode(*g.master);
    if (g.operMode == app::hart::operModeMultiplexer)
        g.channel = 2;

    const int loop = app::hart::loopNumber;
    g.events = new EventFlags(app::hart::channelName(evFlagsName, loop), evFlagsDesc);
    if (!g.events->isCreated())
        return result::ownObjectMissing;

    int found = result::ok;
    g.portTxEvents = EventFlags::findObject(app::hart::channelName(app::porttx::txEvFlagsHartName, g.channel));
    g.portRxQueue = Queue::findObject(app::hart::channelName(app::portrx::rxQueueHartName, g.channel));
    g.portTxQueue = Queue::findObject(app::hart::channelName(app::porttx::txQueueHartName, g.channel));
    if (!g.portTxEvents || !g.portRxQueue || !g.portTxQueue)
        found = result::objectMissing;

    g.rxQueue = new Queue(app::hart::channelName(rxQueueName, loop), rxQueueDesc, kLoopQueueDepth, sizeof(Msg), true);
    if (!g.rxQueue->isCreated())
        return result::ownObjectMissing;
    g.rxQueueIp = new Queue(app::hart::channelName(rxQueueIpName, loop), rxQueueIpDesc, kLoopQueueDepth, sizeof(Msg),
                            true);
    if (!g.rxQueueIp->isCreated())
        return result::ownObjectMissing;
    g.txQueue = new Queue(app::hart::channelName(txQueueName, loop), txQueueDesc, kLoopQueueDepth, sizeof(Msg), true);
    if (!g.txQueue->isCreated())
        return result::ownObjectMissing;
    g.mutex = new Mutex(app::hart::channelName(hartMutextName, loop), hartMutextDesc, 1);
    if (!g.mutex->isCreated())
        return result::ownObjectMissing;

    g.timingRow = hartlink::timingRow(portrxBaudRate());
    g.arbiter.timing = &hartlink::timings[g.timingRow];
    g.arbiter.role = g.forcedRole != Role::UNDECIDED ? g.forcedRole : roleFromTag();
    if (g.arbiter.role == Role::PRIMARY)
        primaryMaster = true;
    if (g.interCharMs == 0)
        g.interCharMs = static_cast<unsigned>(hartlink::defaultInterCharTimeout(*g.arbiter.timing));
    g.arbiter.quietWithReset();

    g.diag = Dbase::findObject(app::hart::loopTag(diagsTagn));
    setBusFree(g, false);
    return found;
}

void release(Glob& g)
{
    delete g.events;
    delete g.rxQueue;
    delete g.rxQueueIp;
    delete g.txQueue;
    delete g.mutex;
}

void step(Glob& g, StepValue value)
{
    DiagLib::setCount(g.diag, STEP, value);
}

int msUntil(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// One transmission attempt: the request waiting in the transmit queue, if any, goes
// to porttx as port byte words; 0 when a frame was sent.
int txFrame(Glob& g)
{
    g.awaitingReply = false;
    step(g, TX_ATTEMPT);
    if (g.txQueue->count() == 0)
        return result::queueEmpty;
    // A master reads the sent report, the frame-start mark and the frames only once
    // it has seen its request leave the transmit queue: what is there before the take
    // (the report of and the answer to a request its master gave up on, a reply
    // later than its master's time-out) goes first, so that all it then finds follows
    // its own request.
    g.events->set(~(kRequestSent | kFrameStarted), EventFlags::SET_AND);
    Msg stale;
    while (g.rxQueue->rx(&stale, 0) == result::ok) {
    }
    Msg msg;
    const int rc = g.txQueue->rx(&msg, 0);
    if (rc != result::ok)
        return rc;  // taken back by its master, which gave up before the take
    step(g, REQUEST_TAKEN);

    // A report left over from a frame that was given up must not pass for this one.
    g.portTxEvents->set(~kPortFrameSent, EventFlags::SET_AND);
    const unsigned char* bytes = msg.getBufPtr();
    const int n = static_cast<int>(msg.getBufLen());
    for (int i = 0; i < n; ++i) {
        const uint32_t word = portword::fromMaster | bytes[i];
        g.portTxQueue->tx(&word);
    }
    const uint32_t end = portword::masterEnd;
    g.portTxQueue->tx(&end);
    step(g, REQUEST_QUEUED);

    const int lineMs = static_cast<int>(static_cast<long long>(n) * g.arbiter.timing->byteTimeUs / 1000);
    uint32_t actual = 0;
    if (g.portTxEvents->get(kPortFrameSent, EventFlags::GET_ALL_CLEAR, &actual,
                            static_cast<uint32_t>(2 * lineMs + kTxReportSlackMs)) != result::ok)
        return result::eventTimeout;  // not reported sent: no reply is awaited
    g.events->set(kRequestSent, EventFlags::SET_OR);
    g.awaitingReply = true;
    DiagLib::incCount(g.diag, SENT);
    step(g, REQUEST_SENT);
    debugLine(g, harttask::stampedLine("RXP: ", " Frame transmitted\r\n"));
    return result::ok;
}

// One bus cycle's reception: frames and silence until the cycle's deadline, the
// inter-character time-out inside a frame.
Outcome receive(Glob& g, FrameAssembler& fa)
{
    const int busTimeout = g.arbiter.busTimeoutMs;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(busTimeout);
    // A parity error of an earlier cycle must not turn this one's silence into an
    // error: the gateway would never transmit again.
    fa.newCycle();
    int wait = msUntil(deadline);
    while (fa.state() != FrameAssembler::COMPLETE && wait > 0) {
        if (wait > busTimeout)
            break;
        uint32_t word = 0;
        if (g.portRxQueue->rx(&word, static_cast<uint32_t>(wait)) != result::ok) {
            DiagLib::incCount(g.diag, TIMEOUTS);
            if (fa.state() == FrameAssembler::PREAMBLE && fa.preambles() == 1) {
                DiagLib::incCount(g.diag, STRAY_PREAMBLE);
                wait = msUntil(deadline);
                debugLine(g, harttask::stampedLine(
                    "RXP: ", " Timeout after stray PREAMBLE received, go back to IDLE with timeout %d ms\r\n", wait));
                fa.reset();
                continue;
            }
            DiagLib::incCount(g.diag, TIMEOUT_ENDS);
            break;
        }
        DiagLib::incCount(g.diag, WORDS);
        if (!(word & portword::fromSerialTunnel))
            TimeLib::sleepMS(kWordPauseMs);
        switch (fa.feed(word)) {
        case FrameAssembler::PREAMBLE_BYTE:
            if (fa.preambles() == 1)
                wait = static_cast<int>(g.interCharMs);
            break;
        case FrameAssembler::FRAME_STARTED:
            g.events->set(kFrameStarted, EventFlags::SET_OR);
            DiagLib::incCount(g.diag, STARTED);
            break;
        case FrameAssembler::GARBAGE:
            wait = msUntil(deadline);
            DiagLib::incCount(g.diag, GARBAGE);
            debugLine(g, harttask::stampedLine("RXP: ", " IDLE: garbage received, reset timeout to %d ms\r\n", wait));
            break;
        case FrameAssembler::REJECTED:
            DiagLib::incCount(g.diag, REJECTED);
            wait = busTimeout;
            break;
        case FrameAssembler::LAST_BYTE:
            DiagLib::incCount(g.diag, RECEIVED);
            break;
        case FrameAssembler::FRAME_BYTE:
        case FrameAssembler::PARITY_END:
            break;
        }
    }
    step(g, RECEPTION_ENDED);

    if (fa.parityFlag()) {
        debugLine(g, harttask::stampedLine("RXP: ", " Parity error received!\r\n"));
        return Outcome::ERROR;
    }
    if (fa.state() == FrameAssembler::COMPLETE) {
        if (!fa.checksumOk()) {
            debugLine(g, harttask::stampedLine("RXP: ", " Checksum received!\r\n"));
            DiagLib::incCount(g.diag, CHECKSUM_ERRORS);
            return Outcome::ERROR;
        }
        DiagLib::incCount(g.diag, GOOD);
        return Outcome::FRAME;
    }
    if (fa.preambles() > 0)
        return Outcome::ERROR;
    DiagLib::incCount(g.diag, SILENT_CYCLES);
    return Outcome::SILENCE;
}

void countFrame(Glob& g, const uint8_t* frame)
{
    const uint8_t type = frame[0] & hartlink::typeMask;
    if (type == hartlink::SLAVE_REPLY) {
        DiagLib::incCount(g.diag, REPLIES);
        const bool own = (frame[1] & hartlink::primaryMasterBit) == g.arbiter.ownMasterBit();
        DiagLib::incCount(g.diag, own ? OWN_REPLIES : OTHER_REPLIES);
    } else if (type == hartlink::MASTER_REQUEST) {
        DiagLib::incCount(g.diag, REQUESTS);
    } else {
        DiagLib::incCount(g.diag, OTHER_FRAMES);
    }
}

void deliver(Glob& g, const FrameAssembler& fa)
{
    Msg msg(Msg::MSG_BUFFER);
    msg.putBuf(fa.frame(), static_cast<uint32_t>(fa.length()));
    g.rxQueue->tx(&msg);  // a reply still waiting there keeps its place: this one is dropped
    g.awaitingReply = false;
}

void busCycle(Glob& g, FrameAssembler& fa)
{
    DiagLib::incCount(g.diag, CYCLES);
    step(g, BUS_CYCLE);
    const Outcome outcome = receive(g, fa);
    if (outcome == Outcome::FRAME)
        countFrame(g, fa.frame());
    const bool wasAwaiting = g.awaitingReply;
    const hartlink::Decision d = hartlink::arbitrate(g.arbiter, outcome, fa.frame(), wasAwaiting);
    if (d.deliver)
        deliver(g, fa);
    if (d.transmit)
        txFrame(g);
}

int work(Glob& g)
{
    FrameAssembler fa(g.minPreambles);
    for (;;) {
        DiagLib::incCount(g.diag, PASSES);
        step(g, LOOP_START);
        Msg msg;
        const int rc = g.thread->getQueue()->rx(&msg, 0);
        if (rc == result::ok) {
            if (msg.getType() == Msg::MSG_NONE)
                return result::ok;
            continue;
        }
        if (rc != result::queueEmpty) {
            DiagLib::incCount(g.diag, QUEUE_FAILURES);
            return rc;
        }
        busCycle(g, fa);
    }
}

}  // namespace

bool isPrimaryMaster()
{
    return primaryMaster;
}

void* hartprotApp(void* arg)
{
    Glob g;
    g.thread = static_cast<Thread*>(arg);
    const AppOptionTable options = optionTable(g);
    AppCourse course;
    course.options = &options;
    course.initialise = [&g] { return initialise(g); };
    // Missing port objects end the app only after its initialisation is reported.
    course.reported = [](int result) { return result == result::ok || result == result::objectMissing; };
    course.run = [&g] { return work(g); };
    course.release = [&g] { release(g); };
    return runAppCourse(g.thread, course);
}
