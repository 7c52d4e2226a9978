#include "AppMbtcpsl.h"

#include <fcntl.h>

#include <cctype>
#include <string>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassInifile.h"
#include "ClassMbRtu.h"
#include "ClassMbTcp.h"
#include "ClassModbusMap.h"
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
    link.awaitRequest = [place](int timeoutMs) { return app::mbtcpsl::connections.awaitRequest(place, timeoutMs); };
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
}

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
        if (map == nullptr)
            return result::mapNotFound;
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
