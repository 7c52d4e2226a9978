// RTS turnaround of the modem tunnel's RS-485 PC port: modemtx clears RTS, waits
// 5 ms, writes a frame, waits until the frame has had its time on the line at 1200
// baud (9.167 ms a byte) and 5 ms more, then sets RTS again. This runs modemrx and
// modemtx on socat pseudo-terminal pairs (a pseudo-terminal sends at once, so all
// the holding is modemtx's), with a serial driver that time-stamps every change of
// the modem lines, and queues loop frames of 7, 25 and 60 bytes for the PC.
//
// Printed per frame size: the mean time RTS was cleared, the ideal time (5 ms +
// the frame's character time + 5 ms), their ratio (1.00 is exact; above 1 is the
// cost of the queue hand-over, the thread wake-ups and the sleeps' slack), the mean
// lead from clearing RTS to the first byte at the PC against its 5 ms, and the
// process CPU time per frame. Each size runs twice: on every CPU, and with the whole
// process pinned to one CPU as on the device.
//
//   modem_tunnel_bench [frames per size, default 10]

#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "AppModemrx.h"
#include "AppModemtx.h"
#include "ClassInifile.h"
#include "ClassQueue.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "CommsLib.h"
#include "InitLib.h"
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

// Keeps the modem lines in memory (a pseudo-terminal has none) and notes when RTS
// was last cleared and set.
class TimedLines : public SerialDriver {
public:
    int getModemBits(int, int* bits) override
    {
        std::lock_guard lock(mutex_);
        *bits = bits_;
        return 0;
    }
    int setModemBits(int, const int* bits) override
    {
        std::lock_guard lock(mutex_);
        const bool was = bits_ & TIOCM_RTS;
        const bool now = *bits & TIOCM_RTS;
        if (was && !now)
            cleared_ = Clock::now();
        if (!was && now)
            set_ = Clock::now();
        bits_ = *bits;
        changed_.notify_all();
        return 0;
    }
    int setRs485(int, const serial_rs485*) override { return 0; }
    int getRs485(int, serial_rs485*) override { return 0; }
    bool rtsSet()
    {
        std::lock_guard lock(mutex_);
        return bits_ & TIOCM_RTS;
    }
    void waitForRts()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return (bits_ & TIOCM_RTS) != 0; });
    }
    Clock::time_point cleared()
    {
        std::lock_guard lock(mutex_);
        return cleared_;
    }
    Clock::time_point set()
    {
        std::lock_guard lock(mutex_);
        return set_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int bits_ = 0;
    Clock::time_point cleared_{};
    Clock::time_point set_{};
};

void measure(TimedLines& lines, Queue* loop, int pc, int bytes, int frames, const char* cpus)
{
    // A reply frame: preambles, delimiter, address, command, byte count, data, check.
    std::vector<uint32_t> words(static_cast<size_t>(bytes), 0x00);
    words[0] = words[1] = 0xFF;
    words[2] = 0x06;
    words[3] = 0x80;
    words[5] = static_cast<uint32_t>(bytes - 7);
    double held = 0;
    double lead = 0;
    const double cpu0 = cpuSeconds();
    for (int f = 0; f < frames; ++f) {
        for (uint32_t w : words)
            loop->tx(&w);
        testsupport::readBytes(pc, 1, 5000);
        const auto firstByte = Clock::now();
        testsupport::readBytes(pc, static_cast<size_t>(bytes - 1), 5000);
        lines.waitForRts();
        held += std::chrono::duration<double, std::milli>(lines.set() - lines.cleared()).count();
        lead += std::chrono::duration<double, std::milli>(firstByte - lines.cleared()).count();
    }
    const double cpu = (cpuSeconds() - cpu0) * 1000.0 / frames;
    const double ideal = 5.0 + bytes * 11000.0 / 1200.0 + 5.0;
    std::printf("%-10s %5d bytes  RTS clear %8.2f ms  ideal %8.2f ms  ratio %5.3f  lead %5.2f ms (5)  cpu %6.3f "
                "ms/frame\n",
                cpus, bytes, held / frames, ideal, (held / frames) / ideal, lead / frames, cpu);
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 10;
    signal(SIGPIPE, SIG_IGN);
    LogLib::setSink([](const char*, int, int, int, const std::string&) {});

    const std::string dir = std::filesystem::temp_directory_path() / ("kv3tunnelbench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/root/dev");
    std::filesystem::create_directories(dir + "/root/sys/class/gpio");
    std::ofstream(dir + "/master.ini") << "[SYSTEM]\nOPERMODE=0\n";
    setenv("KV3_DIR", (dir + "/").c_str(), 1);
    setenv("KV3_ROOT", (dir + "/root").c_str(), 1);

    InitLib::init();
    Inifile::create("master", "bench");
    Thread::addFunctionTableEntry(app::modemrx::name, modemrxApp, app::modemrx::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::modemtx::name, modemtxApp, app::modemtx::desc, 0, SCHED_RR);
    TimedLines lines;
    CommsLib::setDriver(&lines);

    int rc = 0;
    {
        // The queues of the port tasks, which this leaves out.
        Queue portTx("hptxq1", "bench", 1024, 4, true);
        Queue loop("mptxq2", "bench", 1024, 4, true);
        testsupport::SocatPair write(dir + "/root/dev/ttyS2", dir + "/pc");
        testsupport::SocatPair read(dir + "/root/dev/ttyS3", dir + "/pcout");
        const int pc = testsupport::openLineEnd(dir + "/pc");
        if (!write.ok() || !read.ok() || pc < 0) {
            std::fprintf(stderr, "socat is needed\n");
            rc = 1;
        } else {
            Thread::Start rx = Thread::start("modemrx -rs485");
            Thread::Start tx = Thread::start("modemtx");
            if (!rx.thread || !tx.thread || !lines.rtsSet()) {
                std::fprintf(stderr, "the tunnel did not start\n");
                std::_Exit(1);
            }
            std::printf("modemtx RTS turnaround against the ideal (%d frames per size)\n", frames);
            for (int bytes : {7, 25, 60})
                measure(lines, &loop, pc, bytes, frames, "all CPUs");
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            // Pins every thread of the process: the tasks and this one.
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
                sched_setaffinity(std::stoi(entry.path().filename()), sizeof one, &one);
            for (int bytes : {7, 25, 60})
                measure(lines, &loop, pc, bytes, frames, "one CPU");
            close(pc);
        }
        std::filesystem::remove_all(dir);
        // The tunnel is still serving: end without waiting for it.
        std::fflush(stdout);
        std::_Exit(rc);
    }
}
