#include "AppMbtcpsl.h"

#include <fcntl.h>

#include <cctype>
#include <string>

#include "ClassInifile.h"
#include "ClassMbRtu.h"
#include "ClassMbTcp.h"
#include "ClassModbusMap.h"
#include "ClassThread.h"
#include "Conversions.h"
#include "InitLib.h"
#include "ResultCodes.h"
#include "TimeLib.h"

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

int parseArguments(Thread* thread, Options& options)
{
    for (int i = 1; i < thread->args.argc; ++i) {
        const std::string arg = thread->args.getArgv(i);
        // The inet daemon quotes the options it passes on, which leaves an empty
        // argument behind each quoted one but the last.
        if (arg.empty())
            continue;
        if (arg[0] != '-') {
            if (options.mapName.empty())
                options.mapName = arg;
        } else if (arg == "-?") {
            thread->putString(usageText());
        } else if (arg.starts_with("-debug")) {
            options.debug = true;
        } else if (arg.starts_with("-m=")) {
            options.minResponseMs = fromStringUnsigned(arg.substr(3));
        } else if (arg.starts_with("-e=")) {
            options.encapsulated = true;
            if (arg.size() > 3 && std::isdigit(static_cast<unsigned char>(arg[3])))
                options.rtuAddress = fromStringUnsigned(arg.substr(3));
            else
                options.addressKey = arg.substr(3);
        } else {
            return result::badOption;
        }
    }
    return 0;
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

// The minimum response time; a time of 0 makes no system call at all.
void waitMinResponse(unsigned ms)
{
    if (ms > 0)
        TimeLib::sleepMS(ms);
}

void serveRtu(int socket, ModbusMap* map, const Options& options)
{
    MbRtu rtu(socket, socket, map, options.rtuAddress);
    // A frame for another slave, a short frame or a bad CRC ends the connection
    // like a time-out or the peer's close: on TCP nothing else shares the line.
    while (rtu.readFrame(app::mbtcpsl::idleLimitMs.load()) >= 1) {
        if (rtu.processFrame() > 0) {
            waitMinResponse(options.minResponseMs);
            rtu.writeFrame();
        }
    }
}

void serveTcp(int socket, ModbusMap* map, const Options& options)
{
    MbTcp tcp(socket, map);
    while (tcp.readFrame(app::mbtcpsl::idleLimitMs.load()) >= 1) {
        if (tcp.processFrame() == 0)
            continue;
        waitMinResponse(options.minResponseMs);
        if (tcp.writeFrame() < 0)
            break;
    }
}

// The end of every instance: the record goes (closing a detached instance's
// connection) before the count drops, so the count never undercounts open
// connections.
void* end(Thread* thread)
{
    void* exit = thread->finish(0, false);
    --app::mbtcpsl::instances;
    return exit;
}

}  // namespace

void* mbtcpslApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    if (app::mbtcpsl::instances.fetch_add(1) >= app::mbtcpsl::maxInstances) {
        thread->handshake();
        return end(thread);
    }

    InitLib::lock();
    Options options;
    int result = parseArguments(thread, options);
    if (result == 0)
        result = readAddressKey(options);
    thread->initDone(result, nullptr);

    ModbusMap* map = result == 0 ? ModbusMap::attach(options.mapName) : nullptr;
    if (map == nullptr)
        return end(thread);

    const int socket = thread->getStdIo();
    const int flags = fcntl(socket, F_GETFL);
    if (flags >= 0)
        fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    if (options.encapsulated)
        serveRtu(socket, map, options);
    else
        serveTcp(socket, map, options);
    map->detach();
    return end(thread);
}
