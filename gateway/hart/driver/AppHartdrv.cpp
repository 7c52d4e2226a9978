#include "AppHartdrv.h"

#include <algorithm>

#include "AppSkeleton.h"
#include "ClassDbase.h"
#include "ClassMsg.h"
#include "ClassQueue.h"
#include "ClassThread.h"
#include "DiagLib.h"
#include "HartDriver.h"
#include "HartNames.h"
#include "ResultCodes.h"

namespace app::hartdrv {

namespace {

int readInt(Dbase* tag)
{
    int value = 0;
    tag->readValue(value, 0, false);
    return value;
}

/// The device an index addresses: the index itself, or -1 for one outside the table.
int selectDevice(const Glob& g, int index)
{
    return isDevice(g, index) ? index : -1;
}

/// One upload step for a configured device: the step's result (0, -1, or -2 when
/// the upload is over).
int uploadMessage(Glob& g, int device, bool positionOnly)
{
    HartDevice& d = g.devices[static_cast<size_t>(device)];
    if (d.uploadCursor >= uploadEnd)
        return uploadOver;
    while (d.uploadCursor < uploadEnd) {
        const HartMsg* msg = d.messages[static_cast<size_t>(d.uploadCursor)].get();
        if (msg && (msg->option & HartMsg::CFGUP))
            break;
        ++d.uploadCursor;
    }
    if (d.uploadCursor >= uploadEnd || positionOnly)
        return 0;
    trace(g, "Device " + std::to_string(device) + " Message " + std::to_string(d.uploadCursor) + " Upload\r\n");
    g.lastUploadMessage = d.uploadCursor;
    const Transaction t = doCommand(g, Request{device, d.uploadCursor}, getRetryCount(g, device));
    trace(g, "doCommand returned : " + std::to_string(t.queueResult) + "\r\n");
    // A message that sends nothing (the request cannot be built or addressed) ends
    // with 0 as well: the upload moves on past it instead of stalling on it.
    if (t.result() == 0) {
        ++d.uploadCursor;
        DiagLib::incCount(g.diag, UPLOADS_DONE);
    }
    return t.result();
}

void commandTrigger(Glob& g)
{
    const int devno = readInt(g.devNo);
    const int device = selectDevice(g, devno);
    const int command = readInt(g.cmdNo);
    trace(g, "Device number " + std::to_string(devno) + " Command number " + std::to_string(command) + "\r\n");

    int result = g.triggerResult;
    if (command <= 255) {
        // A negative CMDNO counts here too: its low byte is the command sent. execute
        // refuses a missing device itself.
        DiagLib::incCount(g.diag, TRIGGERS);
        result = doCommand(g, Request{device, command}, getRetryCount(g, device)).result();
    } else if (device < 0) {
        result = triggerFailed;
    } else {
        HartDevice& d = g.devices[static_cast<size_t>(device)];
        switch (command) {
        case UPLOAD_RESET:
            DiagLib::incCount(g.diag, UPLOAD_RESETS);
            d.uploadCursor = 0;
            // "rest" for "reset": the trace reads as it always has.
            trace(g, "Device: " + std::to_string(device) + " Upload command rest to: 0\r\n");
            result = 0;
            break;
        case UPLOAD_NEXT:
            DiagLib::incCount(g.diag, UPLOAD_NEXTS);
            result = uploadMessage(g, device, false);
            break;
        case UPLOAD_AGAIN:
            DiagLib::incCount(g.diag, UPLOAD_REPEATS);
            result = uploadMessage(g, device, false);
            // Back onto the message last run, also when this step found the upload
            // over: the next 257 or 258 repeats it.
            d.uploadCursor = g.lastUploadMessage;
            break;
        case UPLOAD_SKIP:
            // A skip counts with the repeats: the two share one counter.
            DiagLib::incCount(g.diag, UPLOAD_REPEATS);
            d.uploadCursor = std::min(d.uploadCursor + 1, uploadEnd);
            result = uploadMessage(g, device, true);
            break;
        default:
            // Above the upload steps nothing runs, and CMDEXE shows the last result again.
            DiagLib::incCount(g.diag, TRIGGERS_IGNORED);
            break;
        }
    }
    g.triggerResult = result;
    addCommandWatch(g, result);
}

/// Runs a write command after its pre-command; whether it is settled: the device
/// answered it, or refused its pre-command.
bool runWrite(Glob& g, const PendingWrite& w)
{
    if (w.preCommand != 0) {
        DiagLib::incCount(g.diag, PRE_COMMANDS);
        const Transaction pre = doCommand(g, Request{w.device, w.preCommand}, getRetryCount(g, w.device));
        // Only a queue error or a response code stops the write: a pre-command that
        // went unanswered (queue result 0, status 0) still lets the write command go,
        // which then meets the same silence and counts its own failure.
        if ((pre.status & 0xFF00) != 0)
            return true;
        if (pre.queueResult != result::ok && pre.queueResult != result::queueEmpty)
            return false;
    }
    DiagLib::incCount(g.diag, WRITE_COMMANDS);
    if (const HartMsg* msg = g.devices[static_cast<size_t>(w.device)].messages[static_cast<size_t>(w.command)].get())
        msg->prepareTxList(w.written, 0);
    // A write that never reached the device, or whose answer was lost, would leave
    // the tag and the device disagreeing for good: it waits to be sent again.
    const Transaction t = doCommand(g, Request{w.device, w.command}, getRetryCount(g, w.device));
    return t.outcome == Outcome::REPLIED || (t.outcome == Outcome::NOT_SENT && !t.unaddressed);
}

void writeCommand(Glob& g, uint32_t cookie, Dbase* written)
{
    DiagLib::incCount(g.diag, WRITE_EVENTS);
    const WriteCookie c = WriteCookie::decode(cookie);
    const int device = selectDevice(g, c.device);
    if (device < 0)
        return;
    const PendingWrite w{device, c.command, c.preCommand, written};
    // The tag written anew: its command goes now, with what the tag holds now.
    std::erase_if(g.pendingWrites,
                  [&](const PendingWrite& p) { return p.device == w.device && p.command == w.command; });
    if (!runWrite(g, w))
        g.pendingWrites.push_back(w);
}

/// The pending write commands of device (-1: of every device), each tried once more.
void resendWrites(Glob& g, int device)
{
    std::vector<PendingWrite> due;
    std::erase_if(g.pendingWrites, [&](const PendingWrite& p) {
        if (device >= 0 && p.device != device)
            return false;
        due.push_back(p);
        return true;
    });
    for (const PendingWrite& w : due)
        if (!runWrite(g, w))
            g.pendingWrites.push_back(w);
}

void databaseEvent(Glob& g, const Msg& msg)
{
    DiagLib::incCount(g.diag, DB_EVENTS);
    const uint32_t cookie = msg.getDbData();
    trace(g, "Database message data " + std::to_string(cookie) + "\r\n");
    if (WriteCookie::isWrite(cookie))
        writeCommand(g, cookie, msg.getDbObject());
    else
        commandTrigger(g);
}

/// The trigger's one-shot watch goes with the event it sends, also when the event
/// finds the driver's queue full and is dropped: the client's 1 would then never be
/// answered and the trigger stay dead. When the driver is idle and the watch is
/// gone without an event in the queue, the lost trigger is served now.
void recoverTrigger(Glob& g)
{
    bool lost = false;
    {
        DbaseLock lock;
        const auto writes = std::count_if(g.writeWatches.begin(), g.writeWatches.end(),
                                          [&](const WriteWatch& w) { return w.tag == g.cmdExe; });
        // Deliveries take the database lock: none can slip in while it is held.
        if (!rewatch(g, g.cmdExe, static_cast<int>(writes)))
            lost = g.thread->getQueue()->count() == 0;
    }
    if (!lost)
        return;
    int value = 0;
    g.cmdExe->readValue(value, 0, true);
    if (value == 1) {
        commandTrigger(g);
    } else {
        DbaseLock lock;
        placeTriggerWatch(g);
    }
}

int messageLoop(Glob& g)
{
    for (;;) {
        Msg msg;
        const int rc = g.thread->getQueue()->rx(&msg, g.queueTimeout);
        if (rc == result::queueEmpty) {
            if (g.deviceCount > 0)
                recoverTrigger(g);
            resendWrites(g, -1);
            continue;
        }
        if (rc != result::ok)
            return result::ok;
        trace(g, "Received message of type " + std::to_string(msg.getType()) + "\r\n");
        if (msg.getType() == Msg::MSG_NONE)
            return result::ok;
        if (msg.getType() != Msg::MSG_DBASE)
            continue;
        g.lastReplied = -1;
        databaseEvent(g, msg);
        // The device answers again: what it missed goes now.
        if (g.lastReplied >= 0)
            resendWrites(g, g.lastReplied);
    }
}

}  // namespace

void addCommandWatch(Glob& g, int result)
{
    trace(g, "Set command exe to " + std::to_string(result) + "\r\n");
    placeTriggerWatch(g);
    g.cmdExe->writeValue(result, 0, false, false);
}

}  // namespace app::hartdrv

void* hartdrvApp(void* arg)
{
    using namespace app::hartdrv;
    Glob g;
    g.thread = static_cast<Thread*>(arg);
    bool loopFound = false;
    AppCourse course;
    course.initialise = [&] { return init(g, loopFound); };
    course.reported = [&loopFound](int result) { return loopFound || result == result::ok; };
    course.run = [&g] { return messageLoop(g); };
    course.release = [&g] {
        Dbase::removeWatches(g.thread);
        g.devices.clear();
    };
    return runAppCourse(g.thread, course);
}
