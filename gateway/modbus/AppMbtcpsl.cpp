#include "AppMbtcpsl.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassInifile.h"
#include "ClassMbRtu.h"
#include "ClassMbTcp.h"
#include "ClassModbusMap.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "Conversions.h"
#include "MbServe.h"
#include "ResultCodes.h"

namespace {

struct Options {
    std::string mapName;
    bool encapsulated = false;
    unsigned rtuAddress = app::mbtcpsl::defaultRtuAddress;
    std::string addressKey;
    unsigned minResponseMs = app::mbtcpsl::defaultMinResponseMs;
    bool debug = false;
};

std::string usageText()
{
    using namespace app::mbtcpsl;
    return Thread::usageText(name, " [<opts>] <name>", desc, {"    name      Modbus map name"},
                             {"    -?                 Show options", "    -d                 Enable debug [disabled]",
                              "    -e=<addr>          RTU Encapsulated Mode with address [" +
                                  toString(defaultRtuAddress) + "]",
                              "    -m=<min response>  Minimum response time [" + toString(defaultMinResponseMs) +
                                  "]"});
}

AppOptionTable optionTable(Options& options)
{
    auto encapsulated = [&options](const std::string& value) {
        options.encapsulated = true;
        if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0])))
            options.rtuAddress = fromStringUnsigned(value);
        else
            options.addressKey = value;
        return 0;
    };
    // The usage text does not end the parse. The inet daemon quotes the options it
    // passes on, which leaves an empty argument behind each quoted one but the last.
    return {{{"-debug", AppOption::PREFIX, takeFlag(options.debug)},
             {"-m=", AppOption::PREFIX, takeUnsigned(options.minResponseMs)},
             {"-e=", AppOption::PREFIX, encapsulated}},
            usageText,
            takeFirst(options.mapName),
            result::ok};
}

int readAddressKey(Options& options)
{
    Inifile::Ptr master = Inifile::findInifile(app::mbtcpsl::masterIni);
    if (!master)
        return result::iniNotLoaded;
    if (!options.addressKey.empty()) {
        const std::string value = master->getValue(options.addressKey, "");
        const int address = fromString(value);
        if (address > 0)
            options.rtuAddress = static_cast<unsigned>(address);
    }
    return 0;
}

// A connection: a frame for another slave, a short frame or a bad CRC ends it like a
// time-out or the peer's close, for on TCP nothing else shares the line. An RTU frame
// ends at its first gap of 10 ms, so only an MBAP frame can come too slowly.
void serve(int socket, ModbusMap* map, const Options& options, ConnectionCap::Place place, const std::string& name)
{
    MbServeLink link;
    link.timeoutMs = [] { return app::mbtcpsl::idleLimitMs.load(); };
    link.connection = true;
    // The idle limit that ended the connection; 0: something else did.
    int idleLimitPassedMs = 0;
    link.awaitRequest = [place, &idleLimitPassedMs](int timeoutMs) {
        const int ready = app::mbtcpsl::connections.awaitRequest(place, timeoutMs);
        if (ready == 0)
            idleLimitPassedMs = timeoutMs;
        return ready;
    };
    link.minResponseMs = options.minResponseMs;
    link.debug = options.debug;
    if (options.encapsulated) {
        MbRtu rtu(socket, socket, map, options.rtuAddress);
        mbServe(rtu, link);
    } else {
        MbTcp tcp(socket, map, app::mbtcpsl::requestLimitMs.load());
        mbServe(tcp, link);
        if (tcp.frameTooSlow())
            app::mbtcpsl::connections.logSlow(name, "no whole request within", tcp.requestLimitMs());
    }
    if (idleLimitPassedMs > 0)
        app::mbtcpsl::connections.logSlow(name, "no request within", idleLimitPassedMs);
}

// The inet daemon starts an instance per connection: a map that is not loaded is
// named in the log once per start of the daemon, not for every connection a master
// makes. Map names come from the engineer's command lines, not from peers; the
// memory is bounded all the same.
class MissingMaps {
public:
    /// Whether the missing map of this daemon start is to be logged now.
    bool firstReport(uint64_t daemon, const std::string& mapName)
    {
        std::lock_guard lock(mutex_);
        const auto key = std::make_pair(daemon, mapName);
        if (std::find(reported_.begin(), reported_.end(), key) != reported_.end())
            return false;
        if (reported_.size() >= kRemembered)
            reported_.pop_front();
        reported_.push_back(key);
        return true;
    }

private:
    static constexpr size_t kRemembered = 64;
    std::mutex mutex_;
    std::deque<std::pair<uint64_t, std::string>> reported_;
};

// Never destroyed: a connection's app may still ask while the program exits.
MissingMaps& missingMaps = *new MissingMaps;

}  // namespace

void* mbtcpslApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    Options options;
    const AppOptionTable table = optionTable(options);
    ConnectionCap::Place place = ConnectionCap::noPlace;
    AppCourse course;
    // One instance per connection, each quiet: no start, initialisation or end line.
    course.logStarted = false;
    course.admit = [thread, &place] {
        place = app::mbtcpsl::connections.admit(thread->getStdIo(), thread->getName());
        return place != ConnectionCap::noPlace;
    };
    course.options = &table;
    course.initialise = [&options] { return readAddressKey(options); };
    course.initialisedWord = nullptr;
    course.run = [&] {
        ModbusMap* map = ModbusMap::attach(options.mapName);
        if (map == nullptr) {
            if (missingMaps.firstReport(thread->getStarterNumber(), options.mapName))
                tdebug(3, "%s: Modbus map %s not loaded: its connections are closed", thread->getName().c_str(),
                       options.mapName.c_str());
            return result::mapNotFound;
        }
        const int socket = thread->getStdIo();
        const int flags = fcntl(socket, F_GETFL);
        if (flags >= 0)
            fcntl(socket, F_SETFL, flags | O_NONBLOCK);
        serve(socket, map, options, place, thread->getName());
        map->detach();
        return result::ok;
    };
    course.release = [&place] { app::mbtcpsl::connections.leave(place); };
    course.storesResult = false;
    course.ended = [&place] { app::mbtcpsl::connections.release(place); };
    course.logEnd = false;
    return runAppCourse(thread, course);
}
