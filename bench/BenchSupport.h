#pragma once
// What the benchmarks share: each server or case runs in a process of its own, on
// a CPU set of its own (all CPUs, or one pinned CPU as on the device), and its CPU
// time is read from the kernel's account of that process, so that a ratio compares
// like with like.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);

/// Where a run's server goes and where its clients go.
struct CpuPlan {
    std::string label;    ///< "pinned" or "all CPUs"
    std::string server;   ///< CPU list for taskset -c ("" = every CPU the benchmark started on)
    std::string clients;  ///< the same for the clients
};

/// Of the CPUs the benchmark was started on (taskset -c): one (the last) for the
/// server and the others for the clients; then all of them for both.
std::vector<CpuPlan> cpuPlans();
/// Restricts the calling thread, and the threads it creates afterwards, to a CPU
/// list ("" = every CPU the benchmark started on), as taskset does.
void pinTo(const std::string& cpus);
/// The CPUs the benchmark was started on (taskset -c), and how many they are.
const std::vector<int>& startingCpus();
int cpuCount();
/// The threads of process pid now (from /proc); 0 once it has gone.
int threadsOf(pid_t pid);

/// User plus system CPU seconds of a process, every thread included (also the
/// ended ones), from /proc/<pid>/stat.
double processCpuSeconds(pid_t pid);

/// A server in a process of its own: this program started again with arguments,
/// under "taskset -c cpus" when cpus is not empty and under "chrt -r 50" when
/// realtime is set (the gateway's apps run at that SCHED_RR priority, so its peers
/// do too). Ended with SIGKILL when destroyed.
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& arguments, const std::string& cpus, bool realtime);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }
    double cpuSeconds() const { return processCpuSeconds(pid_); }

private:
    pid_t pid_ = -1;
};

/// What a case run in a child process reports back.
struct CaseResult {
    double operations = 0;
    double seconds = 0;     ///< wall time of the measured part
    double cpuSeconds = 0;  ///< user + system of the whole child (filled in by runCase)
    double extra[6] = {};   ///< figures of the case's own (latency percentiles and the like)
};

/// Runs body in a forked child restricted to cpus; body fills the result, whose CPU
/// time is then the child's from the kernel. Call it before this process has
/// started any thread.
CaseResult runCase(const std::string& cpus, const std::function<void(CaseResult&)>& body);

/// A loopback TCP port that nobody uses at the moment.
int freePort();
/// Waits up to 10 s until 127.0.0.1:port accepts a connection; false if it never does.
bool waitForPort(int port);
/// A connected TCP socket to 127.0.0.1:port with TCP_NODELAY, or -1.
int connectLoopback(int port);
bool readExactly(int fd, uint8_t* p, size_t n);
bool writeExactly(int fd, const uint8_t* p, size_t n);

/// The q-quantile (0 to 1) of values, which it sorts.
double quantile(std::vector<double>& values, double q);
/// The median of a few repeated figures.
double median(std::vector<double> values);

/// "holds" or "MISSES" for a ratio against a target bound.
const char* verdict(bool holds);

}  // namespace bench
