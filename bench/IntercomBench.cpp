// Tags read per second through intercom over loopback TCP, each request reading
// 100 integer tags, with one client and with 16 clients at once (each on its own
// connection and app thread, as the inet daemon runs them). Peers in the same
// process: the same request answered by the protocol handler without a socket, and
// the same 100 quiet reads made directly on the tags. The ratios at the end say
// what the wire and the connection threads cost.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppIntercom.h"
#include "ClassIntVal.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "IntercomProtocol.h"

namespace {

constexpr int kTagsPerRequest = 100;

struct Server {
    std::vector<std::unique_ptr<IntVal>> tags;
    std::vector<uint8_t> readRequest;  // marker, length, body
    uint16_t port = 0;
};

// The tags, a loopback listener and its acceptor, made once; every accepted
// connection gets a detached intercom app, as the inet daemon starts it.
Server& server()
{
    static Server* s = [] {
        auto* made = new Server;
        InitLib::init();
        Thread::addFunctionTableEntry(app::intercom::name, intercomApp, app::intercom::desc, 0, SCHED_RR);
        std::vector<uint8_t> body{3, 0, kTagsPerRequest};
        for (int i = 0; i < kTagsPerRequest; ++i) {
            made->tags.push_back(std::make_unique<IntVal>("BENCH:IC" + std::to_string(i), "", i));
            uint32_t h = made->tags.back()->getHandle();
            body.insert(body.end(), {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24), 0});
        }
        made->readRequest = {0xDE, 0xAD, 0xBE, 0xEF, uint8_t(body.size() >> 8), uint8_t(body.size())};
        made->readRequest.insert(made->readRequest.end(), body.begin(), body.end());

        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(listener, 32) != 0) {
            std::perror("intercom bench listener");
            std::exit(1);
        }
        made->port = ntohs(address.sin_port);
        std::thread([listener] {
            for (;;) {
                int connection = accept(listener, nullptr, nullptr);
                if (connection < 0)
                    continue;
                int one = 1;
                setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                Thread::start(app::intercom::name, true, connection);
            }
        }).detach();
        return made;
    }();
    return *s;
}

bool readFull(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

void intercomRead(benchmark::State& state)
{
    Server& s = server();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(s.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot connect");
        close(fd);
        return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<uint8_t> reply(intercom::bufferSize);
    constexpr size_t expected = 3 + kTagsPerRequest * 5;
    for (auto _ : state) {
        if (write(fd, s.readRequest.data(), s.readRequest.size()) != static_cast<ssize_t>(s.readRequest.size()) ||
            !readFull(fd, reply.data(), 2) || size_t{intercom::bodyLength(reply.data())} != expected ||
            !readFull(fd, reply.data() + 2, expected)) {
            state.SkipWithError("bad reply");
            break;
        }
    }
    close(fd);
    state.SetItemsProcessed(state.iterations() * kTagsPerRequest);
}

void handlerRead(benchmark::State& state)
{
    Server& s = server();
    std::vector<uint8_t> frame(intercom::bufferSize);
    uint32_t cursor = 0;
    const uint8_t* body = s.readRequest.data() + 6;
    const size_t length = s.readRequest.size() - 6;
    for (auto _ : state)
        benchmark::DoNotOptimize(intercom::handleRequest(body, length, frame.data(), frame.size(), cursor));
    state.SetItemsProcessed(state.iterations() * kTagsPerRequest);
}

void directRead(benchmark::State& state)
{
    Server& s = server();
    std::vector<uint32_t> handles;
    for (const auto& tag : s.tags)
        handles.push_back(tag->getHandle());
    for (auto _ : state) {
        for (uint32_t h : handles) {
            int v = 0;
            Dbase::fromHandle(h)->readValue(v, 0, true);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * kTagsPerRequest);
}

BENCHMARK(intercomRead)->Name("intercom/loopback/read100")->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(handlerRead)->Name("peer/handler/read100")->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(directRead)->Name("peer/direct/read100")->Threads(1)->Threads(16)->UseRealTime();

// The console report, then tags per second over loopback against each peer.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                rates_[run.benchmark_name()] = it->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* threads : {"1", "16"}) {
            const std::string suffix = std::string("/real_time/threads:") + threads;
            double wire = rates_["intercom/loopback/read100" + suffix];
            double handler = rates_["peer/handler/read100" + suffix];
            double direct = rates_["peer/direct/read100" + suffix];
            if (wire > 0 && handler > 0 && direct > 0)
                std::printf("threads %-3s tags/s over loopback %.0f; that is %.3f of the handler alone, %.3f of "
                            "direct quiet reads\n",
                            threads, wire, wire / handler, wire / direct);
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
