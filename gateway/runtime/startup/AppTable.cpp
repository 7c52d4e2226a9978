#include <sched.h>

#include "AppDb.h"
#include "AppInetd.h"
#include "AppIni.h"
#include "AppIntercom.h"
#include "AppKesl.h"
#include "AppMb.h"
#include "AppMbrtusl.h"
#include "AppMbtcpsl.h"
#include "AppNames.h"
#include "AppRshell.h"
#include "AppTelnet.h"
#include "ClassThread.h"
#include "Startup.h"

void registerApps()
{
    struct Row {
        const char* name;
        Thread::EntryFunction function;
        const char* description;
    };
    // In the order the program has always registered them. Every app runs under
    // SCHED_RR at the middle priority unless its command line asks for another.
    const Row rows[] = {
        {app::db::name, dbApp, app::db::desc},
        {app::ini::name, iniApp, app::ini::desc},
        {app::intercom::name, intercomApp, app::intercom::desc},
        {app::inetd::name, inetdApp, app::inetd::desc},
        {app::mb::name, mbApp, app::mb::desc},
        {app::mbrtusl::name, mbrtuslApp, app::mbrtusl::desc},
        {app::mbtcpsl::name, mbtcpslApp, app::mbtcpsl::desc},
        {app::kesl::name, keslApp, app::kesl::desc},
        {app::rshell::name, rshellApp, app::rshell::desc},
        {app::telnet::name, telnetApp, app::telnet::desc},
    };
    for (const Row& row : rows)
        Thread::addFunctionTableEntry(row.name, row.function, row.description, 0, SCHED_RR);
}
