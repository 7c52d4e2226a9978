#include "HartIpLoopWorker.h"

#include <algorithm>
#include <cstring>

#include "ClassSyslog.h"
#include "ClassThread.h"
#include "HartIpLoopShare.h"
#include "HartIpServer.h"
#include "HartLink.h"
#include "ResultCodes.h"

namespace app::hartip {

namespace {

std::atomic<uint32_t> responseWait{responseWaitMs};

// The loop's own time-outs, as the HART master driver's, each with the time on the
// line of the frame it waits for: the data link reports a request sent once its
// last byte has left, and hands a frame over once it is whole, and a long frame
// takes more than 2 s at 1200 baud. The data link takes the request within 2 s and
// its line time, and reports it sent within as much again after taking it (it takes
// a request when the loop is free and puts it on the line then). A frame begins
// within the response wait after the request left and is whole within 2 s and the
// line time of the longest frame after its beginning. The response wait is more
// generous than the driver's 256 ms.
constexpr uint32_t kTransmitTimeoutMs = 2000;
constexpr uint32_t kFrameTimeoutMs = 2000;
// From the delimiter: 5 address bytes, 3 expansion bytes, command, byte count, 255
// data bytes and the check byte.
constexpr int kLongestFrame = 1 + 5 + 3 + 1 + 1 + 255 + 1;
constexpr uint32_t kRequestSent = 16;
constexpr uint32_t kFrameStarted = 4;
constexpr uint8_t kHartCommandFlushDr = 106;
// A byte on the loop at 1200 baud (11 bits).
constexpr int64_t kByteUs = 9167;
// The worker's waits on the loop, and for its turn: a withdrawn request or the
// instance's end is seen within one.
constexpr uint32_t kSliceMs = 10;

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

int64_t frameLimitMs()
{
    return loopLimitMs(kFrameTimeoutMs) + lineMs(kLongestFrame);
}

}  // namespace

// A request's transaction on the loop, the worker's own.
struct LoopWorker::Transaction {
    int slot = -1;
    uint64_t ticket = 0;
    Request request;
    State state = ON_LOOP;
    // Holding htmutex0, since tookAt: what it held is the driver's afterwards.
    bool holding = false;
    SteadyClock::time_point tookAt{};
    // When the request was queued (again when the data link took it: taken), when it
    // left and when a frame began on the loop after it: the loop's own time-outs run
    // from these.
    SteadyClock::time_point queued{};
    bool taken = false;
    SteadyClock::time_point sentAt{};
    SteadyClock::time_point frameAt{};
    bool requested = false;
    bool sent = false;
    bool frameStarted = false;
    // A frame of the addressed device came, whatever its command: it is on line.
    bool answered = false;
    // The device's reply (REPLIED), from its delimiter, without preambles.
    uint8_t reply[bufferSize] = {};
    int replyLength = 0;
    // Why it is DEAD, logged once the loop is given back.
    const char* why = nullptr;

    int64_t transmitLimitMs() const
    {
        return loopLimitMs(kTransmitTimeoutMs) + lineMs(request.msg.getBufLen());
    }
};

LoopWorker::LoopWorker(Glob& g) : g_(g), name_(g.thread->getName()) {}

LoopWorker::~LoopWorker()
{
    stop();
}

void* LoopWorker::threadEntry(void* self)
{
    static_cast<LoopWorker*>(self)->run();
    return nullptr;
}

// Under the lock. The worker runs at its instance's scheduling, on a stack as
// small as an app's.
bool LoopWorker::startThread()
{
    if (started_)
        return true;
    if (stopping_)
        return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    pthread_attr_setstacksize(&attr, Thread::stackSize);
    started_ = pthread_create(&thread_, &attr, threadEntry, this) == 0;
    pthread_attr_destroy(&attr);
    return started_;
}

// Under the lock: the slot's request asks for its turn.
bool LoopWorker::queue(int slot)
{
    if (!startThread())
        return false;
    Slot& s = slots_[static_cast<size_t>(slot)];
    s.state = WAITING;
    s.ticket = loopShare.ask();
    s.replyLength = 0;
    changed_.notify_all();
    return true;
}

bool LoopWorker::post(int slot, const Request& request)
{
    std::lock_guard lock(mutex_);
    slots_[static_cast<size_t>(slot)].request = request;
    return queue(slot);
}

bool LoopWorker::postAgain(int slot)
{
    std::lock_guard lock(mutex_);
    return queue(slot);
}

LoopWorker::State LoopWorker::state(int slot, SteadyClock::time_point* keptAt)
{
    std::lock_guard lock(mutex_);
    const Slot& s = slots_[static_cast<size_t>(slot)];
    if (keptAt)
        *keptAt = s.keptAt;
    return s.state;
}

LoopWorker::State LoopWorker::outcome(int slot, uint8_t (&reply)[bufferSize], int& replyLength)
{
    std::lock_guard lock(mutex_);
    const Slot& s = slots_[static_cast<size_t>(slot)];
    replyLength = s.state == REPLIED ? s.replyLength : 0;
    std::memcpy(reply, s.reply, static_cast<size_t>(replyLength));
    return s.state;
}

void LoopWorker::withdraw(int slot)
{
    std::lock_guard lock(mutex_);
    Slot& s = slots_[static_cast<size_t>(slot)];
    if (s.state == WAITING)
        loopShare.leave(s.ticket, {}, SteadyClock::now());
    // One on the loop sees that it is no longer wanted.
    s.state = FREE;
    changed_.notify_all();
}

void LoopWorker::stop()
{
    bool join = false;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        join = started_;
        started_ = false;
        changed_.notify_all();
    }
    if (join)
        pthread_join(thread_, nullptr);
    std::lock_guard lock(mutex_);
    for (Slot& s : slots_) {
        if (s.state == WAITING)
            loopShare.leave(s.ticket, {}, SteadyClock::now());
        s.state = FREE;
    }
}

void LoopWorker::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const int slot = nextWaiting();
        if (slot < 0) {
            changed_.wait(lock);
            continue;
        }
        Slot& s = slots_[static_cast<size_t>(slot)];
        if (!loopShare.due(s.ticket, SteadyClock::now())) {
            changed_.wait_for(lock, std::chrono::milliseconds(kSliceMs));
            continue;
        }
        Transaction t;
        t.slot = slot;
        t.ticket = s.ticket;
        t.request = s.request;
        s.state = ON_LOOP;
        lock.unlock();
        transact(t);
        lock.lock();
        // The outcome is there for the client before the loop is the driver's again.
        if (s.state == ON_LOOP && s.ticket == t.ticket && t.state != ON_LOOP) {
            s.state = t.state;
            std::memcpy(s.reply, t.reply, static_cast<size_t>(t.replyLength));
            s.replyLength = t.replyLength;
            s.keptAt = SteadyClock::now();
        }
        lock.unlock();
        releaseLoop(t);
        if (t.state == DEAD)
            tdebug(5, "%s: Command 77 dead: %s", name_.c_str(), t.why);
        lock.lock();
    }
}

// Under the lock: the waiting slot that asked first, -1 when none waits.
int LoopWorker::nextWaiting() const
{
    int next = -1;
    for (int i = 0; i < slots; ++i) {
        const Slot& s = slots_[static_cast<size_t>(i)];
        if (s.state == WAITING && (next < 0 || s.ticket < slots_[static_cast<size_t>(next)].ticket))
            next = i;
    }
    return next;
}

// Whether the transaction's client still waits for it.
bool LoopWorker::wanted(const Transaction& t)
{
    std::lock_guard lock(mutex_);
    const Slot& s = slots_[static_cast<size_t>(t.slot)];
    return !stopping_ && s.state == ON_LOOP && s.ticket == t.ticket;
}

// The request's transaction: the loop taken, the request sent and the reply taken
// within the loop's time-outs, or until the client no longer waits for it. The loop
// is left held, to be given back at once (releaseLoop).
void LoopWorker::transact(Transaction& t)
{
    if (g_.mutex->get() != result::ok) {
        dead(t, "the loop could not be taken");
        loopShare.leave(t.ticket, {}, SteadyClock::now());
        return;
    }
    t.holding = true;
    t.tookAt = SteadyClock::now();
    if (wanted(t)) {
        hartTx(t);
        while (t.state == ON_LOOP && wanted(t))
            step(t);
    }
}

// Queues the request, nothing of an earlier transaction left in the loop objects.
void LoopWorker::hartTx(Transaction& t)
{
    clearLoop();
    t.requested = true;
    t.queued = SteadyClock::now();
    g_.txQueue->tx(&t.request.msg);
}

// One of the worker's waits on the loop: for the request to leave, then for the
// reply; the transaction ends once the reply is there or a time-out has run out.
void LoopWorker::step(Transaction& t)
{
    uint32_t actual = 0;
    if (!t.taken) {
        // The loop's sent report is this request's only once the data link has taken
        // it out of the queue (it clears the report as it takes a request): until
        // then a report is another request's, one its master gave up after the take.
        if (!g_.txQueue->waitEmpty(kSliceMs)) {
            if (msSince(t.queued) >= t.transmitLimitMs())
                dead(t, "the request was not taken");
            return;
        }
        t.taken = true;
        t.queued = SteadyClock::now();
    }
    if (!t.sent) {
        g_.events->get(kRequestSent, EventFlags::GET_ALL_CLEAR, &actual, kSliceMs);
        if (!(actual & kRequestSent)) {
            if (msSince(t.queued) >= t.transmitLimitMs())
                dead(t, "the request did not leave");
            return;
        }
        requestSent(t);
    }
    Msg frame;
    uint32_t ms = kSliceMs;
    while (g_.rxQueue->rx(&frame, ms) == result::ok) {
        if (takeReply(t, frame))
            return;
        ms = 0;
    }
    if (!t.frameStarted) {
        actual = 0;
        g_.events->get(kFrameStarted, EventFlags::GET_ALL_CLEAR, &actual, 0);
        if (actual & kFrameStarted) {
            t.frameStarted = true;
            t.frameAt = SteadyClock::now();
        }
    }
    const bool over = t.frameStarted ? msSince(t.frameAt) >= frameLimitMs()
                                     : msSince(t.sentAt) >= static_cast<int64_t>(responseWait.load());
    if (over)
        dead(t, !t.frameStarted ? "no reply from the device"
                : t.answered    ? "the device answered another command"
                                : "no whole reply from the device");
}

// The request has left the port. The data link emptied the receive queue as it took
// the request: whatever is there began after that, and may be the device's reply
// itself, there before this worker looked (a worker held back on a busy machine).
// The reply is told by its address and command.
void LoopWorker::requestSent(Transaction& t)
{
    t.sent = true;
    t.sentAt = SteadyClock::now();
}

namespace {

// Whether a frame of n bytes is a whole reply of the device at address.
bool isFromTheDevice(const uint8_t (&address)[5], const uint8_t* f, int n)
{
    if (n < 1 || (f[0] & hartlink::typeMask) != hartlink::SLAVE_REPLY || !(f[0] & hartlink::longAddress))
        return false;
    const int countAt = hartlink::byteCountIndex(f[0]);
    if (n < countAt + 4 || f[countAt] < 2 || n != countAt + 2 + f[countAt])
        return false;  // no room for the status bytes, or a length that does not add up
    return (f[1] & 0x3F) == (address[0] & 0x3F) && std::memcmp(f + 2, address + 1, 4) == 0;
}

}  // namespace

// A frame the data link delivered: true when it is the reply, kept.
bool LoopWorker::takeReply(Transaction& t, const Msg& m)
{
    if (m.getType() != Msg::MSG_BUFFER)
        return false;
    const unsigned char* bytes = m.getBufPtr();
    int n = static_cast<int>(m.getBufLen());
    while (n > 0 && *bytes == 0xFF) {
        ++bytes;
        --n;
    }
    if (n <= 0 || n > bufferSize || !isFromTheDevice(t.request.address, bytes, n))
        return false;
    t.answered = true;
    const uint8_t command = bytes[hartlink::byteCountIndex(bytes[0]) - 1];
    if (command != t.request.command || command == kHartCommandFlushDr)
        return false;
    uint32_t actual = 0;
    g_.events->get(kFrameStarted, EventFlags::GET_ALL_CLEAR, &actual, 0);
    std::memcpy(t.reply, bytes, static_cast<size_t>(n));
    t.replyLength = n;
    t.state = REPLIED;
    return true;
}

// The loop's time-outs have run out without the reply: the pass-through is dead. A
// device that was asked and said nothing at all is off line; one that answered
// something stays as the driver has it.
void LoopWorker::dead(Transaction& t, const char* why)
{
    if (t.sent && !t.answered && t.request.device >= 0)
        g_.devices[static_cast<size_t>(t.request.device)][ONLINE]->writeValue(0, 0, false, false);
    t.state = DEAD;
    t.why = why;
}

// The loop is the driver's again, nothing of the pass-through left in it, and the
// time it had is owed to the driver: from its taking to now, and what it leaves on
// the line, the rest of a request still on its way and the device's answer to a
// request nobody waits for any more.
void LoopWorker::releaseLoop(Transaction& t)
{
    if (!t.holding)
        return;
    clearLoop();
    g_.mutex->put();
    t.holding = false;
    const SteadyClock::time_point now = SteadyClock::now();
    SteadyClock::duration line = now - t.tookAt;
    if (t.requested && !t.sent)
        line += std::chrono::microseconds(kByteUs * t.request.msg.getBufLen());
    if (t.requested && (!t.sent || t.state == ON_LOOP))
        line += std::chrono::milliseconds(responseWaitMs);
    loopShare.leave(t.ticket, line, now);
}

// Drops what an earlier transaction left in the loop objects: its request not yet
// taken, its events and its reply.
void LoopWorker::clearLoop()
{
    Msg leftover;
    while (g_.txQueue->rx(&leftover, 0) == result::ok) {
    }
    g_.events->set(~(kRequestSent | kFrameStarted), EventFlags::SET_AND);
    while (g_.rxQueue->rx(&leftover, 0) == result::ok) {
    }
}

}  // namespace app::hartip

void hartipSetResponseWait(uint32_t ms)
{
    app::hartip::responseWait = ms;
}
