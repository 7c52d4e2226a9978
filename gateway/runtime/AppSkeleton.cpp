#include "AppSkeleton.h"

#include <string>

#include "AppOptions.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "ResultCodes.h"

void* runAppCourse(Thread* thread, const AppCourse& course)
{
    thread->logStarted();
    InitLib::lock();
    int result = course.options ? parseAppOptions(*thread, *course.options) : result::ok;
    if (result == result::ok && course.initialise)
        result = course.initialise();
    const bool reported = course.reported ? course.reported(result) : result == result::ok;
    thread->initDone(reported ? result::ok : result, course.initialisedWord);
    if (result == result::ok && course.run)
        result = course.run();
    if (course.release)
        course.release();
    if (course.storesResult)
        return thread->finish(result);
    // A detached thread's record goes at its finish: the name is read before.
    const std::string name = thread->getName();
    void* exitValue = thread->finish(result::ok, false);
    tdebug(6, "%s: Terminated [%d]", name.c_str(), result);
    return exitValue;
}
