// HART transmit pacing: porttx holds every frame for its time on the line before
// it reports it sent, and the data link starts listening for the reply only then.
// This runs portrx and porttx on a socat pseudo-terminal pair (a pseudo-terminal
// sends at once, so all the holding is porttx's), queues master frames of 5, 25 and
// 60 bytes and measures the time from queueing a frame to its frame-sent event.
//
// Printed per frame size: the mean hold time, the character time of the frame at
// 1200 baud (11 bits per byte: 9.167 ms a byte), their ratio (1.00 is exact pacing;
// above 1 is the cost of the queue hand-over and the thread wake-ups), and the
// process CPU time per frame. Each size runs twice: on every CPU, and with the
// whole process pinned to one CPU as on the device.
//
//   hart_port_bench [frames per size, default 10]

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "AppPortrx.h"
#include "AppPorttx.h"
#include "ClassEventFlags.h"
#include "ClassInifile.h"
#include "ClassMsg.h"
#include "ClassQueue.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "PortWord.h"
#include "SerialPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void measure(Queue* tx, EventFlags* sent, int far, int bytes, int frames, const char* cpus)
{
    double wall = 0;
    const double cpu0 = cpuSeconds();
    for (int f = 0; f < frames; ++f) {
        const auto t0 = Clock::now();
        for (int i = 0; i < bytes; ++i) {
            const uint32_t word = portword::fromMaster | 0xFF;
            tx->tx(&word);
        }
        const uint32_t end = portword::masterEnd;
        tx->tx(&end);
        uint32_t actual = 0;
        if (sent->get(2, EventFlags::GET_ALL_CLEAR, &actual, 10000) != 0) {
            std::fprintf(stderr, "frame not reported sent\n");
            std::exit(1);
        }
        wall += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        testsupport::readBytes(far, static_cast<size_t>(bytes), 2000);
    }
    const double cpu = (cpuSeconds() - cpu0) * 1000.0 / frames;
    const double line = bytes * 11000.0 / 1200.0;
    std::printf("%-10s %5d bytes  held %8.2f ms  line time %8.2f ms  ratio %5.3f  cpu %6.3f ms/frame\n", cpus,
                bytes, wall / frames, line, (wall / frames) / line, cpu);
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 10;
    signal(SIGPIPE, SIG_IGN);
    LogLib::setSink([](const char*, int, int, int, const std::string&) {});

    const std::string dir = std::filesystem::temp_directory_path() / ("kv3hartbench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/root/dev");
    std::ofstream(dir + "/master.ini") << "[SYSTEM]\nOPERMODE=0\n";
    setenv("KV3_DIR", (dir + "/").c_str(), 1);
    setenv("KV3_ROOT", (dir + "/root").c_str(), 1);

    InitLib::init();
    Inifile::create("master", "bench");
    Thread::addFunctionTableEntry(app::portrx::name, portrxApp, app::portrx::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::porttx::name, porttxApp, app::porttx::desc, 0, SCHED_RR);

    int rc = 0;
    {
        testsupport::SocatPair line(dir + "/root/dev/ttyS1", dir + "/far");
        const int far = testsupport::openLineEnd(dir + "/far");
        if (!line.ok() || far < 0) {
            std::fprintf(stderr, "socat is needed\n");
            rc = 1;
        } else {
            Thread::Start rx = Thread::start("portrx");
            Thread::Start tx = Thread::start("porttx");
            Queue* queue = Queue::findObject("hptxq1");
            EventFlags* sent = EventFlags::findObject("hptxevf1");
            if (!rx.thread || !tx.thread || !queue || !sent) {
                std::fprintf(stderr, "the port tasks did not start\n");
                std::_Exit(1);
            }
            std::printf("porttx hold time against the character time (%d frames per size)\n", frames);
            for (int bytes : {5, 25, 60})
                measure(queue, sent, far, bytes, frames, "all CPUs");
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            // Pins every thread of the process: the tasks and this one.
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
                sched_setaffinity(std::stoi(entry.path().filename()), sizeof one, &one);
            for (int bytes : {5, 25, 60})
                measure(queue, sent, far, bytes, frames, "one CPU");
            close(far);
        }
    }
    std::filesystem::remove_all(dir);
    // The port tasks are still serving: end without waiting for them.
    std::fflush(stdout);
    std::_Exit(rc);
}
