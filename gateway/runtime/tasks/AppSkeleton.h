#pragma once
// The course of an app, from its start to its result report:
//   "<name>: Started"
//   admit(), for an app that serves one connection per instance: a connection
//     beyond the app's limit ends the app at once (result 32), after the handshake
//   under the process-wide initialisation lock: the options, then initialise() when
//     they were all taken
//   "<name>: Initialised" when the initialisation is reported (by default: when it
//     gave 0), then the lock is released and the starter is let go (the handshake)
//   run(), only when initialise() gave 0; its result is the app's
//   release(), whatever happened: what the app holds goes before its record does
//   the thread stores the result and its record goes (with it a detached app's
//     connection)
//   ended(): an instance count drops only now, so that it never undercounts open
//     connections
//   "<name>: Terminated [<result>]"
//
// An app whose course differs in a step says so in its AppCourse; an app whose
// course is a different one (a script that ends from deep inside) calls the
// Thread's steps itself.

#include <functional>

class Thread;
struct AppOptionTable;

struct AppCourse {
    using Step = std::function<int()>;

    /// Whether the app says "<name>: Started".
    bool logStarted = true;
    /// Before the lock; false ends the app at once. Optional.
    std::function<bool()> admit{};
    /// The app's options, read first; optional.
    const AppOptionTable* options = nullptr;
    /// Under the initialisation lock; 0 lets the app run.
    Step initialise{};
    /// The work of the app; its result is the app's.
    Step run{};
    /// Releases what the app holds, before its record goes; optional.
    std::function<void()> release{};
    /// The word of the initialised line; null for no line.
    const char* initialisedWord = "Initialised";
    /// Whether an initialisation that gave this result is reported as done (the
    /// initialised line); null: only 0 is. An app that ends for want of another
    /// app's objects still reports its initialisation.
    std::function<bool(int result)> reported{};
    /// false: the thread stores 0 whatever the result, for an app that runs
    /// detached, one per connection, where a stored failure would take the whole
    /// gateway down. The end line still shows the result.
    bool storesResult = true;
    /// After the record has gone; optional.
    std::function<void()> ended{};
    /// Whether the app says "<name>: Terminated [<result>]".
    bool logEnd = true;
};

/// Runs thread's app along course; the exit value for the thread to return.
void* runAppCourse(Thread* thread, const AppCourse& course);
