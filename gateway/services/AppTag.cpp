#include "AppTag.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassDbValue.h"
#include "ClassDbase.h"
#include "ClassIntVal.h"
#include "ClassMsg.h"
#include "ClassNumVal.h"
#include "ClassQueue.h"
#include "ClassStrVal.h"
#include "ClassThread.h"
#include "Conversions.h"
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

AppOptionTable optionTable(TagTool& t, int& positional)
{
    auto takePositional = [&t, &positional](const std::string& arg) {
        if (positional == 0)
            t.name = arg;
        else if (positional == 1)
            t.value = arg;
        ++positional;
    };
    return {{{"-a", AppOption::PREFIX, takeFlag(t.add)},
             {"-d=", AppOption::PREFIX, takeText(t.description)},
             {"-d", AppOption::PREFIX, takeFlag(t.del)},
             {"-f=", AppOption::PREFIX, takeInt(t.element)},  // the reference's own element wins
             {"-m", AppOption::PREFIX, takeFlag(t.monitor)},
             {"-p", AppOption::PREFIX, takeFlag(t.print)},
             {"-r", AppOption::PREFIX, takeConstant(t.write, false)},
             {"-t=", AppOption::PREFIX, takeInt(t.type)},
             {"-w", AppOption::PREFIX, takeConstant(t.write, true)}},
            [&t] { return usage(*t.thread); },
            takePositional};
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
    TagTool t{thread};
    int positional = 0;
    const AppOptionTable options = optionTable(t, positional);
    AppCourse course;
    course.options = &options;
    course.run = [&t] { return work(t); };
    return runAppCourse(thread, course);
}
