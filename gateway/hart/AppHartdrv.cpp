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

constexpr int kPreCommandShift = 16;
constexpr int kCommandShift = 8;

int readInt(Dbase* tag)
{
    int value = 0;
    tag->readValue(value, 0, false);
    return value;
}

/// Points the current transaction at a device (any index: one outside the table
/// leaves no device addressed).
void selectDevice(Glob& g, int index)
{
    g.device = isDevice(g, index) ? index : -1;
    g.pollingAddress = g.device >= 0 ? g.devices[static_cast<size_t>(g.device)].pollingAddress : -1;
}

int uploadMessage(Glob& g, int& result, bool positionOnly)
{
    HartDevice& d = g.devices[static_cast<size_t>(g.device)];
    if (d.uploadCursor >= uploadEnd) {
        result = uploadOver;
        return result::ok;
    }
    result = 0;
    while (d.uploadCursor < uploadEnd) {
        const HartMsg* msg = d.messages[static_cast<size_t>(d.uploadCursor)].get();
        if (msg && (msg->option & HartMsg::CFGUP))
            break;
        ++d.uploadCursor;
    }
    if (d.uploadCursor >= uploadEnd || positionOnly)
        return result::ok;
    trace(g, "Device " + std::to_string(g.device) + " Message " + std::to_string(d.uploadCursor) + " Upload\r\n");
    g.command = d.uploadCursor;
    g.lastUploadMessage = d.uploadCursor;
    int online = 0;
    if (Dbase* tag = g.online[static_cast<size_t>(g.device)])
        tag->readValue(online, 0, true);
    const int retries = g.operMode == app::hart::operModeMultiplexer || online != 0 ? 2 : 0;
    int status = 0;
    const int r = doCommand(g, result, status, retries);
    trace(g, "doCommand returned : " + std::to_string(r) + "\r\n");
    if (result == 0) {
        ++d.uploadCursor;
        DiagLib::incCount(g.diag, UPLOADS_DONE);
    }
    return r;
}

void commandTrigger(Glob& g)
{
    const int devno = readInt(g.devNo);
    selectDevice(g, devno);
    const int command = readInt(g.cmdNo);
    g.command = command;
    trace(g, "Device number " + std::to_string(devno) + " Command number " + std::to_string(command) + "\r\n");

    int result = g.triggerResult;
    if (command <= 255) {
        // execute refuses a missing device itself.
        DiagLib::incCount(g.diag, TRIGGERS);
        int status = 0;
        doCommand(g, result, status, getRetryCount(g));
    } else if (g.device < 0) {
        result = triggerFailed;
    } else {
        HartDevice& d = g.devices[static_cast<size_t>(g.device)];
        switch (command) {
        case UPLOAD_RESET:
            DiagLib::incCount(g.diag, UPLOAD_RESETS);
            d.uploadCursor = 0;
            trace(g, "Device: " + std::to_string(g.device) + " Upload command rest to: 0\r\n");
            result = 0;
            break;
        case UPLOAD_NEXT:
            DiagLib::incCount(g.diag, UPLOAD_NEXTS);
            uploadMessage(g, result, false);
            break;
        case UPLOAD_AGAIN:
            DiagLib::incCount(g.diag, UPLOAD_REPEATS);
            uploadMessage(g, result, false);
            d.uploadCursor = g.lastUploadMessage;
            break;
        case UPLOAD_SKIP:
            DiagLib::incCount(g.diag, UPLOAD_REPEATS);
            d.uploadCursor = std::min(d.uploadCursor + 1, uploadEnd);
            uploadMessage(g, result, true);
            break;
        default:
            DiagLib::incCount(g.diag, TRIGGERS_IGNORED);
            break;
        }
    }
    g.triggerResult = result;
    addCommandWatch(g, result);
}

void writeCommand(Glob& g, uint32_t cookie, Dbase* written)
{
    DiagLib::incCount(g.diag, WRITE_EVENTS);
    selectDevice(g, static_cast<int>(cookie & 0xFF));
    if (g.device < 0)
        return;
    int result = 0;
    int status = 0;
    if (const int pre = static_cast<int>((cookie >> kPreCommandShift) & 0xFF); pre != 0) {
        DiagLib::incCount(g.diag, PRE_COMMANDS);
        g.command = pre;
        const int r = doCommand(g, result, status, getRetryCount(g));
        if ((r != result::ok && r != result::queueEmpty) || (status & 0xFF00) != 0)
            return;
    }
    DiagLib::incCount(g.diag, WRITE_COMMANDS);
    g.command = static_cast<int>((cookie >> kCommandShift) & 0xFF);
    if (const HartMsg* msg = g.devices[static_cast<size_t>(g.device)].messages[static_cast<size_t>(g.command)].get())
        msg->prepareTxList(written, 0);
    doCommand(g, result, status, getRetryCount(g));
}

void databaseEvent(Glob& g, const Msg& msg)
{
    DiagLib::incCount(g.diag, DB_EVENTS);
    const uint32_t cookie = msg.getDbData();
    trace(g, "Database message data " + std::to_string(cookie) + "\r\n");
    if (static_cast<int32_t>(cookie) < 0)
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
            continue;
        }
        if (rc != result::ok)
            return result::ok;
        trace(g, "Received message of type " + std::to_string(msg.getType()) + "\r\n");
        if (msg.getType() == Msg::MSG_NONE)
            return result::ok;
        if (msg.getType() == Msg::MSG_DBASE)
            databaseEvent(g, msg);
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
