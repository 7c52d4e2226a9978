// Tags and watches, and the app's own message queue where database events arrive.

#include <cstring>
#include <string>

#include "AppKesl.h"
#include "ClassDbase.h"
#include "ClassMsg.h"
#include "ClassQueue.h"
#include "ClassThread.h"
#include "KeslBuiltins.h"
#include "KeslInterpreter.h"
#include "KeslOperators.h"

namespace kesl {

namespace {

// The tag of a handle; null for 0.
Dbase* tagOf(Glob& g, int32_t handle)
{
    const uint32_t h = static_cast<uint32_t>(handle);
    if (h == 0)
        return nullptr;
    Dbase** tag = g.res.tags.find(h);
    if (!tag)
        handleError(g, h);
    return *tag;
}

// Room for a binary value at a reference, checked before the tag is touched.
void needRoom(Glob& g, int32_t reference, size_t n)
{
    RefArea a = refArea(g, reference);
    if (a.room < n)
        keslError(g, errNoRoom, a.var->name);
}

void kesl_DBFIND(Glob& g)
{
    const std::string name = refString(g, popInt(g));
    pushInteger(g, static_cast<int32_t>(g.res.tagHandle(Dbase::findObject(name))));
}

// DBGETVALUE and DBSGETVALUE: both count the read.
void kesl_DBGETVALUE(Glob& g)
{
    const int32_t destination = popInt(g);
    const int element = popInt(g);
    Dbase* tag = tagOf(g, popInt(g));
    if (tag) {
        switch (tag->getType()) {
        case Dbase::INT: {
            needRoom(g, destination, 4);
            int value;
            tag->readValue(value, element, false);
            refWrite(g, destination, &value, 4, false);
            break;
        }
        case Dbase::NUM: {
            needRoom(g, destination, 8);
            double value;
            tag->readValue(value, element, false);
            refWrite(g, destination, &value, 8, false);
            break;
        }
        case Dbase::STR: {
            refArea(g, destination);
            std::string text;
            tag->readValue(text, element, false);
            refWriteText(g, destination, text.c_str(), std::strlen(text.c_str()));  // up to a NUL fill
            break;
        }
        }
    }
    pushInteger(g, 0);
}

// DBPUTVALUE counts the write and wakes the watchers; DBSPUTVALUE is quiet.
void kesl_DBPUTVALUE(Glob& g, bool quiet)
{
    const int32_t source = popInt(g);
    const int element = popInt(g);
    Dbase* tag = tagOf(g, popInt(g));
    if (tag) {
        switch (tag->getType()) {
        case Dbase::INT: {
            needRoom(g, source, 4);
            int value;
            std::memcpy(&value, refArea(g, source).p, 4);
            tag->writeValue(value, element, false, quiet);
            break;
        }
        case Dbase::NUM: {
            needRoom(g, source, 8);
            double value;
            std::memcpy(&value, refArea(g, source).p, 8);
            tag->writeValue(value, element, false, quiet);
            break;
        }
        case Dbase::STR: {
            size_t length;
            const char* text = refString(g, source, &length);
            tag->writeValue(std::string(text, length), element, false, quiet);
            break;
        }
        }
    }
    pushInteger(g, 0);
}

void kesl_DBWATCH(Glob& g)
{
    const uint32_t cookie = static_cast<uint32_t>(popInt(g));
    const KeslValue hi = popValue(g);
    const KeslValue lo = popValue(g);
    const uint32_t mode = static_cast<uint32_t>(popInt(g));
    const int element = popInt(g);
    Dbase* tag = tagOf(g, popInt(g));
    int32_t result = 1;
    if (tag && g.thread) {
        switch (tag->getType()) {
        case Dbase::INT:
            tag->watch(g.thread, element, mode, cookie, asInt(lo), asInt(hi));
            break;
        case Dbase::NUM:
            tag->watch(g.thread, element, mode, cookie, asDouble(lo), asDouble(hi));
            break;
        case Dbase::STR:
            tag->watch(g.thread, element, mode, cookie, std::string(), std::string());
            break;
        default:
            result = 0;
            break;
        }
    }
    pushInteger(g, result);
}

void kesl_MSGREAD(Glob& g)
{
    const uint32_t ms = timeoutMilliseconds(popValue(g));
    Queue* queue = g.thread ? g.thread->getQueue() : nullptr;
    Msg msg;
    // The app's message keeps its contents unless a message was taken.
    if (queue && queue->rx(&msg, ms) == 0) {
        g.msg = msg;
        pushInteger(g, 1);
    } else {
        pushInteger(g, 0);
    }
}

}  // namespace

bool tagBuiltin(Glob& g, uint32_t code)
{
    switch (code) {
    case DBFIND:
        kesl_DBFIND(g);
        break;
    case DBGETTYPE: {
        Dbase* tag = tagOf(g, popInt(g));
        pushInteger(g, tag ? static_cast<int32_t>(tag->getType()) : 0);
        break;
    }
    case DBGETSIZE: {
        Dbase* tag = tagOf(g, popInt(g));
        pushInteger(g, tag ? tag->getSize(0) : 0);
        break;
    }
    case DBGETVALUE:
    case DBSGETVALUE:
        kesl_DBGETVALUE(g);
        break;
    case DBPUTVALUE:
        kesl_DBPUTVALUE(g, false);
        break;
    case DBSPUTVALUE:
        kesl_DBPUTVALUE(g, true);
        break;
    case DBWATCH:
        kesl_DBWATCH(g);
        break;
    case MSGREAD:
        kesl_MSGREAD(g);
        break;
    case MSGTYPE:
        pushInteger(g, static_cast<int32_t>(g.msg.getType()));
        break;
    case MSGDBTYPE:
        pushInteger(g, static_cast<int32_t>(g.msg.getDbType()));
        break;
    case MSGDBDATA:
        pushInteger(g, static_cast<int32_t>(g.msg.getDbData()));
        break;
    case MSGDBOBJECT:
        // Only a database event carries a tag; the bytes of any other message are
        // no pointer.
        pushInteger(g, g.msg.getType() == Msg::MSG_DBASE
                           ? static_cast<int32_t>(g.res.tagHandle(g.msg.getDbObject()))
                           : 0);
        break;
    default:
        return false;
    }
    return true;
}

}  // namespace kesl
