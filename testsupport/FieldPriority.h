#pragma once
// What stands for hardware on a gateway's HART port in a test, the simulated field
// device and its line's socat, runs under SCHED_RR at fieldPriority wherever it is
// started: above the gateway's apps (50) and above the test's peers (60), as a
// device on its loop answers however busy the gateway's machine is. At normal
// time-sharing a loaded machine leaves it waiting beside real-time threads, and its
// answers come after the HART time-outs, which no field device's do.
//
// The value is the one of scripts/field-priority.sh, which the demo and the peer
// scripts source; CMake reads it from there. Where the process has no right to
// real-time scheduling, what stands for hardware runs as it comes.

#include <sys/types.h>

#include <functional>

namespace testsupport {

inline constexpr int fieldPriority = KV3_FIELD_PRIORITY;

/// Puts the process pid (its main thread: socat has no other) at fieldPriority;
/// false where that is refused.
bool toFieldPriority(pid_t pid);
/// Runs work to its end on a thread at fieldPriority (as it comes where that is
/// refused): the threads it starts, a simulated device's, run at that priority too.
void runAtFieldPriority(const std::function<void()>& work);

}  // namespace testsupport
