#include "AppSkeleton.h"

#include <string>

#include "AppOptions.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "ResultCodes.h"

namespace {

int initialise(Thread* thread, const AppCourse& course)
{
    InitLib::lock();
    int result = course.options ? parseAppOptions(*thread, *course.options) : result::ok;
    if (result == result::ok && course.initialise)
        result = course.initialise();
    const bool reported = course.reported ? course.reported(result) : result == result::ok;
    thread->initDone(reported ? result::ok : result, course.initialisedWord);
    return result;
}

}  // namespace

void* runAppCourse(Thread* thread, const AppCourse& course)
{
    if (course.logStarted)
        thread->logStarted();
    int result = result::stopped;
    if (course.admit && !course.admit()) {
        thread->handshake();
    } else {
        result = initialise(thread, course);
        if (result == result::ok && course.run)
            result = course.run();
        if (course.release)
            course.release();
    }
    // A detached thread's record goes at its finish: the name is read before.
    const std::string name = thread->getName();
    const int linePriority = thread->courseLinePriority();
    void* exitValue = thread->finish(course.storesResult ? result : result::ok, false);
    if (course.ended)
        course.ended();
    if (course.logEnd)
        tdebug(linePriority, "%s: Terminated [%d]", name.c_str(), result);
    return exitValue;
}
