// Logins from new addresses beside guessers of many addresses, each guessing on one
// connection: the user name and a wrong password with CR LF line ends at each
// "Username : ", and back on a new connection 200 ms after the gateway closes one.
// Their logins fill every login place, each mostly waiting out its address's pause.
//
// Each case runs the demo afresh (testsupport/DemoGateway.h) with the login's own
// times (a 2-s pause, 60 s of grace), lets the guessing run a while, then logs in
// from new addresses one after the other through Debian's telnet client (which
// connects again when the gateway refuses it) and prints how long each took to
// reach the shell (the client's start included), the connections it needed, the
// most threads the gateway ran meanwhile (sampled from /proc) and the guesses typed
// a minute. Target: every login within 10 s.
//
// The gateway runs on two CPUs and the outside on the others, where there are more
// than two.
//
//   login_guess_bench [seconds of guessing before the logins, default 20] [logins a case, default 5]

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "DemoGateway.h"
#include "Flood.h"
#include "Startup.h"

namespace {

using testsupport::DemoGateway;

constexpr double kWithinSeconds = 10;
constexpr int kLimitSeconds = 60;

// Threads of a process now; 0 when it has gone.
int threadsOf(pid_t pid)
{
    DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!tasks)
        return 0;
    int n = 0;
    while (const dirent* task = readdir(tasks))
        n += task->d_name[0] != '.';
    closedir(tasks);
    return n;
}

// The guessers' addresses: 127.0.<1..>.<1..250>.
std::vector<std::string> guessingAddresses(int count)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250));
    return addresses;
}

struct Result {
    bool ok = false;
    std::vector<double> seconds;  ///< per login; < 0: not logged in within the limit
    int connections = 0;          ///< the logins' connections, refused ones included
    int mostThreads = 0;
    double guessesPerMinute = 0;
};

Result runCase(int addresses, const std::string& gatewayCpus, double guessSeconds, int logins)
{
    Result r;
    DemoGateway demo(KV3_SOURCE_DIR, [gatewayCpus] {
        bench::pinTo(gatewayCpus);
        return gatewayMain();
    });
    if (!demo.start()) {
        std::fprintf(stderr, "login_guess_bench: %s\n%s\n", demo.error().c_str(), demo.log().c_str());
        return r;
    }
    testsupport::FloodPattern guessing{"engineer\r\nwrong\r\n"};
    guessing.prompt = "Username : ";
    guessing.intervalMs = 200;
    const std::vector<std::string> sources = guessingAddresses(addresses);
    std::unique_ptr<testsupport::Flood> flood;
    DemoGateway::onOutsideThread([&] {
        flood = std::make_unique<testsupport::Flood>(demo.rshellPort(), sources, addresses, guessing);
    });

    const pid_t gateway = demo.gatewayPid();
    std::atomic<bool> sampling{true};
    std::atomic<int> mostThreads{0};
    std::thread sampler([&] {
        while (sampling) {
            mostThreads = std::max(mostThreads.load(), threadsOf(gateway));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::this_thread::sleep_for(std::chrono::duration<double>(guessSeconds));
    const int guessesBefore = flood->answered();
    const auto begun = bench::Clock::now();
    for (int i = 0; i < logins; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i);
        const auto start = bench::Clock::now();
        const testsupport::ProgramRun run = DemoGateway::runOutside({"expect", TELNET_FROM_SCRIPT, source,
                                                                     std::to_string(demo.rshellPort()), "engineer",
                                                                     "demo", std::to_string(kLimitSeconds)});
        r.seconds.push_back(run.exitCode == 0 ? bench::secondsSince(start) : -1);
        const size_t after = run.out.rfind(" after ");
        r.connections += after == std::string::npos ? 0 : std::atoi(run.out.c_str() + after + 7);
    }
    r.guessesPerMinute = 60.0 * (flood->answered() - guessesBefore) / bench::secondsSince(begun);
    sampling = false;
    sampler.join();
    flood.reset();
    r.mostThreads = mostThreads;
    r.ok = true;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    const double guessSeconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int logins = argc > 2 ? std::atoi(argv[2]) : 5;
    if (guessSeconds < 0 || logins < 1 || logins > 200) {
        std::fprintf(stderr, "usage: login_guess_bench [seconds of guessing] [logins a case]\n");
        return 2;
    }
    const std::vector<int>& cpus = bench::startingCpus();
    const size_t n = cpus.size();
    std::string gatewayCpus;
    if (n > 2) {
        gatewayCpus = std::to_string(cpus[n - 2]) + "," + std::to_string(cpus[n - 1]);
        std::string outside;
        for (size_t c = 0; c < n - 2; ++c)
            outside += (outside.empty() ? "" : ",") + std::to_string(cpus[c]);
        bench::pinTo(outside);
    }
    std::printf("Logins from new addresses beside guessing addresses, one connection each, after %.0f s of guessing;"
                " gateway on CPU %s\n",
                guessSeconds, gatewayCpus.empty() ? "(all)" : gatewayCpus.c_str());
    std::printf("%-10s %8s %10s %10s %12s %10s %14s\n", "addresses", "in", "median s", "max s", "connections",
                "threads", "guesses/min");
    for (const int addresses : {100, 300}) {
        const Result r = runCase(addresses, gatewayCpus, guessSeconds, logins);
        if (!r.ok) {
            std::printf("%-10d %8s\n", addresses, "(not measured)");
            continue;
        }
        std::vector<double> in;
        for (double s : r.seconds)
            if (s >= 0)
                in.push_back(s);
        std::sort(in.begin(), in.end());
        const double median = in.empty() ? 0 : in[in.size() / 2];
        const double most = in.empty() ? 0 : in.back();
        const bool met = static_cast<int>(in.size()) == logins && most <= kWithinSeconds;
        std::printf("%-10d %4zu/%-3d %10.2f %10.2f %12d %10d %14.0f  %s\n", addresses, in.size(), logins, median,
                    most, r.connections, r.mostThreads, r.guessesPerMinute, bench::verdict(met));
        std::fflush(stdout);
    }
    return 0;
}
