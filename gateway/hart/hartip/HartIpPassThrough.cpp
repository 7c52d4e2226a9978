// Command 77 as the instance's thread serves it: a client's pass-through is started,
// asked for its outcome and dropped here, between the client's messages, and runs
// on the loop on the instance's loop worker (HartIpLoopWorker.h), so that no wait
// for the loop holds up the messages of any client. A UDP client has a pass-through
// of its own, one of each host; a TCP session one.

#include <algorithm>
#include <cstring>

#include "AppHartprot.h"
#include "ClassSyslog.h"
#include "HartDriverFrame.h"
#include "HartDriverPreambles.h"
#include "HartIpServer.h"
#include "HartLink.h"

namespace app::hartip {

namespace {

std::atomic<uint32_t> keptReplyLimit{keptReplyLimitMs};

// A pass-through whose client has sent nothing for this long is dropped.
constexpr int kHoldingWaitMs = 5000;
// A master sends at most 20 preambles: more only keep the loop (255 take 2.3 s at
// 1200 baud).
constexpr int kMaxRequestPreambles = 20;
// The request frame: preambles, delimiter, 5 address bytes, command, byte count, at
// most 255 data bytes and the check byte.
static_assert(kMaxRequestPreambles + 8 + 255 + 1 <= bufferSize);

// The preambles a request to the device goes with: the client's count, raised to
// what the HART master driver sends that device (fewer the device cannot read, and
// a request it cannot read would have it taken for off line); at least the driver's
// fewest before the driver has sent it anything. Bounded by what one Msg carries,
// as the driver's own are.
int requestPreambles(const Glob& g, int device, int asked, int frameLength)
{
    const int driver = std::max(app::hartdrv::preamblesSent(g.loop, device), hartframe::minPreambles);
    return std::min(std::max(asked, driver), static_cast<int>(Msg::bufSize) - frameLength);
}

bool onItsWay(LoopWorker::State s)
{
    return s == LoopWorker::WAITING || s == LoopWorker::ON_LOOP;
}

int findDevice(Glob& g, const uint8_t* address)
{
    for (int i = 0; i < g.devicesInTable; ++i) {
        bool match = true;
        for (int k = 0; k < 5 && match; ++k) {
            const int want = k == 0 ? (address[0] & 0x3F) : address[k];
            match = readInt(g.devices[i][LADDR], k) == want;
        }
        if (match)
            return i;
    }
    return -1;
}

// The slot of a new pass-through of the sender; -1 when another port of its host
// has one (UDP).
int newSlot(const Glob& g)
{
    if (!g.udp)
        return 0;
    int free = -1;
    for (int i = 0; i < LoopWorker::slots; ++i) {
        const PassThrough& p = g.passThroughs[static_cast<size_t>(i)];
        if (!p.pending) {
            if (free < 0)
                free = i;
        } else if (sameHost(p.asker, g.sender)) {
            return -1;
        }
    }
    return free;
}

int startPassThrough(Glob& g, int slot, const Pdu& pdu)
{
    // Request data: I/O card, channel, preambles, then the embedded request from its
    // delimiter to its data, without a check byte.
    constexpr int kHeader = 3 + 8;  // card, channel, preambles; delimiter, 5 address bytes, command, byte count
    const int at = pdu.dataAt();
    if (pdu.dataLength < kHeader)
        return errorReply(g, pdu, RC_TOO_FEW_DATA_BYTES);
    const int frameAt = at + 3;
    if (g.msg[frameAt] != (hartlink::longAddress | hartlink::MASTER_REQUEST))
        return errorReply(g, pdu, RC_INVALID_SELECTION);
    const int embeddedData = g.msg[frameAt + 7];
    if (pdu.dataLength < kHeader + embeddedData)
        return errorReply(g, pdu, RC_TOO_FEW_DATA_BYTES);
    const int frameLength = 8 + embeddedData + 1;
    const int preambles = g.msg[at + 2];
    if (preambles > kMaxRequestPreambles)
        return errorReply(g, pdu, RC_INVALID_SELECTION);

    uint8_t* frame = g.msg + frameAt;
    const int device = findDevice(g, frame + 1);
    if (device < 0 || readInt(g.devices[device][ONLINE]) == 0)
        return errorReply(g, pdu, RC_DR_DEAD);
    disableMain(g, 0);

    LoopWorker::Request r;
    r.device = device;
    // The gateway's own master role, or hartprot would not deliver the reply.
    frame[1] = static_cast<uint8_t>((frame[1] & ~hartlink::primaryMasterBit) |
                                    (isPrimaryMaster() ? hartlink::primaryMasterBit : 0));
    frame[frameLength - 1] = hartlink::xorOf(frame, frameLength - 1);
    r.command = frame[6];
    std::memcpy(r.address, frame + 1, 5);
    const int sent = requestPreambles(g, device, preambles, frameLength);
    uint8_t wire[Msg::bufSize];
    std::memset(wire, 0xFF, static_cast<size_t>(sent));
    std::memcpy(wire + sent, frame, static_cast<size_t>(frameLength));
    r.msg.putBuf(wire, static_cast<uint32_t>(sent + frameLength));
    if (!g.worker->post(slot, r))
        return errorReply(g, pdu, RC_DR_RUNNING);
    PassThrough& p = g.passThroughs[static_cast<size_t>(slot)];
    p.pending = true;
    p.asker = g.sender;
    p.heard = SteadyClock::now();
    g.asking = slot;
    return errorReply(g, pdu, RC_DR_RUNNING);
}

// The kept outcome, to the asker's command 77.
int tellOutcome(Glob& g, int slot, const Pdu& pdu)
{
    uint8_t kept[bufferSize];
    int n = 0;
    const LoopWorker::State state = g.worker->outcome(slot, kept, n);
    const int replyAt = pdu.countAt + 5;
    if (state != LoopWorker::REPLIED || n > bufferSize - replyAt) {
        endPassThrough(g, slot);
        return errorReply(g, pdu, RC_DR_DEAD);
    }
    std::memcpy(g.msg + replyAt, kept, static_cast<size_t>(n));
    std::memset(g.msg + pdu.countAt + 1, 0, 4);  // response code, device status, card, channel
    const uint8_t* reply = g.msg + replyAt;
    const uint8_t code = reply[hartlink::byteCountIndex(reply[0]) + 1];
    switch (code) {
    case RC_DR_INITIATED:
        // The device works on it: it is asked again, in the pass-throughs' next turn.
        disableMain(g, 0);
        if (!g.worker->postAgain(slot)) {
            endPassThrough(g, slot);
            return errorReply(g, pdu, RC_DR_RUNNING);
        }
        return errorReply(g, pdu, code);
    case 32:
    case RC_DR_RUNNING:
    case RC_DR_DEAD:
    case 36:
        endPassThrough(g, slot);
        return errorReply(g, pdu, code);
    default:
        break;
    }
    endPassThrough(g, slot);
    // Card, channel and the reply without its check byte must fit one byte count.
    const int dataLength = 2 + n - 1;
    if (dataLength + 2 > 255)
        return errorReply(g, pdu, RC_DR_DEAD);
    return finishReply(g.msg, pdu, 0, 0, dataLength);
}

}  // namespace

// Any command 77 of the asker while its pass-through is pending asks for the
// outcome, at once; the request it carries is not sent.
int command77(Glob& g, const Pdu& pdu)
{
    if (g.asking >= 0) {
        if (onItsWay(g.worker->state(g.asking)))
            return errorReply(g, pdu, RC_DR_RUNNING);
        return tellOutcome(g, g.asking, pdu);
    }
    // Another port of a host whose pass-through is pending: the pass-through is not
    // its own, and the host has no other.
    const int slot = newSlot(g);
    if (slot < 0)
        return errorReply(g, pdu, RC_DR_CONFLICT);
    return startPassThrough(g, slot, pdu);
}

void findAsker(Glob& g)
{
    g.asking = -1;
    for (int i = 0; i < LoopWorker::slots && g.asking < 0; ++i) {
        const PassThrough& p = g.passThroughs[static_cast<size_t>(i)];
        if (p.pending && (!g.udp || samePeer(p.asker, g.sender)))
            g.asking = i;
    }
}

void heardFromAsker(Glob& g)
{
    if (g.asking >= 0)
        g.passThroughs[static_cast<size_t>(g.asking)].heard = g.lastMessage;
}

bool isAsker(const Glob& g, const UdpSessions::Peer& p)
{
    return std::any_of(g.passThroughs.begin(), g.passThroughs.end(),
                       [&p](const PassThrough& t) { return t.pending && samePeer(t.asker, p); });
}

bool anyPassThrough(const Glob& g)
{
    return std::any_of(g.passThroughs.begin(), g.passThroughs.end(), [](const PassThrough& t) { return t.pending; });
}

void endPassThrough(Glob& g, int slot)
{
    PassThrough& p = g.passThroughs[static_cast<size_t>(slot)];
    if (!p.pending)
        return;
    g.worker->withdraw(slot);
    p.pending = false;
    if (g.asking == slot)
        g.asking = -1;
}

void endPassThroughs(Glob& g)
{
    for (int i = 0; i < LoopWorker::slots; ++i)
        endPassThrough(g, i);
}

int64_t passLeftMs(const Glob& g, int slot)
{
    const PassThrough& p = g.passThroughs[static_cast<size_t>(slot)];
    const int64_t silence = kHoldingWaitMs - msSince(p.heard);
    SteadyClock::time_point keptAt;
    if (onItsWay(g.worker->state(slot, &keptAt)))
        return silence;
    return std::min<int64_t>(silence, static_cast<int64_t>(keptReplyLimit.load()) - msSince(keptAt));
}

int64_t passThroughsLeftMs(const Glob& g)
{
    int64_t left = kNever;
    for (int i = 0; i < LoopWorker::slots; ++i)
        if (g.passThroughs[static_cast<size_t>(i)].pending)
            left = std::min(left, passLeftMs(g, i));
    return left;
}

// The pass-through is dropped while its client is not asking: it has been silent
// for 5 s, or its outcome has waited its time.
void dropPassThrough(Glob& g, int slot)
{
    const bool onTheLoop = onItsWay(g.worker->state(slot));
    endPassThrough(g, slot);
    tdebug(5, onTheLoop ? "%s: Command 77 dropped: its client has gone quiet"
                        : "%s: Command 77 dropped: its client did not ask for the outcome",
           g.thread->getName().c_str());
}

void dropDuePassThroughs(Glob& g)
{
    for (int i = 0; i < LoopWorker::slots; ++i)
        if (g.passThroughs[static_cast<size_t>(i)].pending && passLeftMs(g, i) <= 0)
            dropPassThrough(g, i);
}

}  // namespace app::hartip
