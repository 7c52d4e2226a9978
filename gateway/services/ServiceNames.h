#pragma once
// Names and descriptions of the service apps.

#include "AppNaming.h"

KV3_APP(db, "db", "Database utility")
KV3_APP(ini, "ini", "Inifile utility")
KV3_APP(intercom, "intercom", "Inter board communications server")
KV3_APP(inetd, "inetd", "Internet demon")
KV3_APP(ntpc, "ntpc", "ntpc client")
KV3_APP(xml, "xml", "Create xml file")
KV3_APP(rshell, "rshell", "Shell CLI program")
KV3_APP(tag, "tag", "Database tag utility")
KV3_APP(setvers, "setvers", "Set system variables to database")
KV3_APP(syslogger, "syslogger", "System logger thread")
KV3_APP(telnet, "telnet", "Telnet demon")
