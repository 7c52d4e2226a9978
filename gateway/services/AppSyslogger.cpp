#include "AppSyslogger.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "ClassThread.h"
#include "InitLib.h"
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

int parseArguments(Thread* thread)
{
    for (int i = 1; i < thread->args.argc; ++i) {
        const std::string arg = thread->args.getArgv(i);
        if (arg.empty() || arg[0] != '-')
            continue;
        if (arg == "-?") {
            thread->putString(usageText());
            return result::stopped;
        }
        return result::badOption;
    }
    return result::ok;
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
    thread->logStarted();
    InitLib::lock();
    int result = parseArguments(thread);
    if (result == result::ok && !claim(thread->getStdIo()))
        result = result::consoleTaken;
    thread->initDone(result);
    if (result != result::ok)
        return thread->finish(result);

    serve(thread->getStdIo());
    release();
    return thread->finish(result::ok);
}
