// Tag reads and writes, counted and quiet, from one and from several threads, each
// thread on a tag of its own (as the apps mostly are). The "peer" rows do the same
// work on values behind a single global mutex: the design the tags avoid on their
// hot path, where threads on different tags never wait for each other.

#include <benchmark/benchmark.h>

#include <mutex>
#include <string>

#include "ClassIntVal.h"
#include "ClassNumVal.h"
#include "ClassStrVal.h"

namespace {

constexpr int kTags = 8;

template <class Tag, class V>
Tag& tagOf(const benchmark::State& state, const char* prefix, const V& initial)
{
    static Tag* tags[kTags] = {};
    static std::once_flag made;
    std::call_once(made, [&] {
        for (int i = 0; i < kTags; ++i)
            tags[i] = new Tag(std::string(prefix) + std::to_string(i), "", initial);
    });
    return *tags[state.thread_index() % kTags];
}
IntVal& intTag(const benchmark::State& s) { return tagOf<IntVal>(s, "BENCH:INT", 0); }
NumVal& numTag(const benchmark::State& s) { return tagOf<NumVal>(s, "BENCH:NUM", 0.0); }
StrVal& strTag(const benchmark::State& s) { return tagOf<StrVal>(s, "BENCH:STR", std::string(16, ' ')); }

template <class Tag, class V>
void readTag(benchmark::State& state, Tag& tag, bool quiet)
{
    V v{};
    for (auto _ : state) {
        tag.readValue(v, 0, quiet);
        benchmark::DoNotOptimize(v);
    }
}

template <class Tag, class V>
void writeTag(benchmark::State& state, Tag& tag, V a, V b, bool quiet)
{
    bool odd = false;
    for (auto _ : state) {
        tag.writeValue(odd ? a : b, 0, false, quiet);
        odd = !odd;
    }
}

void intRead(benchmark::State& s) { readTag<IntVal, int>(s, intTag(s), s.range(0) != 0); }
void intWrite(benchmark::State& s) { writeTag(s, intTag(s), 1, 2, s.range(0) != 0); }
void numRead(benchmark::State& s) { readTag<NumVal, double>(s, numTag(s), s.range(0) != 0); }
void numWrite(benchmark::State& s) { writeTag(s, numTag(s), 1.5, 2.5, s.range(0) != 0); }
void strRead(benchmark::State& s) { readTag<StrVal, std::string>(s, strTag(s), s.range(0) != 0); }
void strWrite(benchmark::State& s)
{
    writeTag(s, strTag(s), std::string("0123456789abcdef"), std::string("fedcba9876543210"), s.range(0) != 0);
}

// Peer: an int and a counter per thread, all behind one process-wide mutex.
struct PeerValue {
    alignas(64) int value = 0;
    unsigned count = 0;
};
std::mutex globalMutex;
PeerValue peerValues[kTags];
void peerRead(benchmark::State& state)
{
    PeerValue& p = peerValues[state.thread_index() % kTags];
    for (auto _ : state) {
        std::lock_guard lock(globalMutex);
        ++p.count;
        benchmark::DoNotOptimize(p.value);
    }
}
void peerWrite(benchmark::State& state)
{
    PeerValue& p = peerValues[state.thread_index() % kTags];
    bool odd = false;
    for (auto _ : state) {
        std::lock_guard lock(globalMutex);
        int v = odd ? 1 : 2;
        if (p.value != v) {
            p.value = v;
            ++p.count;
        }
        odd = !odd;
    }
}

// Argument: 1 quiet, 0 counted.
#define DB_BENCH(fn, name)                                                          \
    BENCHMARK(fn)->Name(name "/counted")->Arg(0)->ThreadRange(1, 4)->UseRealTime(); \
    BENCHMARK(fn)->Name(name "/quiet")->Arg(1)->ThreadRange(1, 4)->UseRealTime()

DB_BENCH(intRead, "IntVal/read");
DB_BENCH(intWrite, "IntVal/write");
DB_BENCH(numRead, "NumVal/read");
DB_BENCH(numWrite, "NumVal/write");
DB_BENCH(strRead, "StrVal/read");
DB_BENCH(strWrite, "StrVal/write");
BENCHMARK(peerRead)->Name("peer/globalmutex/read")->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(peerWrite)->Name("peer/globalmutex/write")->ThreadRange(1, 4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
