// Queue hand-over and event-flag wake-up between two threads.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "ClassEventFlags.h"
#include "ClassMsg.h"
#include "ClassQueue.h"

namespace {

// Ping-pong of one element: each iteration is a send and a receive in each
// direction, so the time per iteration is two hand-overs.
template <int Size>
void queuePingPong(benchmark::State& state)
{
    Queue there("", "", 1024, Size, false);
    Queue back("", "", 1024, Size, false);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        alignas(8) unsigned char buf[Size];
        while (!stop) {
            if (there.rx(buf, 100) == 0)
                back.tx(buf);
        }
    });
    alignas(8) unsigned char buf[Size] = {};
    for (auto _ : state) {
        there.tx(buf);
        if (back.rx(buf, Queue::waitForever) != 0) {
            state.SkipWithError("echo queue failed");
            break;
        }
    }
    stop = true;
    echo.join();
}
BENCHMARK(queuePingPong<4>)->Name("Queue/roundtrip/portword")->UseRealTime();
BENCHMARK(queuePingPong<sizeof(Msg)>)->Name("Queue/roundtrip/Msg")->UseRealTime();

// Streaming: one sender, one receiver; throughput of 4-byte port words.
void queueStream(benchmark::State& state)
{
    Queue q("", "", 1024, 4, false);
    std::atomic<bool> stop{false};
    std::atomic<long> received{0};
    std::thread receiver([&] {
        uint32_t v;
        while (!stop || q.count() > 0)
            if (q.rx(&v, 50) == 0)
                ++received;
    });
    uint32_t v = 0;
    long sent = 0;
    for (auto _ : state) {
        while (q.count() >= 1024)
            std::this_thread::yield();
        q.tx(&v);
        ++sent;
    }
    stop = true;
    receiver.join();
    state.SetItemsProcessed(sent);
}
BENCHMARK(queueStream)->Name("Queue/stream/portword")->UseRealTime();

// Wake-up latency: set a flag, the waiter answers on a second group.
void eventFlagWakeup(benchmark::State& state)
{
    EventFlags ping("", "");
    EventFlags pong("", "");
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        uint32_t actual;
        while (!stop) {
            if (ping.get(1, EventFlags::GET_ANY_CLEAR, &actual, 100) == 0)
                pong.set(1, EventFlags::SET_OR);
        }
    });
    uint32_t actual;
    for (auto _ : state) {
        ping.set(1, EventFlags::SET_OR);
        pong.get(1, EventFlags::GET_ANY_CLEAR, &actual, EventFlags::waitForever);
    }
    stop = true;
    waiter.join();
}
BENCHMARK(eventFlagWakeup)->Name("EventFlags/roundtrip")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
