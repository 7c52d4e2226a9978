#include "AppSyslogger.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassThread.h"
#include "ResultCodes.h"
#include "WriteAll.h"

namespace {

std::mutex consoleMutex;
std::atomic<int> sktPath{-1};

constexpr char kCtrlC = 0x03;

std::string usageText()
{
    return Thread::usageText(app::syslogger::name, " [<opts>]", app::syslogger::desc, {},
                             {"    -?    Show options"});
}

// Called with the initialisation lock held, so two sysloggers never both claim.
bool claim(int fd)
{
    std::lock_guard lock(consoleMutex);
    if (sktPath.load() >= 0)
        return false;
    sktPath.store(fd);
    return true;
}

void release()
{
    std::lock_guard lock(consoleMutex);
    sktPath.store(-1);
}

bool isEndKey(char c)
{
    return c == kCtrlC || c == 'q' || c == 'Q';
}

void serve(int fd)
{
    for (;;) {
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1 || isEndKey(c))
            return;
    }
}

}  // namespace

int sysloggerGetPath()
{
    return sktPath.load();
}

void sysloggerTrace(std::string_view line)
{
    std::lock_guard lock(consoleMutex);
    const int fd = sktPath.load();
    if (fd >= 0)
        writeAll(fd, line.data(), line.size());
}

void* sysloggerApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    const AppOptionTable options{{}, usageText};
    bool claimed = false;
    AppCourse course;
    course.options = &options;
    course.initialise = [&] {
        claimed = claim(thread->getStdIo());
        return claimed ? result::ok : result::consoleTaken;
    };
    course.run = [&] {
        serve(thread->getStdIo());
        return result::ok;
    };
    course.release = [&] {
        if (claimed)
            release();
    };
    return runAppCourse(thread, course);
}
