#pragma once
// A thread of the test's own process as the kernel sees it, for tests that must
// know a thread has got as far as a wait, however late the scheduler let it run.

#include <sys/types.h>

namespace testsupport {

/// Whether the thread sleeps (waits for something: a lock, a condition, input) and
/// how often it has gone to sleep so far. A thread that has ended neither sleeps
/// nor has slept.
struct ThreadSleep {
    bool asleep = false;
    long sleeps = 0;
};

/// tid: the thread's id (gettid() on that thread).
ThreadSleep threadSleep(pid_t tid);

}  // namespace testsupport
