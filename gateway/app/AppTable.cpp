#include <sched.h>

#include "AppDb.h"
#include "AppHartdrv.h"
#include "AppHartip.h"
#include "AppHartprot.h"
#include "AppInetd.h"
#include "AppIni.h"
#include "AppIntercom.h"
#include "AppKesl.h"
#include "AppMb.h"
#include "AppMbrtusl.h"
#include "AppMbtcpsl.h"
#include "AppModemrx.h"
#include "AppModemtx.h"
#include "AppNtpc.h"
#include "AppPortrx.h"
#include "AppPorttx.h"
#include "AppRshell.h"
#include "AppSetvers.h"
#include "AppSyslogger.h"
#include "AppTag.h"
#include "AppTelnet.h"
#include "AppXml.h"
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
        {app::hartdrv::name, hartdrvApp, app::hartdrv::desc},
        {app::portrx::name, portrxApp, app::portrx::desc},
        {app::porttx::name, porttxApp, app::porttx::desc},
        {app::hartprot::name, hartprotApp, app::hartprot::desc},
        {app::modemrx::name, modemrxApp, app::modemrx::desc},
        {app::modemtx::name, modemtxApp, app::modemtx::desc},
        {app::ini::name, iniApp, app::ini::desc},
        {app::intercom::name, intercomApp, app::intercom::desc},
        {app::inetd::name, inetdApp, app::inetd::desc},
        {app::mb::name, mbApp, app::mb::desc},
        {app::mbrtusl::name, mbrtuslApp, app::mbrtusl::desc},
        {app::mbtcpsl::name, mbtcpslApp, app::mbtcpsl::desc},
        {app::ntpc::name, ntpcApp, app::ntpc::desc},
        {app::xml::name, xmlApp, app::xml::desc},
        {app::kesl::name, keslApp, app::kesl::desc},
        {app::rshell::name, rshellApp, app::rshell::desc},
        {app::tag::name, tagApp, app::tag::desc},
        {app::setvers::name, setversApp, app::setvers::desc},
        {app::syslogger::name, sysloggerApp, app::syslogger::desc},
        {app::telnet::name, telnetApp, app::telnet::desc},
        {app::xml::name, xmlApp, app::xml::desc},  // registered twice, the later row stands
        {app::hartip::name, hartipApp, app::hartip::desc},
    };
    for (const Row& row : rows)
        Thread::addFunctionTableEntry(row.name, row.function, row.description, 0, SCHED_RR);
}
