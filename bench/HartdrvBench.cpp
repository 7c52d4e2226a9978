// HART master driver: what the driver adds to a HART transaction on top of the
// loop's own timing.
//
// The whole HART stack runs here (portrx, porttx, hartprot as primary master,
// hartdrv) on a socat pseudo-terminal pair; the simulated field device, the program
// hartsim, answers in a process of its own. The line and the device stand for
// hardware: they run at fieldPriority, above the apps, where the right is had.
// porttx holds every frame for its time on the line at 1200 baud and hartprot reads
// the reply at that pace, so a transaction takes the time a real loop takes.
//
// Measured in the same run, command 3 to the device:
//   reference   the bare data link: this program's main thread is the master, with
//               the request frame the driver sends (the loop's mutex, httxq0,
//               htev0 and htrxq0 as a master uses them), and takes the reply bytes
//   hartdrv     a client's trigger: 1 written into L0:CMDEXE, until the driver's
//               result is there (the event to the driver, the request built, the
//               same transaction, the reply checked and decoded into the tags)
// Printed per row: wall time per command, the process's CPU time per command (for
// hartdrv without the bench's own polling of CMDEXE), and
// for hartdrv the driver thread's own CPU time per command: its processing, the line
// time excluded. The ratio hartdrv / reference is the driver's overhead on the same
// frames (1.00: none). Both rows run on every CPU, then again with the bench, socat
// and hartsim pinned to one CPU, as on the device.
//
//   hartdrv_bench [commands per row, default 10]

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AppHartdrv.h"
#include "AppHartprot.h"
#include "AppPortrx.h"
#include "AppPorttx.h"
#include "ChildProcess.h"
#include "ClassDbase.h"
#include "ClassEventFlags.h"
#include "ClassInifile.h"
#include "ClassIntVal.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "ClassNumVal.h"
#include "ClassQueue.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "FieldPriority.h"
#include "InitLib.h"
#include "SerialPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMaster = R"([SYSTEM]
OPERMODE=0
[HART]
MAXDEVL0=1
[HARTDEVSL0]
0=TRANSMITTER,0
[TRANSMITTER]
CMDS=COMMANDS
[COMMANDS]
UNIVERSAL
[UNIVERSAL]
0,CMD0
3,CMD3
[CMD0]
RX=CMD0RX
[CMD0RX]
1,2,RESP
1,1
1,2,DEVTYPE
1,1,PREAMBLES
1,1,HARTREV
1,1
1,1
1,1
1,1
1,3,DEVID
[CMD3]
RX=CMD3RX
[CMD3RX]
1,2,RESP
2,4,CURRENT
1,1,PVUC
2,4,PV
1,1,SVUC
2,4,SV
)";

double processCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) /
           1000.0;
}

double ownCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

double threadCpuMs(pthread_t thread)
{
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "hartdrv_bench: %s\n", what);
    std::fflush(stdout);
    std::_Exit(1);
}

int readInt(Dbase* tag)
{
    int v = 0;
    tag->readValue(v, 0, true);
    return v;
}

/// One trigger: the driver's result in CMDEXE.
int trigger(Dbase* cmdExe)
{
    cmdExe->writeValue(1, 0, true, false);
    for (;;) {
        const int v = readInt(cmdExe);
        if (v != 1)
            return v;
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
}

/// One transaction of a bare master; false when no reply came.
bool bareTransaction(const std::vector<uint8_t>& request)
{
    Mutex* mutex = Mutex::findObject("htmutex0");
    Queue* tx = Queue::findObject("httxq0");
    Queue* rx = Queue::findObject("htrxq0");
    EventFlags* events = EventFlags::findObject("htev0");
    mutex->get();
    Msg msg(Msg::MSG_BUFFER);
    msg.putBuf(request.data(), static_cast<uint32_t>(request.size()));
    tx->tx(&msg);
    uint32_t actual = 0;
    const bool ok = tx->waitEmpty(5000) && events->get(16, EventFlags::GET_ALL_CLEAR, &actual, 5000) == 0 &&
                    events->get(4, EventFlags::GET_ALL_CLEAR, &actual, 5000) == 0 && rx->rx(&msg, 5000) == 0;
    mutex->put();
    return ok;
}

struct Row {
    double wallMs = 0;
    double cpuMs = 0;
    double driverCpuMs = -1;
};

void print(const char* cpus, const char* what, const Row& r)
{
    std::printf("%-9s %-34s %9.2f ms/command  process cpu %7.3f ms/command", cpus, what, r.wallMs, r.cpuMs);
    if (r.driverCpuMs >= 0)
        std::printf("  driver thread cpu %7.3f ms/command", r.driverCpuMs);
    std::printf("\n");
}

int run(int commands, const char* cpus, const std::string& hartsimProgram)
{
    const std::string dir =
        std::filesystem::temp_directory_path() / ("kv3hartdrvbench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/root/dev");
    std::ofstream(dir + "/master.ini") << kMaster;
    setenv("KV3_DIR", (dir + "/").c_str(), 1);
    setenv("KV3_ROOT", (dir + "/root").c_str(), 1);

    InitLib::init();
    Inifile::create("master", "bench");
    for (const char* name : {"L0:DEVNO", "L0:CMDNO", "L0:CMDEXE", "L0:MAXDEV", "SYS:BACKUP", "L0D0:ONLINE",
                             "L0D0:ERRORCOUNT", "L0D0:RESP", "L0D0:DEVTYPE", "L0D0:PREAMBLES", "L0D0:HARTREV",
                             "L0D0:DEVID", "L0D0:PVUC", "L0D0:SVUC"})
        new IntVal(name, "bench", 0);
    new IntVal("L0:MADDR", "bench", 1);
    new IntVal("L0D0:SADDR", "bench", -1);
    for (const char* name : {"L0D0:CURRENT", "L0D0:PV", "L0D0:SV"})
        new NumVal(name, "bench", 0.0);
    Thread::addFunctionTableEntry(app::portrx::name, portrxApp, app::portrx::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::porttx::name, porttxApp, app::porttx::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::hartprot::name, hartprotApp, app::hartprot::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::hartdrv::name, hartdrvApp, app::hartdrv::desc, 0, SCHED_RR);

    testsupport::SocatPair line(dir + "/root/dev/ttyS1", dir + "/field");
    if (!line.ok())
        die("socat is needed");
    testsupport::ChildProcess sim;
    sim.setRealTimePriority(testsupport::fieldPriority);
    if (!sim.start(hartsimProgram, {dir + "/field"}) || !sim.waitFor("serving"))
        die("hartsim did not start");
    Thread::Start starts[] = {Thread::start("portrx"), Thread::start("porttx"), Thread::start("hartprot -m"),
                              Thread::start("hartdrv")};
    for (const Thread::Start& s : starts)
        if (!s.thread || s.thread->getResult() != 0)
            die("the HART apps did not start");
    Thread* driver = starts[3].thread;
    Dbase* cmdNo = Dbase::findObject("L0:CMDNO");
    Dbase* cmdExe = Dbase::findObject("L0:CMDEXE");

    // Identify the device; then command 3 goes by its long address.
    if (trigger(cmdExe) != 0)
        die("command 0 failed");
    cmdNo->writeValue(3, 0, false, false);
    if (trigger(cmdExe) != 0)
        die("command 3 failed");
    const int devType = readInt(Dbase::findObject("L0D0:DEVTYPE"));
    const int devId = readInt(Dbase::findObject("L0D0:DEVID"));
    std::vector<uint8_t> request(5, 0xFF);
    for (int b : {0x82, 0x80 | ((devType >> 8) & 0x3F), devType & 0xFF, (devId >> 16) & 0xFF, (devId >> 8) & 0xFF,
                  devId & 0xFF, 3, 0})
        request.push_back(static_cast<uint8_t>(b));
    uint8_t sum = 0;
    for (size_t i = 5; i < request.size(); ++i)
        sum ^= request[i];
    request.push_back(sum);

    Row reference;
    double cpu0 = processCpuMs();
    auto t0 = Clock::now();
    for (int i = 0; i < commands; ++i)
        if (!bareTransaction(request))
            die("the bare master got no reply");
    reference.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / commands;
    reference.cpuMs = (processCpuMs() - cpu0) / commands;

    // The bench's own wait for CMDEXE (it polls the tag) is not the driver's work:
    // the main thread's CPU time is left out of this row.
    Row driven;
    cpu0 = processCpuMs();
    const double own0 = ownCpuMs();
    const double driver0 = threadCpuMs(driver->getId());
    t0 = Clock::now();
    for (int i = 0; i < commands; ++i)
        if (trigger(cmdExe) != 0)
            die("a triggered command 3 failed");
    driven.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / commands;
    driven.cpuMs = (processCpuMs() - cpu0 - (ownCpuMs() - own0)) / commands;
    driven.driverCpuMs = (threadCpuMs(driver->getId()) - driver0) / commands;

    print(cpus, "reference: bare data-link master", reference);
    print(cpus, "hartdrv: CMDEXE=1 until answered", driven);
    std::printf("%-9s ratio hartdrv / reference: %.3f (the driver's overhead on the same frames)\n", cpus,
                driven.wallMs / reference.wallMs);
    sim.stop();
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    LogLib::setSink([](const char*, int, int, int, const std::string&) {});
    const bool oneCpu = argc > 1 && std::strcmp(argv[1], "--one-cpu") == 0;
    const int commands = std::max(1, argc > 1 + oneCpu ? std::atoi(argv[1 + oneCpu]) : 10);
    setvbuf(stdout, nullptr, _IONBF, 0);

    if (oneCpu) {
        // Set before any thread or process starts: the apps, socat and hartsim
        // inherit it.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
        std::_Exit(run(commands, "one CPU", HARTSIM_PROGRAM));
    }
    std::printf("hartdrv: command 3 to the simulated device, %d commands per row\n", commands);
    // Each run in a process of its own, one after the other: the apps and the tag
    // database start fresh, and the pinned run pins everything it starts.
    int rc = 0;
    for (const bool pinned : {false, true}) {
        const pid_t child = fork();
        if (child == 0) {
            if (!pinned)
                std::_Exit(run(commands, "all CPUs", HARTSIM_PROGRAM));
            const std::string n = std::to_string(commands);
            execl("/proc/self/exe", argv[0], "--one-cpu", n.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        rc |= WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    return rc;
}
