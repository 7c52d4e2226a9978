#include "HartTask.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "ClassEventFlags.h"
#include "ClassMsg.h"
#include "ClassQueue.h"
#include "ClassThread.h"
#include "Conversions.h"
#include "DevicePaths.h"
#include "HartNames.h"
#include "ResultCodes.h"
#include "TimeLib.h"

namespace harttask {

namespace {
// The retired objects, reachable for the life of the process.
std::mutex retiredMutex;
std::vector<TxObj*>& retired()
{
    static auto* objects = new std::vector<TxObj*>;
    return *objects;
}
void keep(TxObj* object)
{
    std::lock_guard lock(retiredMutex);
    retired().push_back(object);
}
}  // namespace

void retire(Queue* queue)
{
    if (!queue)
        return;
    Queue::sIndex.remove(queue->getName(), queue);
    std::vector<unsigned char> element(static_cast<size_t>(queue->getSize()));
    while (queue->rx(element.data(), 0) == result::ok) {
    }
    keep(queue);
}

void retire(EventFlags* events)
{
    if (!events)
        return;
    EventFlags::sIndex.remove(events->getName(), events);
    keep(events);
}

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
