// Logins from new addresses beside floods of many addresses on every login place:
// - guessers, each guessing on one connection: the user name and a wrong password
//   with CR LF line ends at each "Username : ", and back on a new connection 200 ms
//   after the gateway closes one; their logins mostly wait out their addresses'
//   pauses;
// - stalled logins, each typing the first three letters of the user name at once
//   and nothing more, and back on a new connection 200 ms after the gateway closes
//   one, or at once, many connecting at a time (an eager flood);
// - logins stalled at the password prompt, each typing "eng" and Enter at
//   "Username : " and nothing more, back at once.
//
// Each case runs the demo afresh (testsupport/DemoGateway.h) with the login's own
// times (a 2-s pause, 60 s of grace), lets the flood run a while, then logs in from
// new addresses one after the other through Debian's telnet client (which connects
// again when the gateway closes it before the shell), answering each prompt at once
// as a machine does, or a second after it shows as a person does, and prints how many
// logins got their shell on their first connection and how soon, how long each took
// to reach the shell (the client's start included) and the connections it needed, the
// most threads the gateway ran meanwhile (sampled from /proc), and the flood's pace:
// the guesses typed, or the flood's connections the gateway closed, a minute, and
// the gateway's CPU time per flood connection made. Target: a machine's logins all on
// their first connection, within 10 s; a person's all within 30 s.
//
// The gateway runs on the last two CPUs this program may use, the outside on the
// others, where there are more than two.
//
//   login_guess_bench [seconds of flooding before the logins, default 20] [logins a case, default 5]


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

constexpr double kMachineWithinSeconds = 10;
constexpr double kPersonWithinSeconds = 30;
constexpr int kLimitSeconds = 60;

enum class Flooding { GUESSING, STALLED, STALLED_AT_PASSWORD };

struct Case {
    Flooding flooding;
    int addresses;
    bool eager;         ///< the flood connects again at once
    int answerAfterMs;  ///< the logins answer each prompt so long after it shows
};

// The flood's addresses: 127.0.<1..>.<1..250>.
std::vector<std::string> floodingAddresses(int count)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250));
    return addresses;
}

testsupport::FloodPattern patternOf(const Case& c)
{
    testsupport::FloodPattern pattern;
    switch (c.flooding) {
    case Flooding::STALLED:
        // "eng" at once, the next letter an hour later: the grace time ends it first.
        pattern = {"engineer\r", 3, 3600000, false};
        break;
    case Flooding::STALLED_AT_PASSWORD:
        pattern = {"eng\r\n"};
        pattern.prompt = "Username : ";
        break;
    case Flooding::GUESSING:
        pattern = {"engineer\r\nwrong\r\n"};
        pattern.prompt = "Username : ";
        pattern.intervalMs = 200;
        break;
    }
    pattern.eager = c.eager;
    return pattern;
}

struct Login {
    double seconds = -1;  ///< to the shell; < 0: not logged in within the limit
    int connections = 0;  ///< refused and closed ones included
};

struct Result {
    bool ok = false;
    std::vector<Login> logins;
    int mostThreads = 0;
    double floodPerMinute = 0;  ///< guesses typed, or flooding connections closed
    double cpuMsPerConnection = 0;  ///< the gateway's, per flooding connection made
};

Result runCase(const Case& c, const std::string& gatewayCpus, double floodSeconds, int logins)
{
    Result r;
    DemoGateway demo(KV3_SOURCE_DIR, [gatewayCpus] {
        if (!gatewayCpus.empty())
            bench::pinTo(gatewayCpus);
        return gatewayMain();
    });
    if (!demo.start()) {
        std::fprintf(stderr, "login_guess_bench: %s\n%s\n", demo.error().c_str(), demo.log().c_str());
        return r;
    }
    const std::vector<std::string> sources = floodingAddresses(c.addresses);
    std::unique_ptr<testsupport::Flood> flood;
    DemoGateway::onOutsideThread([&] {
        flood = std::make_unique<testsupport::Flood>(demo.rshellPort(), sources, c.addresses, patternOf(c));
    });
    auto floodCount = [&flood, &c] { return c.flooding == Flooding::GUESSING ? flood->answered() : flood->closed(); };

    const pid_t gateway = demo.gatewayPid();
    std::atomic<bool> sampling{true};
    std::atomic<int> mostThreads{0};
    std::thread sampler([&] {
        while (sampling) {
            mostThreads = std::max(mostThreads.load(), bench::threadsOf(gateway));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::this_thread::sleep_for(std::chrono::duration<double>(floodSeconds));
    const int floodBefore = floodCount();
    const int madeBefore = flood->made();
    const double cpuBefore = bench::processCpuSeconds(gateway);
    const auto begun = bench::Clock::now();
    for (int i = 0; i < logins; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i);
        const auto start = bench::Clock::now();
        const testsupport::ProgramRun run = DemoGateway::runOutside(
            {"expect", TELNET_FROM_SCRIPT, source, std::to_string(demo.rshellPort()), "engineer", "demo",
             std::to_string(kLimitSeconds), "0", std::to_string(c.answerAfterMs)});
        Login login;
        login.seconds = run.exitCode == 0 ? bench::secondsSince(start) : -1;
        const size_t after = run.out.rfind(" after ");
        const size_t within = run.out.rfind(" s (");
        login.connections = after != std::string::npos    ? std::atoi(run.out.c_str() + after + 7)
                            : within != std::string::npos ? std::atoi(run.out.c_str() + within + 4)
                                                          : 0;
        r.logins.push_back(login);
    }
    r.floodPerMinute = 60.0 * (floodCount() - floodBefore) / bench::secondsSince(begun);
    const int made = flood->made() - madeBefore;
    r.cpuMsPerConnection = made > 0 ? 1000.0 * (bench::processCpuSeconds(gateway) - cpuBefore) / made : 0;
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
    const double floodSeconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int logins = argc > 2 ? std::atoi(argv[2]) : 5;
    if (floodSeconds < 0 || logins < 1 || logins > 200) {
        std::fprintf(stderr, "usage: login_guess_bench [seconds of flooding] [logins a case]\n");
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
    std::printf("Logins from new addresses beside floods of the login places, after %.0f s of flooding;"
                " gateway on CPU %s\n",
                floodSeconds, gatewayCpus.empty() ? "(all)" : gatewayCpus.c_str());
    std::printf("%-9s %9s %7s %7s %9s %9s %8s %9s %8s %12s %8s %10s %8s\n", "flood", "addresses", "again", "answers",
                "1st conn", "median s", "in", "median s", "max s", "connections", "threads", "flood/min",
                "CPU ms");
    const Case cases[] = {
        {Flooding::GUESSING, 100, false, 0},
        {Flooding::GUESSING, 300, false, 0},
        {Flooding::STALLED, 101, false, 0},
        {Flooding::STALLED, 300, false, 0},
        {Flooding::STALLED, 101, true, 1000},
        {Flooding::STALLED, 300, true, 1000},
        {Flooding::STALLED_AT_PASSWORD, 101, true, 1000},
        {Flooding::STALLED_AT_PASSWORD, 300, true, 1000},
    };
    for (const Case& c : cases) {
        const char* name = c.flooding == Flooding::GUESSING  ? "guessing"
                           : c.flooding == Flooding::STALLED ? "stalled"
                                                             : "password";
        const char* again = c.eager ? "at once" : "200 ms";
        const std::string answers = c.answerAfterMs == 0 ? "at once" : std::to_string(c.answerAfterMs) + " ms";
        const Result r = runCase(c, gatewayCpus, floodSeconds, logins);
        if (!r.ok) {
            std::printf("%-9s %9d %7s %7s %9s\n", name, c.addresses, again, answers.c_str(), "(not measured)");
            continue;
        }
        std::vector<double> first;
        std::vector<double> in;
        int connections = 0;
        for (const Login& login : r.logins) {
            connections += login.connections;
            if (login.seconds < 0)
                continue;
            in.push_back(login.seconds);
            if (login.connections == 1)
                first.push_back(login.seconds);
        }
        const double firstMedian = first.empty() ? 0 : bench::median(first);
        const double median = in.empty() ? 0 : bench::median(in);
        const double most = in.empty() ? 0 : *std::max_element(in.begin(), in.end());
        const bool person = c.answerAfterMs > 0;
        const bool met = person ? static_cast<int>(in.size()) == logins && most <= kPersonWithinSeconds
                                : static_cast<int>(first.size()) == logins && most <= kMachineWithinSeconds;
        std::printf("%-9s %9d %7s %7s %5zu/%-3d %9.2f %4zu/%-3d %9.2f %8.2f %12d %8d %10.0f %8.2f  %s\n", name,
                    c.addresses, again, answers.c_str(), first.size(), logins, firstMedian, in.size(), logins, median,
                    most, connections, r.mostThreads, r.floodPerMinute, r.cpuMsPerConnection, bench::verdict(met));
        std::fflush(stdout);
    }
    std::printf("again: the flood's connections made again after the gateway closes them; answers: each prompt"
                " answered so long after it shows\n"
                "flood/min: guesses typed, or the flood's connections the gateway closed, a minute;"
                " CPU ms: the gateway's per flood connection made\n");
    return 0;
}
