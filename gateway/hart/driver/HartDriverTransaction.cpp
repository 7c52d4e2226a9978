// One HART command for one device: the request frame, its passage through the data
// link under the loop's transaction mutex, the checks and decoding of the replies,
// and the retries with the busy and delayed-response handling.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ClassDbase.h"
#include "ClassEventFlags.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "ClassQueue.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "DiagLib.h"
#include "HartDriver.h"
#include "HartDriverFrame.h"
#include "HartDriverPreambles.h"
#include "HartNames.h"
#include "ResultCodes.h"
#include "TimeLib.h"

namespace app::hartdrv {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Loop events set by the data link.
constexpr uint32_t kFrameStarted = 4;
constexpr uint32_t kRequestSent = 16;

// Items of the reply to command 0 the driver reads back: what a device is and how
// it wants to be spoken to.
enum IdentityItem { ID_EXPANDED_TYPE = 2, ID_PREAMBLES = 3, ID_REVISION = 4, ID_DEVICE_ID = 9, ID_CLEARED = 10 };
constexpr int defaultRevision = 5;

constexpr int kBusyCode = 32;
constexpr int kLastDelayedCode = 36;
constexpr int kStatusCode16 = 16;  // a multiplexed device's access restricted
constexpr int kFlushDelayedResponses = 106;
constexpr uint32_t kRetryPauseMs = 500;
constexpr int kWritePollingAddress = 6;

int identityItem(const HartDevice& d, int item, int fallback)
{
    const HartMsg* identify = d.messages[0].get();
    Dbase* tag = identify ? identify->getDbPtr(HartMsg::RX, item, 0) : nullptr;
    if (!tag)
        return fallback;
    int value = 0;
    tag->readValue(value, 0, true);
    return value;
}

/// The address of a request; false when the device has none yet.
bool requestAddress(Glob& g, const HartDevice& d, const Request& request, hartframe::Address& a)
{
    int maddr = 0;
    g.mAddr->readValue(maddr, 0, true);
    const uint8_t master = maddr != 0 ? hartframe::masterBit : 0;
    const UniqueAddress& unique = g.uniqueAddresses[static_cast<size_t>(request.device)];
    if (request.command == 0 && !unique.configured) {
        a.isLong = false;
        a.bytes[0] = static_cast<uint8_t>(master | (d.pollingAddress & hartframe::pollingMask));
        return true;
    }
    a.isLong = true;
    if (unique.configured) {
        std::memcpy(a.bytes, unique.bytes, 5);
        a.bytes[0] = static_cast<uint8_t>((a.bytes[0] | master) & ~hartframe::burstBit);
    } else {
        const auto type = static_cast<uint32_t>(identityItem(d, ID_EXPANDED_TYPE, 0)) & 0xFFFF;
        const auto id = static_cast<uint32_t>(identityItem(d, ID_DEVICE_ID, 0)) & 0xFFFFFF;
        if (type == 0 && id == 0)
            return false;
        a.bytes[0] = static_cast<uint8_t>(master | ((type >> 8) & hartframe::pollingMask));
        a.bytes[1] = static_cast<uint8_t>(type);
        a.bytes[2] = static_cast<uint8_t>(id >> 16);
        a.bytes[3] = static_cast<uint8_t>(id >> 8);
        a.bytes[4] = static_cast<uint8_t>(id);
    }
    std::memcpy(g.lastLongAddress, a.bytes, 5);
    return true;
}

void noteResponseTime(Glob& g, int ms)
{
    DiagLib::setCount(g.diag, LAST_RESPONSE_MS, static_cast<uint32_t>(ms));
    // Deliberately "else if": a time that sets a new maximum is not also taken as a
    // new minimum, so the first reply after the start (a new maximum over 0) leaves
    // the minimum at 256.
    if (ms > g.maxResponseTime) {
        DiagLib::setCount(g.diag, MAX_RESPONSE_MS, static_cast<uint32_t>(ms));
        g.maxResponseTime = ms;
    } else if (ms < g.minResponseTime) {
        DiagLib::setCount(g.diag, MIN_RESPONSE_MS, static_cast<uint32_t>(ms));
        g.minResponseTime = ms;
    }
}

/// The request is in the transmit queue and the reply is awaited; the mutex is held.
void transact(Glob& g, const Request& request, Transaction& t)
{
    DiagLib::incCount(g.diag, REQUESTS_QUEUED);
    uint32_t actual = 0;
    // A request that does not leave, or no answer, fails the transaction with the
    // queue result 0: only a queue error reports a result of its own.
    t.outcome = Outcome::FAILED;
    // The sent report counts only once hartprot has taken the request out of the
    // queue: it clears the report, the frame-start mark and the receive queue before
    // it takes a request, so a report there before is another request's (one given up
    // after its take). The queue holds only this master's request while the mutex is
    // held.
    const auto queuedAt = SteadyClock::now();
    const auto left = [&g, queuedAt] {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - queuedAt);
        return spent.count() >= g.transmitTimeout ? 0u : g.transmitTimeout - static_cast<uint32_t>(spent.count());
    };
    if (!g.txQueue->waitEmpty(g.transmitTimeout) ||
        g.events->get(kRequestSent, EventFlags::GET_ALL_CLEAR, &actual, left()) != result::ok) {
        DiagLib::incCount(g.diag, TX_TIMEOUTS);
        trace(g, "Cannot tx message!\r\n");
        // A request left in the queue would go out with a later transaction. One
        // already taken goes out alone: its report and reply are gone before the next
        // request is taken.
        Msg abandoned;
        (void)g.txQueue->rx(&abandoned, 0);  // an empty queue is fine: nothing to take back
        return;
    }
    // hartprot emptied the receive queue as it took the request: what is there now
    // began after that, and may be the device's reply itself, there before this
    // driver woke on a busy machine. The reply is told by its address and command.
    trace(g, "Waiting for rx frames\r\n");
    const auto sent = SteadyClock::now();
    if (g.events->get(kFrameStarted, EventFlags::GET_ALL_CLEAR, &actual, g.responseTimeout) != result::ok) {
        DiagLib::incCount(g.diag, RX_TIMEOUTS);
        trace(g, "Rx timeout\r\n");
        return;
    }
    noteResponseTime(
        g, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - sent).count()));

    int count = 0;
    t.queueResult = processFrames(g, request, count, t.status);
    if ((t.queueResult != result::ok && t.queueResult != result::queueEmpty) || count == 0) {
        DiagLib::incCount(g.diag, RECEPTIONS_FAILED);
        if (g.debug) {
            const std::string text = "Error processing frame: " + std::to_string(t.queueResult) +
                                     " Message count: " + std::to_string(count);
            Syslog log(3, text);
            trace(g, text + "\r\n");
        }
        return;
    }
    t.outcome = Outcome::REPLIED;
}

/// Where every command ends, whatever the path: the device's ONLINE and ERRORCOUNT
/// follow from the outcome, and nothing else may set them after a transaction.
Transaction endCommand(Glob& g, const Request& request, Transaction t)
{
    switch (t.outcome) {
    case Outcome::NO_DEVICE:
        return t;
    case Outcome::NOT_SENT:
        // Nothing was said to the device: its on-line state stands. A script that
        // cycles through the commands of several device types meets this often.
        return t;
    case Outcome::REPLIED:
        g.lastReplied = request.device;
        if (Dbase* online = g.online[static_cast<size_t>(request.device)])
            online->writeValue(1, 0, false, false);
        return t;
    case Outcome::FAILED:
        break;
    }
    if (Dbase* online = g.online[static_cast<size_t>(request.device)])
        online->writeValue(0, 0, false, false);
    if (Dbase* errors = g.errorCount[static_cast<size_t>(request.device)]) {
        int n = 0;
        errors->readValue(n, 0, true);
        errors->writeValue(static_cast<int>(static_cast<uint32_t>(n) + 1u), 0, false, false);
    }
    return t;
}

}  // namespace

Transaction execute(Glob& g, const Request& asked)
{
    Transaction t;
    if (!isDevice(g, asked.device)) {
        DiagLib::incCount(g.diag, NO_DEVICE);
        t.queueResult = -1;
        return t;
    }
    DiagLib::incCount(g.diag, TRANSACTIONS);
    const Request request{asked.device, asked.command & 0xFF};
    trace(g, "Received command : " + std::to_string(request.command) + " for device " + std::to_string(request.device));
    t.outcome = Outcome::NOT_SENT;
    const HartDevice& d = g.devices[static_cast<size_t>(request.device)];
    const HartMsg* msg = d.messages[static_cast<size_t>(request.command)].get();
    if (!msg) {
        DiagLib::incCount(g.diag, NOT_DEFINED);
        trace(g, " - NOT DEFINED!\r\n");
        return t;
    }

    hartframe::Address address;
    if (!requestAddress(g, d, request, address)) {
        // The device has no long address yet; the trace is the one of a request that
        // cannot be built, with its length 0.
        trace(g, "Length error : 0\r\n");
        t.unaddressed = true;
        return t;
    }
    uint8_t data[HartMsg::maxData];
    const int n = msg->getBuf(data, identityItem(d, ID_REVISION, defaultRevision), 0, HartMsg::maxData);
    uint8_t frame[Msg::bufSize];
    const int room = static_cast<int>(Msg::bufSize);
    // A large "-ap=" is bounded by what one Msg carries.
    const int preambles = hartframe::preambleCount(identityItem(d, ID_PREAMBLES, hartframe::defaultDevicePreambles),
                                                 g.additionalPreambles,
                                                 room - hartframe::requestOverhead(address.isLong) - std::max(n, 0));
    const int length = n < 0 ? -1
                             : hartframe::encodeRequest(frame, room, preambles, address,
                                                      static_cast<uint8_t>(request.command), data, n);
    if (length < 0) {
        trace(g, "Length error : " + std::to_string(n) + "\r\n");
        return t;
    }
    DiagLib::incCount(g.diag, REQUESTS_BUILT);
    notePreamblesSent(g.loop, request.device, preambles);

    g.mutex->get();
    Msg queued(Msg::MSG_BUFFER);
    queued.putBuf(frame, static_cast<uint32_t>(length));
    const int rc = g.txQueue->tx(&queued);
    if (g.debug)
        dumpFrame(g, " - OK\r\nTX: ", frame, length);
    if (rc == result::ok) {
        transact(g, request, t);
    } else {
        t.outcome = Outcome::FAILED;
        t.queueResult = rc;
    }
    g.mutex->put();
    return t;
}

int processFrames(Glob& g, const Request& request, int& count, int& status)
{
    count = 0;
    uint32_t wait = g.frameTimeout;
    for (;;) {
        Msg msg;
        const int rc = g.rxQueue->rx(&msg, wait);
        wait = 0;
        if (rc != result::ok) {
            trace(g, "No more rx messages : " + std::to_string(rc) + "\r\n");
            return rc;
        }
        if (msg.getType() != Msg::MSG_BUFFER)
            continue;
        const int n = static_cast<int>(msg.getBufLen());
        if (n == 0) {
            // Counted though there is nothing to decode: a reception of an empty
            // buffer alone succeeds, with the status word 0.
            ++count;
            continue;
        }
        const uint8_t* bytes = msg.getBufPtr();
        int skip = 0;
        while (skip < n && bytes[skip] == 0xFF)
            ++skip;
        if (decodeFrame(g, request, bytes + skip, n - skip, status) == result::ok)
            ++count;
        if (g.debug)
            dumpFrame(g, "RX: ", bytes, n);
    }
}

int decodeFrame(Glob& g, const Request& request, const uint8_t* frame, int length, int& status)
{
    const HartDevice& d = g.devices[static_cast<size_t>(request.device)];
    hartframe::Expected expected;
    expected.pollingAddress = d.pollingAddress;
    expected.longAddress = g.lastLongAddress;
    expected.command = static_cast<uint8_t>(request.command);
    int header = 0;
    uint8_t received = 0;
    const hartframe::ReplyCheck check = hartframe::checkReply(frame, length, expected, header, received);
    switch (check) {
    case hartframe::ReplyCheck::DELIMITER:
        DiagLib::incCount(g.diag, REJECTED_DELIMITER);
        trace(g, "Decode frame failed: Delimiter\r\n");
        return result::hartRejected;
    case hartframe::ReplyCheck::TOO_SHORT:
        DiagLib::incCount(g.diag, REJECTED_DELIMITER);
        trace(g, "Decode frame failed: Length\r\n");
        return result::hartRejected;
    case hartframe::ReplyCheck::SHORT_ADDRESS:
        DiagLib::incCount(g.diag, REJECTED_SHORT_ADDRESS);
        trace(g, "Decode frame failed: Short address\r\n");
        return result::hartRejected;
    case hartframe::ReplyCheck::LONG_ADDRESS:
        DiagLib::incCount(g.diag, REJECTED_LONG_ADDRESS);
        trace(g, "Decode frame failed: Long address\r\n");
        return result::hartRejected;
    case hartframe::ReplyCheck::COMMAND:
    case hartframe::ReplyCheck::ACCEPTED:
        break;
    }
    // The long address is kept before the command is checked: a reply from the right
    // device to another command still tells where the device is.
    if (Dbase* laddr = g.lAddr[static_cast<size_t>(request.device)]; laddr && frame[0] == hartframe::longReply)
        for (int i = 0; i < 5; ++i)
            laddr->writeValue(i == 0 ? frame[1] & hartframe::pollingMask : frame[1 + i], i, false, false);
    if (check == hartframe::ReplyCheck::COMMAND) {
        DiagLib::incCount(g.diag, REJECTED_COMMAND);
        trace(g, "Decode frame failed: Command number expected " + std::to_string(request.command) + " but received " +
                     std::to_string(received) + "\r\n");
        return result::hartRejected;
    }

    const HartMsg* msg = d.messages[static_cast<size_t>(request.command)].get();
    Dbase* statusTag = msg->getDbPtr(HartMsg::RX, 0, 0);
    int previous = 0;
    if (statusTag) {
        statusTag->readValue(status, 0, true);
        previous = status & 0xFF;
    }
    msg->putBuf(frame + header, length - header - 1, 0);
    if (statusTag) {
        statusTag->readValue(status, 0, true);
        const int code = (status >> 8) & 0x7F;
        // A multiplexer answers for a device it could not reach with a device
        // status of 0: the device's last known status stands.
        if (g.operMode == app::hart::operModeMultiplexer && !(status & 0x8000) && (status & 0xFF) == 0 &&
            (code == kStatusCode16 || (code >= kBusyCode && code <= kLastDelayedCode))) {
            status = previous | (status & 0xFF00);
            statusTag->writeValue(status, 0, false, false);
        }
        if (d.cmdStat)
            d.cmdStat->writeValue(status, request.command, false, false);
        if (d.cmdTs)
            d.cmdTs->writeValue(TimeLib::getMS(), request.command, false, false);
    }
    if (request.command == kWritePollingAddress) {
        // The device answers a new address: it must be identified again.
        DiagLib::incCount(g.diag, COMMAND6_REPLIES);
        if (const HartMsg* identify = d.messages[0].get())
            for (int item : {ID_EXPANDED_TYPE, ID_PREAMBLES, ID_CLEARED})
                if (Dbase* tag = identify->getDbPtr(HartMsg::RX, item, 0))
                    tag->writeValue(0, 0, false, false);
        // Off line until identified again; the success that ends this command sets
        // ONLINE back to 1 at once, so it is 0 only while the reply is decoded.
        if (Dbase* online = g.online[static_cast<size_t>(request.device)])
            online->writeValue(0, 0, false, false);
    }
    DiagLib::incCount(g.diag, REPLIES_ACCEPTED);
    return result::ok;
}

Transaction doCommand(Glob& g, const Request& request, int retries)
{
    Transaction t;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        t = execute(g, request);
        if (t.outcome == Outcome::NOT_SENT || t.outcome == Outcome::NO_DEVICE)
            break;
        if (t.outcome != Outcome::REPLIED)
            continue;
        const int code = t.responseCode();
        if (code < kBusyCode || code > kLastDelayedCode)
            break;
        // Busy or delayed: no answer yet. Should this be the last attempt, the
        // command has failed.
        t.outcome = Outcome::FAILED;
        TimeLib::sleepMS(kRetryPauseMs);
        if (code == kBusyCode) {
            // The flush goes to device 0 of the loop, not to the device that is busy:
            // the loop's first device stands for the loop here. Its own outcome
            // changes nothing of this command's.
            execute(g, Request{0, kFlushDelayedResponses});
            TimeLib::sleepMS(kRetryPauseMs);
        }
    }
    return endCommand(g, request, t);
}

int getRetryCount(const Glob& g, int device)
{
    if (g.operMode == app::hart::operModeMultiplexer)
        return 2;
    if (!isDevice(g, device))
        return 0;
    // A device off line gets a single attempt, so that a dead device costs one
    // time-out per command and not three.
    Dbase* online = g.online[static_cast<size_t>(device)];
    int value = 0;
    if (online)
        online->readValue(value, 0, true);
    return value != 0 ? 2 : 0;
}

void dumpFrame(const Glob& g, const std::string& prefix, const uint8_t* bytes, int length)
{
    std::string text = prefix;
    char hex[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
        text += hex;
    }
    text += "\r\n";
    g.thread->putString(text);
}

}  // namespace app::hartdrv
