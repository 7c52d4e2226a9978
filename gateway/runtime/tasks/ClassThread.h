#pragma once
// App threads: an app is started by name from its command line, runs as a POSIX
// thread under SCHED_RR (an app serving peers from outside under normal
// time-sharing once initialised), and reports the end of its initialisation through
// value 2 on its own event flags (the start handshake).

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ClassArgs.h"
#include "ClassObject.h"

class EventFlags;
class Queue;

class Thread : public TxObj {
public:
    using EntryFunction = void* (*)(void*);

    struct FunctionTableEntry {
        EntryFunction function = nullptr;
        std::string description;
        unsigned priority = 0;
        unsigned policy = SCHED_RR;
    };

    /// App name -> row; filled before any app runs, read without a lock afterwards.
    static std::map<std::string, FunctionTableEntry> sFunctionTable;
    static void addFunctionTableEntry(const std::string& name, EntryFunction function,
                                      const std::string& description, unsigned priority, unsigned policy);
    static const FunctionTableEntry* findFunctionTableEntry(const std::string& name);

    /// What the starter learns of a start. A detached app owns its Thread from the
    /// handshake on, so thread is null for it; otherwise the starter waits for the
    /// thread and deletes it.
    struct Start {
        bool created = false;
        bool detached = false;
        int result = 0;          // thread-creation result
        Thread* thread = nullptr;
    };

    /// Starts the app named by the first word of commandLine (priority 0: the
    /// table's) and returns after its start handshake.
    ///
    /// An app started for peers from outside (forConnection: a connection's app, or
    /// an app serving a datagram port) ends only its own service, whatever its
    /// result: it never raises the process error. Unless a priority is asked for
    /// (given here, or "^" on its command line) it serves its peers under the
    /// system's normal time-sharing from its start handshake on: whatever they
    /// send, it never keeps the real-time apps (the HART loop's) from a CPU, nor the
    /// processes of the system.
    ///
    /// live (optional) counts the app's thread from before its creation until the
    /// thread has returned from the app, whatever became of its record; it is
    /// notified (atomic wait) at every end.
    static Start start(const std::string& commandLine, bool detached = false, int stdio = -1,
                       unsigned priority = 0, bool forConnection = false, std::atomic<int>* live = nullptr);

    /// What every app thread reserves for its stack. The deepest need is a script
    /// that recurses until the interpreter's return stack (512 calls) is full:
    /// about 170 KB at some 320 bytes of frames per call; an ini expression of 255
    /// characters nested in parentheses takes 60 KB, the apps of the test suites
    /// under 30 KB. 512 KB leaves a margin of three and lets thousands of threads
    /// fit a 32-bit address space. The sanitizers' instrumented frames need
    /// several times more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr size_t stackSize = 4096 * 1024;
#else
    static constexpr size_t stackSize = 512 * 1024;
#endif

    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /// Joins a thread that is not detached; *exitValue then points to an int with
    /// the app's result, 32 given as 0. A detached thread gives 0 at once.
    int wait(void** exitValue);
    /// The exit value after wait: the app's result with 32 given as 0.
    int getExitValue() const { return exitValue_; }

    // What the app uses.
    Args args;
    int getStdIo() const { return stdio_; }
    void putString(std::string_view text);
    EventFlags* getEvents() const { return events_; }
    Queue* getQueue() const { return queue_; }
    bool isDetached() const { return detached_; }
    int getResult() const { return result_.load(std::memory_order_relaxed); }
    void setResult(int result) { result_.store(result, std::memory_order_relaxed); }
    int getPriority() const { return priority_; }
    /// Started for peers from outside (see start).
    bool isForConnection() const { return forConnection_; }
    pthread_t getId() const { return id_; }
    /// The thread that started the app; unless the app is detached, it waits for
    /// the app's end.
    pthread_t getStarterId() const { return starterId_; }
    /// Every app start has a number of its own, never given again (a thread id is
    /// reused): the number of the app that started this one, 0 when no app did.
    /// It tells one start of a daemon from its next.
    uint64_t getStarterNumber() const { return starterNumber_; }

    // The app protocol.
    /// The priority of the lines that tell an app's course (started, running,
    /// initialised, terminated): debug for an app started for peers from outside,
    /// which says them for every connection, else info.
    int courseLinePriority() const;
    /// "%s: Started".
    void logStarted();
    /// End of initialisation: logs "%s: <word>" when result is 0 (nothing when word
    /// is null), releases the global initialisation lock and does the handshake.
    void initDone(int result, const char* word = "Initialised");
    /// The start handshake alone: value 2 on the app's own event flags. For an app
    /// that ends before it takes the initialisation lock. An app that serves peers
    /// from outside leaves its real-time priority here (see start).
    void handshake();
    /// End of the app: stores the result (a detached app deletes its Thread), logs
    /// "%s: Terminated [%d]" unless logEnd is false, and gives the thread's exit
    /// value to return.
    void* finish(int result, bool logEnd = true);

    /// The usage text of "-?": empty line, "Syntax:    " name tail, "Function:  "
    /// description, "Arguments: " ("None" when there are no argument lines),
    /// "Options:", the option lines, empty line; every line ends with CR LF.
    static std::string usageText(const std::string& name, std::string_view tail,
                                 const std::string& description,
                                 const std::vector<std::string>& argumentLines,
                                 const std::vector<std::string>& optionLines);

private:
    Thread(const std::string& commandLine, bool detached, int stdio, unsigned priority, bool forConnection,
           std::atomic<int>* live);
    /// Takes the thread options out of args; true when one of them is a priority.
    bool decodeOptions(unsigned& priority);
    void releaseToApp();
    /// The app thread's entry: knows its start number, runs the app, then ends its
    /// count among the live ones.
    static void* runApp(void* self);

    EventFlags* events_ = nullptr;
    Queue* queue_ = nullptr;
    pthread_t id_{};
    const pthread_t starterId_ = pthread_self();
    const uint64_t number_;
    const uint64_t starterNumber_;
    bool detached_;
    bool forConnection_;
    bool servesNormally_ = false;
    int stdio_;
    // The app's result, its own from the start of the thread on, while others may
    // look at it (a starter watching for an early end); the creation's result is
    // the starter's alone.
    std::atomic<int> result_{0};
    int createResult_ = 0;
    int exitValue_ = 0;
    int priority_ = 0;
    const FunctionTableEntry* entry_ = nullptr;
    std::atomic<int>* live_ = nullptr;

    // A detached app may end and delete its Thread only after the starter has read
    // what it needs of it.
    std::mutex gateMutex_;
    std::condition_variable gate_;
    bool released_ = false;
};
