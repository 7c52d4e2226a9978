// Named mutexes and named queues shared with the other apps.

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "AppKesl.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "ClassQueue.h"
#include "KeslBuiltins.h"
#include "KeslInterpreter.h"
#include "KeslOperators.h"
#include "ResultCodes.h"

namespace kesl {

namespace {

// ---- mutexes ----

// The row of a mutex handle; null for 0.
MutexRow* mutexRow(Glob& g, int32_t handle)
{
    const uint32_t h = static_cast<uint32_t>(handle);
    if (h == 0)
        return nullptr;
    MutexRow* row = g.res.mutexes.find(h);
    if (!row)
        handleError(g, h);
    return row;
}

void kesl_MUTEX_CREATE(Glob& g)
{
    const uint32_t option = static_cast<uint32_t>(popInt(g));
    const std::string name = refString(g, popInt(g));
    Mutex* mutex = Mutex::findObject(name);
    if (!mutex) {
        // Made once and never deleted: it stays registered for other apps and later
        // runs. When another app registered the name first, that mutex is the one.
        auto* made = new (std::nothrow) Mutex(name, "kesl mutex", option);
        mutex = Mutex::findObject(name);
        if (made && mutex != made)
            delete made;
    }
    pushInteger(g, static_cast<int32_t>(g.res.mutexHandle(mutex)));
}

// A mutex the run already holds is not locked again (that would wait for ever on
// itself): the run counts its gets, and the last matching put unlocks.
void kesl_MUTEX_GET(Glob& g)
{
    const uint32_t ms = timeoutMilliseconds(popValue(g));
    MutexRow* row = mutexRow(g, popInt(g));
    Mutex* mutex = row ? KeslResources::live(*row) : nullptr;
    if (mutex) {
        if (row->held > 0)
            ++row->held;
        else if (mutex->get(ms) == 0)
            row->held = 1;
    }
    pushInteger(g, 0);
}

// Only a mutex this run holds is unlocked: unlocking another thread's lock is not
// the script's to do.
void kesl_MUTEX_PUT(Glob& g)
{
    MutexRow* row = mutexRow(g, popInt(g));
    Mutex* mutex = row ? KeslResources::live(*row) : nullptr;
    if (mutex && row->held > 0 && --row->held == 0)
        mutex->put();
    pushInteger(g, 0);
}

// ---- queues ----

// The queue of a handle; null for 0 and for a queue that is no longer registered.
Queue* queueOf(Glob& g, int32_t handle)
{
    const uint32_t h = static_cast<uint32_t>(handle);
    if (h == 0)
        return nullptr;
    const std::string* name = g.res.queues.find(h);
    if (!name)
        handleError(g, h);
    return Queue::findObject(*name);
}

// The buffer of MSGQ_READ and MSGQ_WRITE: the variable of the reference's upper
// half, at the byte offset of the operand's element field.
RefArea bufferArea(Glob& g, const KESL_EXPOBJ& operand)
{
    KeslValue v;
    GetValue(g, operand, v);
    const uint32_t index = static_cast<uint32_t>(asInt(v)) >> 16;
    const uint32_t offset = operand.w3;
    if (index >= g.script.variableCount || offset >= g.script.variables[index].size) {
        char detail[24];
        std::snprintf(detail, sizeof detail, "%08x", index << 16 | (offset & 0xFFFF));
        keslError(g, errReference, detail);
    }
    KESL_VARIABLE& var = g.script.variables[index];
    return RefArea{var.storage.get() + offset, var.size - offset, &var};
}

// A queue element of the queue's own size holding msg: a queue made for other
// records copies its own size in and out, never past the buffer.
std::vector<unsigned char> element(const Queue& queue)
{
    const size_t size = static_cast<size_t>(queue.getSize());
    return std::vector<unsigned char>(size > sizeof(Msg) ? size : sizeof(Msg));
}

void kesl_MSGQ_READ(Glob& g)
{
    const uint32_t ms = static_cast<uint32_t>(popInt(g));  // -1 waits without limit
    const KESL_EXPOBJ lengthOperand = popObject(g);
    const KESL_EXPOBJ bufferOperand = popObject(g);
    Queue* queue = queueOf(g, popInt(g));
    if (!queue) {
        pushInteger(g, result::noQueue);
        return;
    }
    KeslValue lengthReference;
    GetValue(g, lengthOperand, lengthReference);
    const KESL_EXPOBJ length{OBJ_VARIABLE, static_cast<uint32_t>(asInt(lengthReference)) >> 16, 0, lengthOperand.w3};
    KeslValue count;
    count.letter = 'I';
    PutValue(g, length, count);
    RefArea buffer = bufferArea(g, bufferOperand);

    std::vector<unsigned char> taken = element(*queue);
    const int rc = queue->rx(taken.data(), ms);
    if (rc == 0) {
        Msg msg;
        std::memcpy(&msg, taken.data(), sizeof msg);
        if (msg.getType() == Msg::MSG_BUFFER) {
            const size_t n = msg.getBufLen() < buffer.room ? msg.getBufLen() : buffer.room;
            std::memcpy(buffer.p, msg.getBufPtr(), n);
            count.i = static_cast<int32_t>(n);
            PutValue(g, length, count);
        }
    }
    pushInteger(g, rc);
}

void kesl_MSGQ_WRITE(Glob& g)
{
    popObject(g);  // a fourth operand, not used
    const uint32_t length = static_cast<uint32_t>(popInt(g));
    const KESL_EXPOBJ bufferOperand = popObject(g);
    Queue* queue = queueOf(g, popInt(g));
    if (!queue) {
        pushInteger(g, result::noQueue);
        return;
    }
    RefArea buffer = bufferArea(g, bufferOperand);
    const uint32_t n = length < Msg::bufSize ? length : Msg::bufSize;
    if (n > buffer.room)
        keslError(g, errNoRoom, buffer.var->name);
    Msg msg(Msg::MSG_BUFFER);
    msg.putBuf(buffer.p, n);
    std::vector<unsigned char> sent = element(*queue);
    std::memcpy(sent.data(), &msg, sizeof msg);
    bool queued = false;
    const int rc = queue->tx(sent.data(), queued);
    // A full queue drops the message: the script learns that it was not sent.
    pushInteger(g, rc != 0 ? rc : queued ? 0 : result::queueEmpty);
}

}  // namespace

bool queueBuiltin(Glob& g, uint32_t code)
{
    switch (code) {
    case MUTEX_CREATE:
        kesl_MUTEX_CREATE(g);
        break;
    case MUTEX_GET:
        kesl_MUTEX_GET(g);
        break;
    case MUTEX_PUT:
        kesl_MUTEX_PUT(g);
        break;
    case MSGQ_FIND: {
        const std::string name = refString(g, popInt(g));
        pushInteger(g, Queue::findObject(name) ? static_cast<int32_t>(g.res.queueHandle(name)) : 0);
        break;
    }
    case MSGQ_READ:
        kesl_MSGQ_READ(g);
        break;
    case MSGQ_WRITE:
        kesl_MSGQ_WRITE(g);
        break;
    default:
        return false;
    }
    return true;
}

}  // namespace kesl
