#pragma once
// Names and descriptions of the apps of the function table, and the names of the
// objects and tags that apps share.

namespace app {

#define KV3_APP(id, text, description)                          \
    namespace id {                                             \
    inline constexpr const char* name = text;                  \
    inline constexpr const char* desc = description;           \
    }

KV3_APP(db, "db", "Database utility")
KV3_APP(hartdrv, "hartdrv", "Hart communications driver")
KV3_APP(portrx, "portrx", "Port rx communications driver")
KV3_APP(porttx, "porttx", "Port tx communications driver")
KV3_APP(hartprot, "hartprot", "Hart protocol communications driver")
KV3_APP(modemrx, "modemrx", "Hart modem rx thread")
KV3_APP(modemtx, "modemtx", "Modem tx thread")
KV3_APP(ini, "ini", "Inifile utility")
KV3_APP(intercom, "intercom", "Inter board communications server")
KV3_APP(inetd, "inetd", "Internet demon")
KV3_APP(mb, "mb", "Modbus utility")
KV3_APP(mbrtusl, "mbrtusl", "Modbus RTU slave")
KV3_APP(mbtcpsl, "mbtcpsl", "Modbus tcp slave")
KV3_APP(ntpc, "ntpc", "ntpc client")
KV3_APP(xml, "xml", "Create xml file")
KV3_APP(kesl, "kesl", "Advanced programming language interpreter")
KV3_APP(rshell, "rshell", "Shell CLI program")
KV3_APP(tag, "tag", "Database tag utility")
KV3_APP(setvers, "setvers", "Set system variables to database")
KV3_APP(syslogger, "syslogger", "System logger thread")
KV3_APP(telnet, "telnet", "Telnet demon")
KV3_APP(hartip, "hartip", "Hart IP Thread")

#undef KV3_APP

}  // namespace app
