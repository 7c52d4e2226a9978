#pragma once
// Logging to the system log: debug() for the program's own messages, Syslog for
// one-shot messages under their own ident.
//
// No thread waits for the log: a message goes into a bounded queue, and one logging
// thread of the process hands the messages on in order, to the sink or the system
// log, however slowly that takes them. A message that finds the queue full is
// dropped; the logging thread then says "<n> log lines dropped" after the ones it
// had. Debug messages (priority 7: LOG_DEBUG) reach a sink but not the system log.
// The child of a fork starts a logging thread of its own with its first message.

#include <functional>
#include <string>

/// Sends one message to the system log with ident "KV3+". The text is formatted
/// with printf rules; callers put the "{%d} " thread-id prefix in front themselves
/// (see tdebug) where the message carries it.
void debug(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// debug() with the "{tid} " prefix of the calling kernel thread in front.
void tdebug(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// One-shot log message under the ident "n/a"; the text is logged as it stands.
class Syslog {
public:
    static const char* const sIdent;
    static const int mOption;   // LOG_PID | LOG_CONS
    static const int mFacilty;  // LOG_USER

    Syslog(int priority, const std::string& text, int option = mOption, int facility = mFacilty);
    ~Syslog();
    Syslog(const Syslog&) = delete;
    Syslog& operator=(const Syslog&) = delete;
};

namespace LogLib {

/// Where a finished log message goes: ident, option, facility, priority, text.
using Sink = std::function<void(const char* ident, int option, int facility, int priority,
                                const std::string& text)>;

/// Replaces the destination of every message (tests capture them); an empty sink
/// restores the system log. The messages logged before go to the previous sink,
/// which is returned.
Sink setSink(Sink sink);

/// Waits up to ms until every message logged before the call has been handed on;
/// false when the time ran out.
bool flush(int ms = 10000);

/// Whether lines go through the logging thread (the default) or are handed on by
/// the thread that logs them. Off, the logging thread hands on what it holds and
/// ends: a process that forks and goes on in the child (the gateway's start-up) has
/// no thread of its own running at the fork, whose locks the child would inherit
/// held and which an emulated target may not survive.
void setThreaded(bool threaded);

/// Kernel id of the calling thread.
int threadId();

}  // namespace LogLib
