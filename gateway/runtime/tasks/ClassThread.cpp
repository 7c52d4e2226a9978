#include "ClassThread.h"

#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "Conversions.h"
#include "ClassEventFlags.h"
#include "InitLib.h"
#include "ClassMsg.h"
#include "ClassQueue.h"
#include "ClassSyslog.h"
#include "ResultCodes.h"
#include "WriteAll.h"

std::map<std::string, Thread::FunctionTableEntry> Thread::sFunctionTable;

namespace {
constexpr uint32_t kHandshake = 2;
constexpr int kAppQueueDepth = 16;

struct PriorityRange {
    int lowest;
    int highest;
};

// Fixed for the life of the system: asked of the scheduler once, not at every start
// (the inet daemon starts an app for every connection).
PriorityRange priorityRange(int policy)
{
    if (policy == SCHED_RR) {
        static const PriorityRange rr{sched_get_priority_min(SCHED_RR), sched_get_priority_max(SCHED_RR)};
        return rr;
    }
    return {sched_get_priority_min(policy), sched_get_priority_max(policy)};
}

// The lowest real-time priority a start was refused for lack of the right (off the
// device): the right covers the priorities up to a limit, so a start at that
// priority or above goes straight to the inherited scheduling instead of being
// refused again.
std::atomic<int> realtimeRefusedFrom{INT_MAX};

std::atomic<uint64_t> startNumbers{0};
// The start number of the app this thread runs; 0 on a thread that runs no app.
thread_local uint64_t tStartNumber = 0;
}  // namespace

void Thread::addFunctionTableEntry(const std::string& name, EntryFunction function,
                                   const std::string& description, unsigned priority, unsigned policy)
{
    sFunctionTable[name] = FunctionTableEntry{function, description, priority, policy};
}

const Thread::FunctionTableEntry* Thread::findFunctionTableEntry(const std::string& name)
{
    auto it = sFunctionTable.find(name);
    return it == sFunctionTable.end() ? nullptr : &it->second;
}

Thread::Start Thread::start(const std::string& commandLine, bool detached, int stdio, unsigned priority,
                            bool forConnection, std::atomic<int>* live)
{
    auto* thread = new Thread(commandLine, detached, stdio, priority, forConnection, live);
    Start start{thread->created_, thread->detached_, thread->createResult_, nullptr};
    if (!start.created) {
        delete thread;
        return start;
    }
    if (start.detached) {
        thread->releaseToApp();  // from here on the Thread is the app's
        return start;
    }
    thread->releaseToApp();
    start.thread = thread;
    return start;
}

Thread::Thread(const std::string& commandLine, bool detached, int stdio, unsigned priority, bool forConnection,
               std::atomic<int>* live)
    : TxObj("N/A", "N/A"),
      args(commandLine),
      number_(++startNumbers),
      starterNumber_(tStartNumber),
      detached_(detached),
      forConnection_(forConnection),
      stdio_(stdio),
      live_(live)
{
    std::string name = args.getArgv(0);
    setName(name);
    auto it = sFunctionTable.find(name);
    if (it == sFunctionTable.end() || it->second.function == nullptr)
        return;
    entry_ = &it->second;

    const bool priorityGiven = priority != 0;
    if (priority == 0)
        priority = entry_->priority;
    int policy = static_cast<int>(entry_->policy);
    const auto [lowest, highest] = priorityRange(policy);
    if (priority < static_cast<unsigned>(lowest) || priority > static_cast<unsigned>(highest))
        priority = static_cast<unsigned>(lowest + (highest - lowest) / 2);

    setDescription(entry_->description);
    const bool priorityAsked = decodeOptions(priority) || priorityGiven;
    priority_ = static_cast<int>(priority);
    servesNormally_ = forConnection_ && !priorityAsked;

    events_ = new EventFlags(name, "Thread events flag");
    if (!events_->isCreated())
        return;
    queue_ = new Queue(name, "Thread queue", kAppQueueDepth, sizeof(Msg), false);
    if (!queue_->isCreated())
        return;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    sched_param param{};
    param.sched_priority = priority_;
    // A priority outside the policy's range is refused here already. The thread
    // must then not be created: with the priority left unset it would run at its
    // creator's, which for a real-time starter is a valid one.
    int rc = pthread_attr_setschedpolicy(&attr, policy);
    if (rc == 0)
        rc = pthread_attr_setschedparam(&attr, &param);
    if (rc != 0) {
        result_ = rc;
        createResult_ = rc;
        pthread_attr_destroy(&attr);
        return;
    }
    pthread_attr_setdetachstate(&attr, detached_ ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    // The default (8 MB on most systems) would let the threads of a few hundred
    // connections fill a 32-bit address space.
    pthread_attr_setstacksize(&attr, stackSize);
    // From pthread_create on the app may run and store its result: the creation's
    // result goes to a word of its own.
    // Counted before the thread can end, and uncounted by the thread itself.
    if (live_)
        live_->fetch_add(1, std::memory_order_relaxed);
    const bool refused = priority_ >= realtimeRefusedFrom.load(std::memory_order_relaxed);
    rc = refused ? EPERM : pthread_create(&id_, &attr, runApp, this);
    if (rc == EPERM) {
        // Off the device a program without the right to real-time scheduling still
        // runs its apps, at the scheduling it was given.
        int from = realtimeRefusedFrom.load(std::memory_order_relaxed);
        while (priority_ < from && !realtimeRefusedFrom.compare_exchange_weak(from, priority_)) {
        }
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        rc = pthread_create(&id_, &attr, runApp, this);
    }
    pthread_attr_destroy(&attr);
    createResult_ = rc;
    if (rc != 0) {
        result_ = rc;  // no thread runs
        if (live_)
            live_->fetch_sub(1, std::memory_order_release);
        return;
    }

    created_ = true;
    uint32_t actual = 0;
    events_->get(kHandshake, EventFlags::GET_ALL_CLEAR, &actual, EventFlags::waitForever);
    tdebug(courseLinePriority(), "%s: Running with priority %d\n", name.c_str(), priority_);
}

void* Thread::runApp(void* self)
{
    auto* thread = static_cast<Thread*>(self);
    tStartNumber = thread->number_;
    // A detached app deletes its Thread on its way out: what comes after is read
    // before.
    const EntryFunction function = thread->entry_->function;
    std::atomic<int>* live = thread->live_;
    void* exitValue = function(self);
    if (live) {
        live->fetch_sub(1, std::memory_order_release);
        live->notify_all();
    }
    return exitValue;
}

bool Thread::decodeOptions(unsigned& priority)
{
    bool priorityTaken = false;
    int i = 1;
    while (i < args.argc) {
        std::string arg = args.getArgv(i);
        char first = arg.empty() ? '\0' : arg[0];
        if (first == '^') {
            // A "^" without a number gives priority 0, which the scheduler refuses.
            priority = fromStringUnsigned(arg.substr(1));
            priorityTaken = true;
            args.delArgv(i);
        } else if (first == '&') {
            detached_ = true;
            args.delArgv(i);
        } else if (first == '!') {
            args.delArgv(i);
        } else {
            ++i;
        }
    }
    return priorityTaken;
}

void Thread::releaseToApp()
{
    // Notified under the lock: once the app sees the flag the starter touches
    // nothing of this Thread again.
    std::lock_guard lock(gateMutex_);
    released_ = true;
    gate_.notify_all();
}

Thread::~Thread()
{
    delete events_;
    delete queue_;
    if (stdio_ > 0)
        close(stdio_);
    // A connection's app that fails ends its connection, never the gateway: no
    // connection from outside may stop every service.
    const int result = result_;
    if (created_ && detached_ && !forConnection_ && result != 0 && result != result::stopped)
        kill(getpid(), SIGUSR1);
}

int Thread::wait(void** exitValue)
{
    if (detached_)
        return 0;
    void* value = nullptr;
    int rc = pthread_join(id_, &value);
    if (exitValue)
        *exitValue = value;
    return rc;
}

void Thread::putString(std::string_view text)
{
    if (stdio_ >= 0)
        writeAll(stdio_, text.data(), text.size());
}

int Thread::courseLinePriority() const
{
    return forConnection_ ? LOG_DEBUG : LOG_INFO;
}

void Thread::logStarted()
{
    tdebug(courseLinePriority(), "%s: Started", getName().c_str());
}

void Thread::initDone(int result, const char* word)
{
    if (result == 0 && word != nullptr)
        tdebug(courseLinePriority(), "%s: %s", getName().c_str(), word);
    InitLib::unlock();
    handshake();
}

void Thread::handshake()
{
    // A peer that sends without pause keeps its app always ready to run: at a
    // real-time priority the app would share a CPU round-robin with the HART loop's
    // apps, in slices far longer than a HART character, and keep every process of
    // the system from it. Its initialisation, bounded work that the starter waits
    // for (the inet daemon, before it accepts the next connection), stays
    // real-time.
    if (servesNormally_) {
        const sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    }
    events_->set(kHandshake, EventFlags::SET_OR);
}

void* Thread::finish(int result, bool logEnd)
{
    // The starter may still be on its way out of the start (at a lower priority
    // than the app); nothing of this Thread is written before it is gone.
    {
        std::unique_lock lock(gateMutex_);
        gate_.wait(lock, [this] { return released_; });
    }
    std::string name = getName();
    const int linePriority = courseLinePriority();
    result_ = result;
    void* exit = nullptr;
    if (detached_) {
        delete this;
    } else {
        exitValue_ = result == result::stopped ? 0 : result;
        exit = &exitValue_;
    }
    if (logEnd)
        tdebug(linePriority, "%s: Terminated [%d]", name.c_str(), result);
    return exit;
}

std::string Thread::usageText(const std::string& name, std::string_view tail, const std::string& description,
                              const std::vector<std::string>& argumentLines,
                              const std::vector<std::string>& optionLines)
{
    std::string text = "\r\nSyntax:    " + name + std::string(tail) + "\r\n";
    text += "Function:  " + description + "\r\n";
    text += argumentLines.empty() ? "Arguments: None\r\n" : "Arguments: \r\n";
    for (const auto& line : argumentLines)
        text += line + "\r\n";
    text += "Options:\r\n";
    for (const auto& line : optionLines)
        text += line + "\r\n";
    text += "\r\n";
    return text;
}
