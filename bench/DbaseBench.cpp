// Tag reads and writes, and tag watches. Every case runs in a process of its own,
// first on one pinned CPU (as on the device), then on every CPU; each prints the
// wall time and the CPU time per operation beside the peer of the same run.
//
//   own tag      every thread on a tag of its own (as the apps mostly are), counted
//                and quiet reads and writes, 1 and 4 threads. Peer: the same work on
//                values behind one process-wide mutex, the design the tags avoid.
//   same tag     4 threads on one tag, counted reads and writes. Peer: one value
//                behind one mutex.
//   watched tag  counted writes to a tag that an app thread watches (WATCH_WRITE,
//                kept), the watcher asleep in its queue. Each write waits until the
//                watcher has its event and 50 us more, so every wake-up is timed
//                alone and from a sleeping thread. Printed: the writer's time in
//                writeValue (p50) and the watcher's wake-up, from before the write to
//                the return of its receive (p50, p99). Peer: the bare hand-over of the
//                operating system, a mutex and condition variable between two threads
//                at the same scheduling, the same way. On one CPU the watcher (a
//                real-time app thread) runs inside the writer's call. Then, on all
//                CPUs, the writer's time with a watcher that is awake (it takes from
//                its queue without waiting): the delivery without the kernel's
//                wake-up of a sleeping thread, which the peer shows apart.
// Targets: the writer's time under 2 us, the watcher's wake-up p50 under 5 us.
//
//   dbase_bench [seconds per case, default 1]

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ClassDbase.h"
#include "ClassIntVal.h"
#include "ClassMsg.h"
#include "ClassQueue.h"
#include "ClassThread.h"
#include "InitLib.h"

namespace {

using bench::Clock;
using bench::CaseResult;

double seconds = 1.0;

// threads threads run op(thread index, iteration) until the time is up; the
// result counts the operations of all.
template <class Op>
void runThreads(CaseResult& r, int threads, Op op)
{
    std::atomic<bool> stop{false};
    std::atomic<long> total{0};
    std::vector<std::thread> workers;
    const auto begin = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                for (int k = 0; k < 256; ++k)
                    op(t, n + k);
                n += 256;
            }
            total += n;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& w : workers)
        w.join();
    r.seconds = bench::secondsSince(begin);
    r.operations = static_cast<double>(total.load());
}

enum class Access { COUNTED_READ, COUNTED_WRITE, QUIET_READ, QUIET_WRITE };
const char* accessName(Access a)
{
    switch (a) {
    case Access::COUNTED_READ:
        return "counted read";
    case Access::COUNTED_WRITE:
        return "counted write";
    case Access::QUIET_READ:
        return "quiet read";
    case Access::QUIET_WRITE:
        return "quiet write";
    }
    return "";
}

void access(IntVal& tag, Access a, long n)
{
    int v = 0;
    switch (a) {
    case Access::COUNTED_READ:
        tag.readValue(v, 0, false);
        break;
    case Access::QUIET_READ:
        tag.readValue(v, 0, true);
        break;
    case Access::COUNTED_WRITE:
        tag.writeValue(static_cast<int>(n & 1), 0, false, false);
        break;
    case Access::QUIET_WRITE:
        tag.writeValue(static_cast<int>(n & 1), 0, false, true);
        break;
    }
    asm volatile("" : : "r"(v));
}

// Each thread on the tag of its index, or all on tag 0.
CaseResult tagCase(const std::string& cpus, Access a, int threads, bool sameTag)
{
    return bench::runCase(cpus, [&](CaseResult& r) {
        std::vector<IntVal*> tags;
        for (int t = 0; t < threads; ++t)
            tags.push_back(new IntVal("BENCH:T" + std::to_string(t), "", 0));
        runThreads(r, threads, [&](int t, long n) { access(*tags[sameTag ? 0 : static_cast<size_t>(t)], a, n); });
    });
}

// The peer: a value and a counter per thread (or one for all) behind one mutex.
struct PeerValue {
    alignas(64) int value = 0;
    unsigned count = 0;
};

CaseResult peerCase(const std::string& cpus, Access a, int threads, bool sameValue)
{
    return bench::runCase(cpus, [&](CaseResult& r) {
        std::mutex global;
        std::vector<PeerValue> values(static_cast<size_t>(threads));
        const bool counted = a == Access::COUNTED_READ || a == Access::COUNTED_WRITE;
        const bool write = a == Access::COUNTED_WRITE || a == Access::QUIET_WRITE;
        runThreads(r, threads, [&](int t, long n) {
            PeerValue& p = values[sameValue ? 0 : static_cast<size_t>(t)];
            std::lock_guard lock(global);
            if (write) {
                const int v = static_cast<int>(n & 1);
                if (p.value != v) {
                    p.value = v;
                    p.count += counted;
                }
            } else {
                p.count += counted;
                asm volatile("" : : "r"(p.value));
            }
        });
    });
}

// ---- watched tag ----

constexpr unsigned long kStopCookie = 0xFFFF;
// Writes come apart, as tag changes do: the watcher is asleep in its receive again
// when the next one comes, so each wake-up is the whole way from a sleeping thread.
constexpr auto kBetweenWrites = std::chrono::microseconds(50);

std::atomic<long> writtenAt{0};  // ns on the steady clock, before the write
std::atomic<long> wokenAt{0};    // ns when the watcher had the event
std::atomic<int> eventsTaken{0};

long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The watcher sleeps in its receive; with "-poll" it never sleeps but takes from
// its queue without waiting, so that a write costs only the delivery, without the
// kernel's wake-up of a sleeping thread.
void* watcherApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    InitLib::lock();
    thread->initDone(0, nullptr);
    const bool polling = thread->args.argc > 1;
    const uint32_t wait = polling ? 0 : Queue::waitForever;
    Msg msg;
    for (;;) {
        if (thread->getQueue()->rx(&msg, wait) != 0) {
            std::this_thread::yield();  // not at the queue's lock all the time
            continue;
        }
        const long t = nowNs();
        if (msg.getDbData() == kStopCookie)
            break;
        wokenAt.store(t, std::memory_order_relaxed);
        eventsTaken.fetch_add(1, std::memory_order_release);
    }
    return thread->finish(0, false);
}

// extra: the writer's call p50, p99 and the wake-up p50, p99, in us. The writer
// waits for each event (yielding, so that on one CPU the watcher gets it).
CaseResult watchCase(const std::string& cpus, bool polling)
{
    return bench::runCase(cpus, [polling](CaseResult& r) {
        InitLib::init();
        Thread::addFunctionTableEntry("watcher", watcherApp, "Benchmark watcher", 0, SCHED_RR);
        IntVal tag("BENCH:WATCHED", "", 0);
        Thread::Start watcher = Thread::start(polling ? "watcher -poll" : "watcher");
        tag.watch(watcher.thread, 0, Dbase::WATCH_WRITE | Dbase::WATCH_KEEP, 1, 0, 0);
        std::vector<double> calls;
        std::vector<double> wakes;
        const auto begin = Clock::now();
        long n = 0;
        while (bench::secondsSince(begin) < seconds) {
            const int before = eventsTaken.load(std::memory_order_acquire);
            const long t0 = nowNs();
            writtenAt.store(t0, std::memory_order_relaxed);
            tag.writeValue(static_cast<int>(++n & 1), 0, false, false);
            const long t1 = nowNs();
            while (eventsTaken.load(std::memory_order_acquire) == before)
                std::this_thread::yield();
            std::this_thread::sleep_for(kBetweenWrites);
            calls.push_back(static_cast<double>(t1 - t0) / 1000.0);
            wakes.push_back(static_cast<double>(wokenAt.load(std::memory_order_relaxed) - t0) / 1000.0);
        }
        r.seconds = bench::secondsSince(begin);
        r.operations = static_cast<double>(n);
        r.extra[0] = bench::quantile(calls, 0.5);
        r.extra[1] = bench::quantile(calls, 0.99);
        r.extra[2] = bench::quantile(wakes, 0.5);
        r.extra[3] = bench::quantile(wakes, 0.99);
        Dbase::removeWatches(watcher.thread);
        Msg stop(Msg::MSG_DBASE);
        stop.setDbData(kStopCookie);
        watcher.thread->getQueue()->tx(&stop);
        watcher.thread->wait(nullptr);
        delete watcher.thread;
    });
}

// The bare hand-over: a mutex and a condition variable, the waiter at the
// watcher's scheduling.
CaseResult bareCase(const std::string& cpus)
{
    return bench::runCase(cpus, [](CaseResult& r) {
        std::mutex m;
        std::condition_variable cv;
        long pending = 0;
        bool stop = false;
        std::atomic<long> signalledAt{0};
        std::atomic<long> taken{0};
        std::thread waiter([&] {
            sched_param p{};
            p.sched_priority = 50;
            pthread_setschedparam(pthread_self(), SCHED_RR, &p);  // refused without the right: as the apps
            std::unique_lock lock(m);
            for (;;) {
                cv.wait(lock, [&] { return pending > 0 || stop; });
                if (stop)
                    break;
                --pending;
                wokenAt.store(nowNs(), std::memory_order_relaxed);
                taken.fetch_add(1, std::memory_order_release);
            }
        });
        std::vector<double> calls;
        std::vector<double> wakes;
        const auto begin = Clock::now();
        long n = 0;
        while (bench::secondsSince(begin) < seconds) {
            const long before = taken.load(std::memory_order_acquire);
            const long t0 = nowNs();
            signalledAt.store(t0, std::memory_order_relaxed);
            {
                std::lock_guard lock(m);
                ++pending;
            }
            cv.notify_one();
            const long t1 = nowNs();
            while (taken.load(std::memory_order_acquire) == before)
                std::this_thread::yield();
            std::this_thread::sleep_for(kBetweenWrites);
            ++n;
            calls.push_back(static_cast<double>(t1 - t0) / 1000.0);
            wakes.push_back(static_cast<double>(wokenAt.load(std::memory_order_relaxed) - t0) / 1000.0);
        }
        {
            std::lock_guard lock(m);
            stop = true;
        }
        cv.notify_one();
        waiter.join();
        r.seconds = bench::secondsSince(begin);
        r.operations = static_cast<double>(n);
        r.extra[0] = bench::quantile(calls, 0.5);
        r.extra[1] = bench::quantile(calls, 0.99);
        r.extra[2] = bench::quantile(wakes, 0.5);
        r.extra[3] = bench::quantile(wakes, 0.99);
    });
}

void printRate(const char* what, int threads, const CaseResult& tag, const CaseResult& peer)
{
    auto ns = [](double s, const CaseResult& r) { return s * 1e9 / r.operations; };
    std::printf("  %-24s %2d  %9.1f %9.1f   %9.1f %9.1f   %6.2f\n", what, threads,
                ns(tag.seconds, tag) * threads, ns(tag.cpuSeconds, tag), ns(peer.seconds, peer) * threads,
                ns(peer.cpuSeconds, peer), peer.operations > 0 ? tag.operations / peer.operations : 0);
}

}  // namespace

int main(int argc, char** argv)
{
    seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    std::printf("Tag database, every case in its own process, %.1f s each.\n"
                "ns/op: wall time per operation of one thread; cpu: CPU time of the process per operation.\n"
                "ratio = operations per second of the tags / of the peer (higher is better).\n",
                seconds);
    int missed = 0;
    for (const bench::CpuPlan& plan : bench::cpuPlans()) {
        const std::string cpus = plan.server;  // the whole case on the server's CPUs
        std::printf("\n%s (CPUs %s)\n", plan.label.c_str(), cpus.empty() ? "all" : cpus.c_str());
        std::printf("  %-24s %2s  %9s %9s   %9s %9s   %6s\n", "case", "th", "tag ns/op", "tag cpu", "peer ns/op",
                    "peer cpu", "ratio");
        for (Access a : {Access::COUNTED_READ, Access::COUNTED_WRITE, Access::QUIET_READ, Access::QUIET_WRITE})
            for (int threads : {1, 4})
                printRate((std::string("own tag, ") + accessName(a)).c_str(), threads, tagCase(cpus, a, threads, false),
                          peerCase(cpus, a, threads, false));
        for (Access a : {Access::COUNTED_READ, Access::COUNTED_WRITE})
            printRate((std::string("same tag, ") + accessName(a)).c_str(), 4, tagCase(cpus, a, 4, true),
                      peerCase(cpus, a, 4, true));

        // Alternating rounds of the watch and its peer, the medians printed: the
        // wake-ups depend on what the other CPUs are doing at that moment.
        std::vector<double> call, wake, wake99, bareSignal, bareWake, bareWake99;
        for (int round = 0; round < 3; ++round) {
            const CaseResult watched = watchCase(cpus, false);
            const CaseResult bare = bareCase(cpus);
            call.push_back(watched.extra[0]);
            wake.push_back(watched.extra[2]);
            wake99.push_back(watched.extra[3]);
            bareSignal.push_back(bare.extra[0]);
            bareWake.push_back(bare.extra[2]);
            bareWake99.push_back(bare.extra[3]);
        }
        const double callP50 = bench::median(call);
        const double wakeP50 = bench::median(wake);
        const bool wakeOk = wakeP50 < 5.0;
        std::printf("  watched tag, counted write, watcher asleep (median of 3 rounds):\n"
                    "    writer in writeValue p50 %.2f us, of which the kernel's wake-up (the peer's signal p50)"
                    " %.2f us\n"
                    "    watcher woken p50 %.2f us p99 %.2f us (target p50 < 5: %s); peer woken p50 %.2f us"
                    " p99 %.2f us; ratio p50 %.2f\n",
                    callP50, bench::median(bareSignal), wakeP50, bench::median(wake99), bench::verdict(wakeOk),
                    bench::median(bareWake), bench::median(bareWake99), wakeP50 / bench::median(bareWake));
        missed += !wakeOk;
        if (cpus.empty()) {
            // A polling real-time watcher would starve the writer on one CPU.
            const CaseResult awake = watchCase(cpus, true);
            const bool writerOk = awake.extra[0] < 2.0;
            missed += !writerOk;
            std::printf("  watched tag, counted write, watcher awake: writer in writeValue p50 %.2f us p99 %.2f us"
                        " (target < 2: %s)\n",
                        awake.extra[0], awake.extra[1], bench::verdict(writerOk));
        }
    }
    std::printf("\nWatch targets missed: %d\n", missed);
    return 0;
}
