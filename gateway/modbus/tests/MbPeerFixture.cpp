// A small gateway for real Modbus masters: the ini, database and map builder apps
// load the device directory's "master" as at boot, two inet daemons run the TCP
// slave (Modbus TCP, and RTU frames inside TCP), and the RTU slave serves the serial
// port when "master" configures it (FIMPORT4:MODE=1; the port is /dev/ttyS2 under
// KV3_ROOT, a pseudo-terminal in the tests).
//
//   mbslave_fixture <device directory> [-idle=<ms>] [-request=<ms>] [-m=<ms>]
//
// -idle= shortens the TCP slave's idle limit, -request= sets its request limit; -m=
// is the TCP slaves' minimum response time. The log goes to fixture.log in the device directory. Prints
// "PORTS <modbus tcp port> <rtu over tcp port>" once both daemons listen, and runs
// until it is killed.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "AppDb.h"
#include "AppInetd.h"
#include "AppIni.h"
#include "AppMb.h"
#include "AppMbrtusl.h"
#include "AppMbtcpsl.h"
#include "AppRunner.h"
#include "ChildProcess.h"
#include "ClassDbase.h"
#include "ClassInifile.h"
#include "ClassModbusMap.h"
#include "ClassMutex.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "InitLib.h"

namespace {

std::mutex logMutex;
std::condition_variable logChanged;
int listening = 0;
FILE* logFile = nullptr;

void logToFile(const char*, int, int, int priority, const std::string& text)
{
    std::lock_guard lock(logMutex);
    std::fprintf(logFile, "<%d> %s\n", priority, text.c_str());
    std::fflush(logFile);
    if (text.find("inetd: Listening on port") != std::string::npos) {
        ++listening;
        logChanged.notify_all();
    }
}


// Runs an app to its end on a copy of standard output (its record closes it); its
// exit value.
int run(const std::string& line)
{
    Thread::Start start = Thread::start(line, false, dup(STDOUT_FILENO), 0);
    if (!start.thread)
        return -1;
    void* value = nullptr;
    start.thread->wait(&value);
    int result = value ? *static_cast<int*>(value) : -1;
    delete start.thread;
    return result;
}

// A detached app that failed (the RTU slave without its port) raises SIGUSR1.
void appFailed(int)
{
    const char text[] = "an app of the fixture failed: see fixture.log\n";
    ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
    (void)written;
    _exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: mbslave_fixture <device directory> [-idle=<ms>] [-request=<ms>] [-m=<ms>]\n");
        return 2;
    }
    std::string minResponse;
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], "-idle=", 6) == 0)
            app::mbtcpsl::idleLimitMs = std::atoi(argv[i] + 6);
        else if (std::strncmp(argv[i], "-request=", 9) == 0)
            app::mbtcpsl::requestLimitMs = std::atoi(argv[i] + 9);
        else if (std::strncmp(argv[i], "-m=", 3) == 0)
            minResponse = argv[i];
    }
    setenv("KV3_DIR", argv[1], 1);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGUSR1, appFailed);
    setvbuf(stdout, nullptr, _IONBF, 0);

    logFile = std::fopen((std::string(argv[1]) + "/fixture.log").c_str(), "w");
    if (!logFile) {
        std::perror("fixture.log");
        return 1;
    }
    LogLib::setSink(logToFile);
    Mutex::initilaise();
    ModbusMap::initilaise();
    Dbase::initilaise();
    InitLib::init();
    Thread::addFunctionTableEntry(app::ini::name, iniApp, app::ini::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::db::name, dbApp, app::db::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::inetd::name, inetdApp, app::inetd::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::mb::name, mbApp, app::mb::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::mbrtusl::name, mbrtuslApp, app::mbrtusl::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::mbtcpsl::name, mbtcpslApp, app::mbtcpsl::desc, 0, SCHED_RR);

    for (const char* line : {"ini -l master", "db -l", "mb -l"}) {
        int result = run(line);
        if (result != 0) {
            std::fprintf(stderr, "%s: %d\n", line, result);
            return 1;
        }
    }
    Inifile::Ptr master = Inifile::findInifile("master");
    if (master && master->getValue("FIMPORT4:MODE", "") == "1") {
        Thread::Start rtu = Thread::start("mbrtusl &", false, -1, 0);
        if (!rtu.created) {
            std::fprintf(stderr, "mbrtusl not started\n");
            return 1;
        }
    }

    const int tcpPort = testsupport::freeLoopbackPort(SOCK_STREAM);
    const int rtuPort = testsupport::freeLoopbackPort(SOCK_STREAM);
    const std::string options = minResponse.empty() ? "" : " " + minResponse;
    for (const std::string& line : {"inetd -p=" + std::to_string(tcpPort) + " mbtcpsl MBMAP1" + options,
                                    "inetd -p=" + std::to_string(rtuPort) + " mbtcpsl MBMAP1 -e=1" + options}) {
        if (!Thread::start(line, true, -1, 0).created) {
            std::fprintf(stderr, "%s not started\n", line.c_str());
            return 1;
        }
    }
    {
        std::unique_lock lock(logMutex);
        logChanged.wait(lock, [] { return listening == 2; });
    }
    if (!testsupport::waitListening(tcpPort) || !testsupport::waitListening(rtuPort)) {
        std::fprintf(stderr, "inet daemons not listening\n");
        return 1;
    }
    std::printf("PORTS %d %d\n", tcpPort, rtuPort);
    for (;;)
        pause();
}
