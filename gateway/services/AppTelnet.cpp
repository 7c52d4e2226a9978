#include "AppTelnet.h"

#include <unistd.h>

#include <string>

#include "AppInetd.h"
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

int parseArguments(Thread* thread, std::string& command)
{
    bool haveCommand = false;
    for (int i = 1; i < thread->args.argc; ++i) {
        std::string arg = thread->args.getArgv(i);
        if (haveCommand) {
            app::inetd::appendArgument(command, arg);
        } else if (arg == "-?") {
            thread->putString(usageText());
            return result::badOption;
        } else if (!arg.empty() && arg[0] == '-') {
            return result::badOption;
        } else {
            command = arg;
            haveCommand = true;
        }
    }
    return 0;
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
        tdebug(6, "%s: Executing command [%s]", name.c_str(), command.c_str());
        // The command borrows the connection: it gets a duplicate, which its record
        // closes; the connection itself is closed once, with telnet's own record.
        int lent = connection > 0 ? dup(connection) : -1;
        Thread::Start start = Thread::start(command, false, lent, 0);
        if (!start.created) {
            tdebug(3, "%s: Executing command [%s] failed", name.c_str(), command.c_str());
            result = result::notStarted;
        } else if (start.thread) {
            start.thread->wait(nullptr);
            delete start.thread;
        }
    }
    return thread->finish(result);
}
