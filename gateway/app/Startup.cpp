#include "Startup.h"

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ClassDbase.h"
#include "ClassInifile.h"
#include "ClassModbusMap.h"
#include "ClassMutex.h"
#include "ClassShell.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "ClassVersion.h"
#include "Definitions.h"
#include "GPIOLib.h"
#include "InitLib.h"
#include "ServiceNames.h"
#include "TimeLib.h"

namespace {

// The child ends without running static destructors: apps still run, and must not
// meet a destroyed global on their way out.
[[noreturn]] void endChild(int status)
{
    LogLib::flush();
    std::cout.flush();
    std::fflush(nullptr);
    _exit(status);
}

[[noreturn]] void runChild(const sigset_t& all)
{
    LogLib::setThreaded(true);
    int rc = genericStartup(startup::productText, startup::versionText);
    if (rc != 0) {
        tdebug(6, "!!!! System error : %d", rc);
        GPIOLib::clrBits(GPIOLib::statusLedPin);
        endChild(1);
    }
    tdebug(6, ">>>> System started <<<<");
    GPIOLib::setBits(GPIOLib::statusLedPin);

    for (;;) {
        siginfo_t info{};
        int sig = sigwaitinfo(&all, &info);
        // A stop and continue of the process, or a debugger attaching, interrupts the
        // wait without any signal to take.
        if (sig < 0 && errno == EINTR)
            continue;
        if (sig < 0)
            endChild(1);
        if (sig == SIGINT || sig == SIGTERM)
            endChild(0);
        if (sig == SIGUSR1)
            endChild(1);
        if (info.si_status != 0 || info.si_value.sival_int != 0)
            endChild(1);
    }
}

}  // namespace

int rshellPort()
{
    const char* env = std::getenv("KV3_RSHELL_PORT");
    if (env && *env) {
        char* end = nullptr;
        long port = std::strtol(env, &end, 10);
        if (*end == '\0' && port > 0 && port <= 65535)
            return static_cast<int>(port);
    }
    return inet::port::rshell;
}

void writeDefinitions()
{
    Inifile defs("defs", "System Definitions");
    defs.empty();
    for (const auto& d : kDefinitions)
        defs.addEntry(d.section, d.key, std::to_string(d.value));
    // A failed write has logged its reason and kept the earlier file.
    if (defs.write())
        tdebug(6, "Created defs ini file");
}

void libInitilaise()
{
    TimeLib::setStartTime();
    tdebug(6, "libInitilaise started");
    Mutex::initilaise();
    ModbusMap::initilaise();
    Dbase::initilaise();
    InitLib::init();
    writeDefinitions();
    registerApps();
    tdebug(6, "Created Thread table");
    tdebug(6, "libInitilaise complete");
}

int genericStartup(const std::string& product, const std::string& version)
{
    (void)product;
    Version banner(startup::bannerName, version, startup::versionText);
    std::cout << "\n" << std::flush;
    std::cout << banner;
    std::cout << "\n" << std::flush;

    libInitilaise();
    tdebug(6, "libExe started");
    signal(SIGPIPE, SIG_IGN);

    std::string command = std::string(app::inetd::name) + " -p=" + std::to_string(rshellPort()) + " " +
                          app::telnet::name + " " + app::rshell::name + " -l";
    tdebug(6, "libexe: Executing command [%s]", command.c_str());
    // The product text shows on the login screen: it is in place before the first
    // connection can be accepted.
    Shell::appName = product;
    Thread::Start inetd = Thread::start(command, true, -1, 0);
    if (!inetd.created) {
        tdebug(3, "Cannot start inetd");
        return 52;
    }

    return Shell::exec(std::string(app::rshell::name) + " " + startup::startupScript, -1);
}

void error()
{
    GPIOLib::setDir(GPIOLib::statusLedPin, "out");
    for (;;) {
        GPIOLib::setBits(GPIOLib::statusLedPin);
        TimeLib::sleepMS(500);
        GPIOLib::clrBits(GPIOLib::statusLedPin);
        TimeLib::sleepMS(500);
    }
}

int gatewayMain()
{
    // The allocator would open an arena for each of up to eight threads per core,
    // each a large reservation of address space; a few arenas serve the gateway's
    // threads, which mostly wait.
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, startup::allocatorArenas);
#endif
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);

    openlog("KV3Lx", LOG_PID | LOG_CONS, LOG_USER);
    // The watching process logs its few lines itself: no thread of its own runs at
    // the fork. The child's apps log through the logging thread.
    LogLib::setThreaded(false);
    tdebug(6, ">>>> System starting ... <<<<");

    GPIOLib::exportPin(GPIOLib::statusLedPin);
    GPIOLib::setDir(GPIOLib::statusLedPin, "out");
    GPIOLib::clrBits(GPIOLib::statusLedPin);

    std::cout.flush();
    pid_t child = fork();
    if (child < 0) {
        perror("Cannot fork main");
        return 1;
    }
    if (child == 0)
        runChild(all);

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    tdebug(6, "Child process terminated with status: %d\n", status);
    if (status != 0) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        error();
    }
    LogLib::flush();
    closelog();
    return 0;
}
