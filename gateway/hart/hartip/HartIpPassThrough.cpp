#include <algorithm>
#include <cstring>

#include "AppHartprot.h"
#include "ClassSyslog.h"
#include "HartIpLoopShare.h"
#include "HartIpServer.h"
#include "HartLink.h"
#include "ResultCodes.h"
#include "TimeLib.h"

namespace app::hartip {

std::atomic<uint32_t> responseWait{responseWaitMs};
std::atomic<uint32_t> keptReplyLimit{keptReplyLimitMs};

namespace {

// A pass-through whose client has sent nothing for this long is dropped.
constexpr int kHoldingWaitMs = 5000;
// How long a client's command 77 waits for a reply that is due.
constexpr uint32_t kReplyWaitMs = 25;
// The loop's own time-outs, as the HART master driver's, each with the time on the
// line of the frame it waits for: the data link reports a request sent once its
// last byte has left, and hands a frame over once it is whole, and a long frame
// takes more than 2 s at 1200 baud. The request leaves within 2 s and its own line
// time, a frame begins within the response wait after it left and is whole within
// 2 s and the line time of the longest frame after its beginning. The response
// wait is more generous than the driver's 256 ms.
constexpr uint32_t kTransmitTimeoutMs = 2000;
constexpr uint32_t kFrameTimeoutMs = 2000;
// From the delimiter: 5 address bytes, 3 expansion bytes, command, byte count, 255
// data bytes and the check byte.
constexpr int kLongestFrame = 1 + 5 + 3 + 1 + 1 + 255 + 1;
constexpr uint32_t kRequestSent = 16;
constexpr uint32_t kFrameStarted = 4;
constexpr uint8_t kHartCommandFlushDr = 106;
// A master sends at most 20 preambles: more only keep the loop (255 take 2.3 s at
// 1200 baud).
constexpr int kMaxRequestPreambles = 20;
// The request frame: preambles, delimiter, 5 address bytes, command, byte count, at
// most 255 data bytes and the check byte.
static_assert(kMaxRequestPreambles + 8 + 255 + 1 <= bufferSize);
// A byte on the loop at 1200 baud (11 bits).
constexpr int64_t kByteUs = 9167;

// --- the loop, as a master -------------------------------------------------------

void dropReplies(Glob& g)
{
    Msg stale;
    while (g.rxQueue->rx(&stale, 0) == result::ok) {
    }
}

// Drops what an earlier transaction left in the loop objects: its request not yet
// taken, its events and its reply.
void clearLoop(Glob& g)
{
    Msg leftover;
    while (g.txQueue->rx(&leftover, 0) == result::ok) {
    }
    g.events->set(~(kRequestSent | kFrameStarted), EventFlags::SET_AND);
    dropReplies(g);
}

// The loop is the driver's again, nothing of the pass-through left in it, and the
// time it had is owed to the driver: from its taking to now, and what it leaves on
// the line, the rest of a request still on its way and the device's answer to a
// request nobody waits for any more.
void releaseLoop(Glob& g)
{
    Transaction& t = g.t;
    if (t.waiting) {
        t.waiting = false;
        loopShare.leave(t.ticket, {}, SteadyClock::now());
    }
    if (!g.holding)
        return;
    clearLoop(g);
    g.mutex->put();
    const SteadyClock::time_point now = SteadyClock::now();
    SteadyClock::duration line = now - t.tookAt;
    if (!t.sent)
        line += std::chrono::microseconds(kByteUs * t.msg.getBufLen());
    if (!t.sent || t.outcome == Transaction::RUNNING)
        line += std::chrono::milliseconds(responseWaitMs);
    loopShare.leave(t.ticket, line, now);
    g.holding = false;
}

}  // namespace

void endTransaction(Glob& g)
{
    releaseLoop(g);
    g.pending = false;
}

namespace {

// The request has left the port: whatever the data link delivered before belongs to
// an earlier request.
void requestSent(Glob& g)
{
    g.t.sent = true;
    g.t.sentAt = SteadyClock::now();
    dropReplies(g);
}

// A time-out of the loop, never shorter than the wait for a reply: tests that
// lengthen that wait for a loaded machine lengthen the loop's other limits with it.
int64_t loopLimitMs(uint32_t own)
{
    return std::max(own, responseWait.load());
}

// The time n bytes take on the line, in whole ms.
int64_t lineMs(int64_t n)
{
    return (n * kByteUs + 999) / 1000;
}

int64_t transmitLimitMs(const Transaction& t)
{
    return loopLimitMs(kTransmitTimeoutMs) + lineMs(t.msg.getBufLen());
}

int64_t frameLimitMs()
{
    return loopLimitMs(kFrameTimeoutMs) + lineMs(kLongestFrame);
}

// The request frame: n bytes of the message from offset behind preambles.
void packRequest(Glob& g, int offset, int n, int preambles)
{
    Transaction& t = g.t;
    std::memset(t.frame, 0xFF, static_cast<size_t>(preambles));
    std::memcpy(t.frame + preambles, g.msg + offset, static_cast<size_t>(n));
    t.msg = Msg(Msg::MSG_BUFFER);
    t.msg.putBuf(t.frame, static_cast<uint32_t>(preambles + n));
}

// Queues the request. Like the driver it waits for the request to leave the port,
// so that an earlier reply is dropped before this one's can come.
void hartTx(Glob& g)
{
    Transaction& t = g.t;
    clearLoop(g);
    t.sent = t.frameStarted = t.answered = false;
    t.queued = SteadyClock::now();
    g.txQueue->tx(&t.msg);
    uint32_t actual = 0;
    g.events->get(kRequestSent, EventFlags::GET_ALL_CLEAR, &actual, static_cast<uint32_t>(transmitLimitMs(t)));
    if (actual & kRequestSent)
        requestSent(g);
}

// The waiting pass-through takes the loop and sends its request when its turn has
// come; false when the loop could not be taken.
bool takeLoopWhenDue(Glob& g)
{
    Transaction& t = g.t;
    if (!loopShare.due(t.ticket, SteadyClock::now()))
        return true;
    if (g.mutex->get() != result::ok) {
        releaseLoop(g);
        return false;
    }
    t.waiting = false;
    g.holding = true;
    t.tookAt = SteadyClock::now();
    hartTx(g);
    return true;
}

// The pass-through waits for its turn on the loop; its request goes out once it
// has it. false when the loop could not be taken.
bool askForLoop(Glob& g)
{
    Transaction& t = g.t;
    t.outcome = Transaction::RUNNING;
    t.sent = false;
    t.ticket = loopShare.ask();
    t.waiting = true;
    return takeLoopWhenDue(g);
}

// Whether a frame of n bytes is a whole reply of the addressed device.
bool isFromTheDevice(const Transaction& t, const uint8_t* f, int n)
{
    if (n < 1 || (f[0] & hartlink::typeMask) != hartlink::SLAVE_REPLY || !(f[0] & hartlink::longAddress))
        return false;
    const int countAt = hartlink::byteCountIndex(f[0]);
    if (n < countAt + 4 || f[countAt] < 2 || n != countAt + 2 + f[countAt])
        return false;  // no room for the status bytes, or a length that does not add up
    return (f[1] & 0x3F) == (t.address[0] & 0x3F) && std::memcmp(f + 2, t.address + 1, 4) == 0;
}

// The device's transaction is over: its outcome waits for the client, and the loop
// is the driver's again at once.
void keepOutcome(Glob& g, Transaction::Outcome outcome)
{
    g.t.outcome = outcome;
    g.t.keptAt = SteadyClock::now();
    releaseLoop(g);
}

// The loop's time-outs have run out without the reply: the pass-through is dead. A
// device that was asked and said nothing at all is off line; one that answered
// something stays as the driver has it.
void passThroughDead(Glob& g, const char* why)
{
    const Transaction& t = g.t;
    if (t.sent && !t.answered && t.device >= 0)
        g.devices[t.device][ONLINE]->writeValue(0, 0, false, false);
    keepOutcome(g, Transaction::DEAD);
    tdebug(5, "%s: Command 77 dead: %s", g.thread->getName().c_str(), why);
}

// A frame the data link delivered: true when it is the reply, kept.
bool takeReply(Glob& g, const Msg& m)
{
    Transaction& t = g.t;
    if (m.getType() != Msg::MSG_BUFFER)
        return false;
    const unsigned char* bytes = m.getBufPtr();
    int n = static_cast<int>(m.getBufLen());
    while (n > 0 && *bytes == 0xFF) {
        ++bytes;
        --n;
    }
    if (n <= 0 || n > bufferSize || !isFromTheDevice(t, bytes, n))
        return false;
    t.answered = true;
    const uint8_t command = bytes[hartlink::byteCountIndex(bytes[0]) - 1];
    if (command != t.command || command == kHartCommandFlushDr)
        return false;
    uint32_t actual = 0;
    g.events->get(kFrameStarted, EventFlags::GET_ALL_CLEAR, &actual, 0);
    std::memcpy(t.reply, bytes, static_cast<size_t>(n));
    t.replyLength = n;
    keepOutcome(g, Transaction::REPLIED);
    return true;
}

}  // namespace

// Takes what the loop has for the pass-through, waiting up to ms, and ends the
// device's transaction once its reply is there or the loop's time-outs have run out.
void runTransaction(Glob& g, uint32_t ms)
{
    if (g.t.waiting) {
        // A client that asks again at once waits as long as for a reply that is due.
        if (ms > 0 && !loopShare.due(g.t.ticket, SteadyClock::now()))
            TimeLib::sleepMS(ms);
        if (!takeLoopWhenDue(g))
            passThroughDead(g, "the loop could not be taken");
        ms = 0;
    }
    if (!g.holding)
        return;
    Transaction& t = g.t;
    uint32_t actual = 0;
    if (!t.sent) {
        g.events->get(kRequestSent, EventFlags::GET_ALL_CLEAR, &actual, ms);
        if (!(actual & kRequestSent)) {
            if (msSince(t.queued) >= transmitLimitMs(t))
                passThroughDead(g, "the request did not leave");
            return;
        }
        requestSent(g);
        ms = 0;
    }
    Msg frame;
    while (g.rxQueue->rx(&frame, ms) == result::ok) {
        if (takeReply(g, frame))
            return;
        ms = 0;
    }
    if (!t.frameStarted) {
        actual = 0;
        g.events->get(kFrameStarted, EventFlags::GET_ALL_CLEAR, &actual, 0);
        if (actual & kFrameStarted) {
            t.frameStarted = true;
            t.frameAt = SteadyClock::now();
        }
    }
    const bool over = t.frameStarted ? msSince(t.frameAt) >= frameLimitMs()
                                     : msSince(t.sentAt) >= static_cast<int64_t>(responseWait.load());
    if (over)
        passThroughDead(g, "no reply from the device");
}

// --- command 77 ------------------------------------------------------------------

namespace {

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

int startPassThrough(Glob& g, const Pdu& pdu)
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

    Transaction& t = g.t;
    t.device = device;
    // The gateway's own master role, or hartprot would not deliver the reply.
    frame[1] = static_cast<uint8_t>((frame[1] & ~hartlink::primaryMasterBit) |
                                    (isPrimaryMaster() ? hartlink::primaryMasterBit : 0));
    frame[frameLength - 1] = hartlink::xorOf(frame, frameLength - 1);
    t.command = frame[6];
    std::memcpy(t.address, frame + 1, 5);
    packRequest(g, frameAt, frameLength, preambles);
    if (!askForLoop(g))
        return errorReply(g, pdu, RC_DR_RUNNING);
    g.pending = true;
    g.pendingCommand = frame[6];
    return errorReply(g, pdu, RC_DR_RUNNING);
}

}  // namespace

// The pass-through is dropped while its client is not asking: it has been silent
// for 5 s, or its outcome has waited its time.
void dropPassThrough(Glob& g)
{
    const bool held = g.holding || g.t.waiting;
    endTransaction(g);
    tdebug(5, held ? "%s: Command 77 dropped: its client has gone quiet"
                   : "%s: Command 77 dropped: its client did not ask for the outcome",
           g.thread->getName().c_str());
}

// While a pass-through is pending, ms until it is dropped: by its asker's silence,
// or once its kept outcome has waited its time; 0 or less when it is due.
int64_t passLeftMs(const Glob& g)
{
    const int64_t silence = kHoldingWaitMs - msSince(g.lastFromAsker);
    if (g.holding || g.t.waiting)
        return silence;
    return std::min<int64_t>(silence, static_cast<int64_t>(keptReplyLimit.load()) - msSince(g.t.keptAt));
}

namespace {

// The kept outcome, to the asker's command 77.
int tellOutcome(Glob& g, const Pdu& pdu)
{
    const Transaction& t = g.t;
    const int replyAt = pdu.countAt + 5;
    if (t.outcome != Transaction::REPLIED || t.replyLength > bufferSize - replyAt) {
        endTransaction(g);
        return errorReply(g, pdu, RC_DR_DEAD);
    }
    const int n = t.replyLength;
    std::memcpy(g.msg + replyAt, t.reply, static_cast<size_t>(n));
    std::memset(g.msg + pdu.countAt + 1, 0, 4);  // response code, device status, card, channel
    const uint8_t* reply = g.msg + replyAt;
    const uint8_t code = reply[hartlink::byteCountIndex(reply[0]) + 1];
    switch (code) {
    case RC_DR_INITIATED:
        // The device works on it: it is asked again, in the pass-throughs' next turn.
        disableMain(g, 0);
        if (!askForLoop(g)) {
            endTransaction(g);
            return errorReply(g, pdu, RC_DR_RUNNING);
        }
        return errorReply(g, pdu, code);
    case 32:
    case RC_DR_RUNNING:
    case RC_DR_DEAD:
    case 36:
        endTransaction(g);
        return errorReply(g, pdu, code);
    default:
        break;
    }
    endTransaction(g);
    // Card, channel and the reply without its check byte must fit one byte count.
    const int dataLength = 2 + n - 1;
    if (dataLength + 2 > 255)
        return errorReply(g, pdu, RC_DR_DEAD);
    return finishReply(g.msg, pdu, 0, 0, dataLength);
}

}  // namespace

// Any command 77 of the asker while its pass-through is pending asks for the
// outcome; the request it carries is not sent.
int command77(Glob& g, const Pdu& pdu)
{
    if (!g.pending) {
        g.asker = g.sender;
        g.fromAsker = true;
        return startPassThrough(g, pdu);
    }
    // Another UDP client's command 77 while one is pending: the pass-through is not
    // its own.
    if (!g.fromAsker)
        return errorReply(g, pdu, RC_DR_CONFLICT);
    runTransaction(g, kReplyWaitMs);
    if (g.holding || g.t.waiting)
        return errorReply(g, pdu, RC_DR_RUNNING);
    return tellOutcome(g, pdu);
}

}  // namespace app::hartip

void hartipSetResponseWait(uint32_t ms)
{
    app::hartip::responseWait = ms;
}
