// A small gateway for driving the remote shell with a real telnet client: the inet
// daemon, telnet and the remote shell from the app table, stand-ins for a command
// app and the script interpreter, the ini file "master" of the device directory,
// and the start-up script run as at boot.
//
//   telnet_fixture <device directory>
//
// Its log goes to fixture.log there. Prints "PORTS <login port> <script port>" once
// both daemons listen: the first runs telnet with the remote shell and its login,
// the second telnet with the remote shell on the device script "demo". Runs until
// it is killed.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "AppInetd.h"
#include "AppRshell.h"
#include "AppRunner.h"
#include "ChildProcess.h"
#include "AppTelnet.h"
#include "ClassInifile.h"
#include "ClassShell.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "KeslNames.h"
#include "TimeLib.h"

namespace {

// "hello" writes a greeting with its arguments to its standard input/output.
void* helloApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();
    thread->initDone(0);
    std::string text = "Hello from the gateway";
    for (int i = 1; i < thread->args.argc; ++i)
        text += " " + thread->args.getArgv(i);
    thread->putString(text + "\r\n");
    return thread->finish(0);
}

// Stands in for the script interpreter: tells which script it was given.
void* keslStandInApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();
    thread->initDone(0);
    std::string text = "kesl ran";
    for (int i = 1; i < thread->args.argc; ++i)
        text += " " + thread->args.getArgv(i);
    thread->putString(text + "\r\n");
    return thread->finish(0);
}


// The log goes to the file fixture.log of the device directory (standard output
// carries the start-up script's screen); the daemons' "Listening" lines are
// counted, so that the ports are told only once connections are taken.
std::mutex logMutex;
std::condition_variable logChanged;
int listening = 0;
FILE* logFile = nullptr;

void logToFile(const char*, int, int, int priority, const std::string& text)
{
    std::fprintf(logFile, "<%d> %s\n", priority, text.c_str());
    std::fflush(logFile);
    if (text.find("inetd: Listening on port") != std::string::npos) {
        std::lock_guard lock(logMutex);
        ++listening;
        logChanged.notify_all();
    }
}

bool startDaemon(const std::string& line)
{
    return Thread::start(line, true, -1, 0).created;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: telnet_fixture <device directory>\n");
        return 2;
    }
    setenv("KV3_DIR", argv[1], 1);
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IONBF, 0);

    logFile = std::fopen((std::string(argv[1]) + "/fixture.log").c_str(), "w");
    if (!logFile) {
        std::perror("fixture.log");
        return 1;
    }
    LogLib::setSink(logToFile);
    InitLib::init();
    Thread::addFunctionTableEntry(app::inetd::name, inetdApp, app::inetd::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::telnet::name, telnetApp, app::telnet::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::rshell::name, rshellApp, app::rshell::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::kesl::name, keslStandInApp, app::kesl::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry("hello", helloApp, "Greeting", 0, SCHED_RR);
    Shell::appName = "Intelligent HART Gateway (KV3Lx)";
    // Three failed attempts, their pauses and the password checks, however slowly a
    // loaded machine (or the emulator) runs them, all come within the login's grace
    // time: the client's script tests the login, not the grace time.
    app::rshell::loginGraceMs = 600000;
    Inifile::Ptr master = Inifile::create("master", "Master configuration");

    int result = Shell::exec("rshell startup", -1);
    std::printf("\nSTARTUP RESULT %d\n", result);

    int loginPort = testsupport::freeLoopbackPort(SOCK_STREAM);
    int scriptPort = testsupport::freeLoopbackPort(SOCK_STREAM);
    if (!startDaemon("inetd -p=" + std::to_string(loginPort) + " telnet rshell -l") ||
        !startDaemon("inetd -p=" + std::to_string(scriptPort) + " telnet rshell demo -l")) {
        std::fprintf(stderr, "inet daemons not started\n");
        return 1;
    }
    {
        std::unique_lock lock(logMutex);
        logChanged.wait(lock, [] { return listening == 2; });
    }
    if (!testsupport::waitListening(loginPort) || !testsupport::waitListening(scriptPort)) {
        std::fprintf(stderr, "inet daemons not listening\n");
        return 1;
    }
    std::printf("PORTS %d %d\n", loginPort, scriptPort);
    for (;;)
        pause();
}
