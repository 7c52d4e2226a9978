#include "AppTelnet.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "AppInetd.h"
#include "AppOptions.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "ResultCodes.h"
#include "WriteAll.h"

namespace {

std::string usageText()
{
    return Thread::usageText(app::telnet::name, "[<opts>]", app::telnet::desc, {},
                             {"    -?              Show options"});
}

// The command and everything after it is the command line to run.
int parseArguments(Thread* thread, std::string& command)
{
    bool haveCommand = false;
    auto takeCommand = [&command, &haveCommand](const std::string& arg) {
        if (haveCommand) {
            app::inetd::appendArgument(command, arg);
        } else {
            command = arg;
            haveCommand = true;
        }
    };
    const AppOptionTable table{{}, usageText, takeCommand, result::badOption, result::badOption, true};
    return parseAppOptions(*thread, table);
}

bool isTcp(int fd)
{
    int type = 0;
    socklen_t length = sizeof type;
    sockaddr_storage address{};
    socklen_t addressLength = sizeof address;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM &&
           getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0 &&
           (address.ss_family == AF_INET || address.ss_family == AF_INET6);
}

// Ends our side of a TCP connection so that everything written reaches the client:
// the end of output first, then whatever the client still sends is read and
// dropped until it closes too (or the linger time is over).
void lingerBeforeClose(int fd)
{
    if (fd <= 0 || !isTcp(fd) || shutdown(fd, SHUT_WR) != 0)
        return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(app::telnet::closeLingerMs);
    char rest[256];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return;
        const ssize_t n = read(fd, rest, sizeof rest);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
    }
}

}  // namespace

void* telnetApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    const std::string name = thread->getName();
    thread->logStarted();
    InitLib::lock();
    std::string command = app::telnet::defaultCommand;
    int result = parseArguments(thread, command);
    int connection = thread->getStdIo();
    if (result == 0) {
        if (connection == 0)
            result = result::noConsole;
        else if (connection > 0)
            writeAll(connection, app::telnet::negotiation, sizeof app::telnet::negotiation);
    }
    thread->initDone(result);

    if (result == 0) {
        tdebug(thread->courseLinePriority(), "%s: Executing command [%s]", name.c_str(), command.c_str());
        // The command borrows the connection: it gets a duplicate, which its record
        // closes; the connection itself is closed once, with telnet's own record. It
        // serves the connection's peer as telnet does.
        int lent = connection > 0 ? dup(connection) : -1;
        Thread::Start start = Thread::start(command, false, lent, 0, thread->isForConnection());
        if (!start.created) {
            tdebug(3, "%s: Executing command [%s] failed", name.c_str(), command.c_str());
            result = result::notStarted;
        } else if (start.thread) {
            start.thread->wait(nullptr);
            delete start.thread;
        }
        lingerBeforeClose(connection);
    }
    return thread->finish(result);
}
