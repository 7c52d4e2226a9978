#include "ClassSyslog.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

namespace {

constexpr const char* kDebugIdent = "KV3+";
constexpr int kDebugOption = LOG_PID | LOG_CONS;
// Lines waiting for the logging thread; beyond them a line is dropped and counted.
constexpr size_t kQueueLines = 1000;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kLoggerStack = 4096 * 1024;
#else
constexpr size_t kLoggerStack = 256 * 1024;
#endif

struct Line {
    const char* ident;
    int option;
    int facility;
    int priority;
    std::string text;
};

// Every thread puts its lines here and goes on; one logging thread per process
// hands them to the sink or the system log, whose reader may be slow or stalled.
// The locks and conditions are made anew in the child of a fork, where the logging
// thread does not run: one that held them at the fork would keep them held.
struct LogQueue {
    std::mutex* mutex = new std::mutex;
    std::condition_variable* ready = new std::condition_variable;
    std::condition_variable* drained = new std::condition_variable;
    std::deque<Line> lines;
    uint64_t queued = 0;     // lines taken into the queue
    uint64_t delivered = 0;  // of those, the ones the logging thread has handed on
    uint64_t dropped = 0;    // lines not taken since the last report of them
    bool loggerRunning = false;
    bool threaded = true;   // lines go through the logging thread
    bool stopping = false;  // the logging thread ends once the queue is empty
    pthread_t logger{};
    void* loggerStack = nullptr;

    // The sink, and the lock a delivery holds: a new sink takes over only between
    // deliveries.
    std::mutex* sinkMutex = new std::mutex;
    LogLib::Sink sink;
    bool hasSink = false;  // under mutex
};

LogQueue& logQueue()
{
    static LogQueue* q = new LogQueue;  // lives on for threads still logging at exit
    return *q;
}

void forkPrepare()
{
    logQueue().mutex->lock();
}

void forkParent()
{
    logQueue().mutex->unlock();
}

void forkChild()
{
    LogQueue& q = logQueue();
    q.mutex = new std::mutex;
    q.ready = new std::condition_variable;
    q.drained = new std::condition_variable;
    q.sinkMutex = new std::mutex;
    q.lines.clear();
    q.queued = q.delivered = q.dropped = 0;
    q.loggerRunning = false;
    q.stopping = false;
}

// openlog is process-wide: only the logging thread calls it. The connection to the
// log daemon stays open between messages (openlog only sets the ident of a connected
// log). The idents are string constants, which outlive the connection.
void systemLog(const char* ident, int option, int facility, int priority, const std::string& text)
{
    openlog(ident, option, facility);
    syslog(priority, "%s", text.c_str());
}

void deliver(LogQueue& q, const Line& line)
{
    std::lock_guard lock(*q.sinkMutex);
    if (q.sink)
        q.sink(line.ident, line.option, line.facility, line.priority, line.text);
    else
        systemLog(line.ident, line.option, line.facility, line.priority, line.text);
}

void* logger(void*)
{
    LogQueue& q = logQueue();
    std::unique_lock lock(*q.mutex);
    for (;;) {
        q.ready->wait(lock, [&q] { return !q.lines.empty() || q.dropped > 0 || q.stopping; });
        if (q.lines.empty() && q.dropped == 0)
            return nullptr;  // stopping, with nothing left to hand on
        std::deque<Line> batch;
        batch.swap(q.lines);
        const uint64_t dropped = q.dropped;
        q.dropped = 0;
        lock.unlock();
        for (const Line& line : batch)
            deliver(q, line);
        // Dropped lines came after the ones the queue held.
        if (dropped > 0)
            deliver(q, {kDebugIdent, kDebugOption, LOG_USER, LOG_WARNING,
                        std::to_string(dropped) + " log lines dropped"});
        lock.lock();
        q.delivered += batch.size();
        q.drained->notify_all();
    }
    return nullptr;
}

// Under the queue's lock. The logging thread takes no signal meant for the apps and
// no real-time priority: it never keeps the HART loop from a CPU. Its stack is its
// own, never one the thread library keeps for reuse: in the child of a fork the
// first new thread would take over the stack, and with it the id, of the logging
// thread that ran in the parent.
bool startLogger(LogQueue& q)
{
    void* stack = mmap(nullptr, kLoggerStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    sched_param normal{};
    pthread_attr_setschedparam(&attr, &normal);
    pthread_attr_setstack(&attr, stack, kLoggerStack);
    // syslog reads TZ from the environment on its first line. Read here, before the
    // logging thread starts, it is never read there: a getenv beside another
    // thread's setenv can follow a pointer the setenv has freed.
    tzset();
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    q.loggerRunning = pthread_create(&q.logger, &attr, logger, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attr);
    if (q.loggerRunning)
        q.loggerStack = stack;
    else
        munmap(stack, kLoggerStack);
    return q.loggerRunning;
}

void emit(const char* ident, int option, int facility, int priority, const std::string& text)
{
    static const bool registered = pthread_atfork(forkPrepare, forkParent, forkChild) == 0;
    (void)registered;
    LogQueue& q = logQueue();
    std::unique_lock lock(*q.mutex);
    // Debug lines go to a sink (the tests') alone, not to the system log.
    if (priority > LOG_INFO && !q.hasSink)
        return;
    if (!q.threaded || (!q.loggerRunning && !startLogger(q))) {
        // No thread to be had: the line goes now, as the one who logs it waits.
        lock.unlock();
        deliver(q, {ident, option, facility, priority, text});
        return;
    }
    if (q.lines.size() >= kQueueLines) {
        ++q.dropped;
        return;
    }
    q.lines.push_back({ident, option, facility, priority, text});
    ++q.queued;
    q.ready->notify_one();
}

std::string vformat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

std::string vformat(const char* format, va_list args)
{
    char small[256];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace

const char* const Syslog::sIdent = "n/a";
const int Syslog::mOption = LOG_PID | LOG_CONS;
const int Syslog::mFacilty = LOG_USER;

void debug(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    emit(kDebugIdent, kDebugOption, LOG_USER, priority, text);
}

void tdebug(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = "{" + std::to_string(LogLib::threadId()) + "} " + vformat(format, args);
    va_end(args);
    emit(kDebugIdent, kDebugOption, LOG_USER, priority, text);
}

Syslog::Syslog(int priority, const std::string& text, int option, int facility)
{
    emit(sIdent, option, facility, priority, text);
}

Syslog::~Syslog() = default;

namespace LogLib {

Sink setSink(Sink sink)
{
    flush();
    LogQueue& q = logQueue();
    std::lock_guard deliveries(*q.sinkMutex);
    Sink previous = std::move(q.sink);
    q.sink = std::move(sink);
    std::lock_guard lock(*q.mutex);
    q.hasSink = static_cast<bool>(q.sink);
    return previous;
}

void setThreaded(bool threaded)
{
    LogQueue& q = logQueue();
    std::unique_lock lock(*q.mutex);
    q.threaded = threaded;
    if (threaded || !q.loggerRunning)
        return;
    q.stopping = true;
    q.ready->notify_one();
    lock.unlock();
    pthread_join(q.logger, nullptr);
    munmap(q.loggerStack, kLoggerStack);
    lock.lock();
    q.loggerStack = nullptr;
    q.loggerRunning = false;
    q.stopping = false;
}

bool flush(int ms)
{
    LogQueue& q = logQueue();
    std::unique_lock lock(*q.mutex);
    const uint64_t target = q.queued;
    return q.drained->wait_for(lock, std::chrono::milliseconds(ms), [&q, target] { return q.delivered >= target; });
}

namespace {

// A thread's id never changes, and every log line carries it: asked of the kernel
// once per thread. The child of a fork asks again (its one thread has a new id).
thread_local int cachedThreadId = 0;

void forgetThreadId()
{
    cachedThreadId = 0;
}

}  // namespace

int threadId()
{
    if (cachedThreadId == 0) {
        static const bool registered = pthread_atfork(nullptr, nullptr, forgetThreadId) == 0;
        (void)registered;
        cachedThreadId = static_cast<int>(::syscall(SYS_gettid));
    }
    return cachedThreadId;
}

}  // namespace LogLib
