#include "AppTag.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "ClassDbValue.h"
#include "ClassDbase.h"
#include "ClassIntVal.h"
#include "ClassMsg.h"
#include "ClassNumVal.h"
#include "ClassQueue.h"
#include "ClassStrVal.h"
#include "ClassThread.h"
#include "Conversions.h"
#include "InitLib.h"
#include "ResultCodes.h"

namespace {

enum TagType { TYPE_INT = 0, TYPE_NUM = 1, TYPE_STR = 2 };

struct TagTool {
    Thread* thread;
    std::string name{};
    std::string description{};
    bool add = false;
    bool del = false;
    bool write = false;
    bool print = false;
    bool monitor = false;
    int element = 0;
    int type = TYPE_INT;
    std::string value{};
};

std::string usage(const Thread& thread)
{
    return Thread::usageText(thread.getName(), " [<opts>] <name> [<value>]", thread.getDescription(),
                             {"    name      Tag name", "    value     Value"},
                             {"    -?         Show options", "    -a         Add tag to database",
                              "    -d         Delete tag from database", "    -d=<desc>  Tag description",
                              "    -m         Monitor tag using database watch", "    -p         Print tag",
                              "    -r         Read tag [Default]",
                              "    -t=<type>  Database type [0=INT,1=NUM,2=STR]", "    -v         Verbose",
                              "    -w         Write tag"});
}


int parseArgs(TagTool& t)
{
    const Args& args = t.thread->args;
    int positional = 0;
    for (int i = 1; i < args.argc; ++i) {
        const std::string arg = args.getArgv(i);
        if (arg.empty())
            continue;  // two blanks in a row are no argument
        if (arg[0] != '-') {
            if (positional == 0)
                t.name = arg;
            else if (positional == 1)
                t.value = arg;
            ++positional;
        } else if (arg == "-?") {
            t.thread->putString(usage(*t.thread));
            return result::stopped;
        } else if (arg.starts_with("-a")) {
            t.add = true;
        } else if (arg.starts_with("-d=")) {
            t.description = arg.substr(3);
        } else if (arg.starts_with("-d")) {
            t.del = true;
        } else if (arg.starts_with("-f=")) {
            t.element = fromString(arg.substr(3));  // the reference's own element wins
        } else if (arg.starts_with("-m")) {
            t.monitor = true;
        } else if (arg.starts_with("-p")) {
            t.print = true;
        } else if (arg.starts_with("-r")) {
            t.write = false;
        } else if (arg.starts_with("-t=")) {
            t.type = fromString(arg.substr(3));
        } else if (arg.starts_with("-w")) {
            t.write = true;
        } else {
            return result::badOption;
        }
    }
    return result::ok;
}

void addTag(TagTool& t)
{
    // Tags live for the rest of the program: construction lists them.
    switch (t.type) {
    case TYPE_INT: new IntVal(t.name, t.description, dbconv::toInt(t.value)); break;
    case TYPE_NUM: new NumVal(t.name, t.description, dbconv::toDouble(t.value)); break;
    case TYPE_STR: new StrVal(t.name, t.description, t.value); break;
    default: return;
    }
    t.thread->putString("Added " + t.name + "\r\n");
}

std::string addressText(const Dbase* tag)
{
    char text[2 + 16 + 1];
    std::snprintf(text, sizeof text, "0x%08" PRIxPTR, reinterpret_cast<uintptr_t>(tag));
    return text;
}

// A one-shot watch on reads of element 0, in the form of the tag's own type (the
// other forms would place nothing).
void watchReads(Dbase* tag, Thread* thread)
{
    switch (tag->getType()) {
    case Dbase::INT: tag->watch(thread, 0, Dbase::WATCH_READ, 0, 0, 0); break;
    case Dbase::NUM: tag->watch(thread, 0, Dbase::WATCH_READ, 0, 0.0, 0.0); break;
    case Dbase::STR: tag->watch(thread, 0, Dbase::WATCH_READ, 0, std::string(), std::string()); break;
    }
}

int work(TagTool& t)
{
    if (t.name.empty() || (t.write && t.value.empty()))
        return result::badOption;

    if (t.add)
        addTag(t);

    Dbase* tag = Dbase::findObject(t.name, t.element);
    if (tag == nullptr) {
        t.thread->putString("Cannot find tag " + t.name + "\r\n");
        return result::tagNotFound;
    }

    if (t.print)
        t.thread->putString("Tag Address.........: " + addressText(tag) + "\r\n");

    if (t.del) {
        Dbase::deleteObject(t.name);
        return result::ok;
    }

    if (t.print) {
        std::ostringstream listing;
        tag->print(listing);
        t.thread->putString(listing.str() + "\r\n");
        return result::ok;
    }

    if (t.monitor) {
        watchReads(tag, t.thread);
        Msg msg;
        int received = t.thread->getQueue()->rx(&msg, Queue::waitForever);
        if (received != result::ok)
            return received;
        t.thread->putString("Received message!\r\n");
        return result::ok;
    }

    if (t.write) {
        tag->writeValue(t.value, t.element, false, false);
        return result::ok;
    }

    std::string text;
    tag->readValue(text, t.element, true);
    t.thread->putString(text + "\r\n");
    return result::ok;
}

}  // namespace

void* tagApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    TagTool t{thread};
    InitLib::lock();
    int result = parseArgs(t);
    thread->initDone(result);
    if (result == result::ok)
        result = work(t);
    return thread->finish(result);
}
