#include "HartTask.h"

#include <cstdarg>
#include <cstdio>

#include "ClassMsg.h"
#include "ClassQueue.h"
#include "ClassThread.h"
#include "Conversions.h"
#include "DevicePaths.h"
#include "HartNames.h"
#include "ResultCodes.h"
#include "TimeLib.h"

namespace harttask {

bool stopRequested(Thread& thread, int& result)
{
    Msg msg;
    for (;;) {
        const int rc = thread.getQueue()->rx(&msg, 0);
        if (rc == result::queueEmpty)
            return false;
        if (rc != result::ok) {
            result = rc;
            return true;
        }
        if (msg.getType() == Msg::MSG_NONE) {
            result = result::ok;
            return true;
        }
    }
}

unsigned iniUnsigned(const Inifile& ini, const char* section, const char* key, unsigned fallback)
{
    const std::string text = ini.getValue(Inifile::createKey(section, key), "");
    return text.empty() ? fallback : fromStringUnsigned(text);
}

unsigned operMode(const Inifile& ini)
{
    return iniUnsigned(ini, "SYSTEM", "OPERMODE", 0);
}

std::string portDevice(int channel)
{
    return DevicePaths::resolve(app::hart::devicePrefix + std::to_string(channel));
}

std::string stampedLine(const char* prefix, const char* format, ...)
{
    char ts[32];
    TimeLib::getTS(ts, sizeof ts);
    char rest[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(rest, sizeof rest, format, args);
    va_end(args);
    return std::string(prefix) + ts + rest;
}

}  // namespace harttask
