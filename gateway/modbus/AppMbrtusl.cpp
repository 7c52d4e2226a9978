#include "AppMbrtusl.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassInifile.h"
#include "ClassMbRtu.h"
#include "ClassModbusMap.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "CommsLib.h"
#include "Conversions.h"
#include "DevicePaths.h"
#include "GPIOLib.h"
#include "MbServe.h"
#include "ResultCodes.h"

namespace {

constexpr unsigned kPortFlags = O_RDWR | O_NOCTTY | O_NONBLOCK;

// A setting that was not given on the command line: -1 for the signed ones, 0 for
// the counts.
struct Settings {
    std::string mapName;
    int channel = -1;
    long long address = -1;
    unsigned baudRate = 0;
    unsigned dataBits = 0;
    unsigned stopBits = 0;
    long long parity = -1;
    int interface = 3;
    unsigned minResponseMs = app::mbrtusl::defaultMinResponseMs;
    bool debug = false;
    bool manualFlush = false;
};

struct Port {
    int input = -1;
    int output = -1;
};

std::string bracket(int value)
{
    return " [" + toString(value) + "]";
}

std::string usageText()
{
    using namespace app::mbrtusl;
    return Thread::usageText(
        name, " [<opts>] name", desc, {std::string("    name   MODBUS map name[") + sModbusMapName + "]"},
        {"    -?                 Show options",
         "    -a=<address>       Address" + bracket(static_cast<int>(defaultAddress)),
         "    -b=<baud rate>     Baud rate" + bracket(static_cast<int>(defaultBaudRate)),
         "    -c=<number>        Channel number (/com/?)" + bracket(defaultChannel),
         "    -d=<data bits>     Data bits" + bracket(static_cast<int>(defaultDataBits)),
         "    -debug             Enable debug [disabled]",
         "    -i=<interface>     Interface (RS232=" + toString(RS232) + ",RS422=" + toString(RS422) +
             ",RS485=" + toString(RS485) + ")" + bracket(usageInterface),
         "    -m=<min response>  Minimum response time" + bracket(static_cast<int>(defaultMinResponseMs)),
         "    -mf                Use manual flush", "    -p=<parity>        Parity",
         "    -s=<stop bits>     Stop bits" + bracket(static_cast<int>(defaultStopBits)),
         "    -st=<delay>        Delay time in RS485 mode" + bracket(usageRs485DelayMs)});
}

AppOptionTable optionTable(Settings& s)
{
    auto take = [](auto& target) {
        return [&target](const std::string& value) {
            target = fromStringUnsigned(value);
            return 0;
        };
    };
    auto takeChannel = [&s](const std::string& value) {
        s.channel = static_cast<int>(fromStringUnsigned(value));
        return 0;
    };
    return {{{"-mf", AppOption::EXACT, takeFlag(s.manualFlush)},
             {"-a=", AppOption::PREFIX, take(s.address)},
             {"-b=", AppOption::PREFIX, take(s.baudRate)},
             {"-c=", AppOption::PREFIX, takeChannel},
             {"-d=", AppOption::PREFIX, take(s.dataBits)},
             {"-debug", AppOption::PREFIX, takeFlag(s.debug)},
             {"-p=", AppOption::PREFIX, take(s.parity)},
             {"-s=", AppOption::PREFIX, take(s.stopBits)},
             {"-m=", AppOption::PREFIX, take(s.minResponseMs)}},
            usageText,
            takeFirst(s.mapName)};
}

// The port's key from "master"; false when it is absent or empty.
bool portValue(const Inifile& master, const char* key, unsigned& value)
{
    const std::string text = master.getValue(Inifile::createKey(app::mbrtusl::portSection, key), "");
    if (text.empty())
        return false;
    value = fromStringUnsigned(text);
    return true;
}

void fromPort(const Inifile& master, const char* key, unsigned& setting, unsigned fallback)
{
    if (setting != 0)
        return;
    if (!portValue(master, key, setting))
        setting = fallback;
}

void selectInterface(int interface)
{
    using namespace app::mbrtusl;
    const bool a = interface != RS232;
    const bool b = interface == RS485;
    for (auto [pin, high] : {std::pair{gpioSelectA, a}, std::pair{gpioSelectB, b}}) {
        GPIOLib::exportPin(pin);
        GPIOLib::setDir(pin, "out");
        if (high)
            GPIOLib::setBits(pin);
        else
            GPIOLib::clrBits(pin);
        GPIOLib::unExportPin(pin);
    }
}

// Parity 0 none, 1 odd, any other number even.
CommsLib::Parity parityOf(long long parity)
{
    return parity == 0 ? CommsLib::NOPARITY : parity == 1 ? CommsLib::ODDPARITY : CommsLib::EVENPARITY;
}

int openChannel(long long channel, const Settings& s, int& fd)
{
    const std::string device = DevicePaths::resolve(app::mbrtusl::devicePrefix + std::to_string(channel));
    termios saved{};
    // RS-485 mode on and input parity checking off, whatever the interface.
    return CommsLib::serialOpenPort(device, fd, kPortFlags, static_cast<int>(s.baudRate),
                                    static_cast<int>(s.dataBits), parityOf(s.parity), static_cast<int>(s.stopBits),
                                    &saved, true, false);
}

int initialise(Settings& s, Port& port, ModbusMap*& map)
{
    using namespace app::mbrtusl;
    Inifile::Ptr master = Inifile::findInifile(masterIni);
    if (!master)
        return result::iniNotLoaded;

    // A bridge or multiplexer gateway runs no RTU slave.
    const std::string operMode = master->getValue(Inifile::createKey("SYSTEM", "OPERMODE"), "");
    if (!operMode.empty() && fromString(operMode) != 0)
        return result::stopped;

    if (s.channel < 0)
        s.channel = defaultChannel;
    // The port serves the modem tunnel instead.
    const std::string mode = master->getValue(Inifile::createKey(portSection, "MODE"), "");
    if (!mode.empty() && fromString(mode) != modeModbus)
        return result::stopped;

    if (s.address < 0) {
        unsigned address = 0;
        s.address = portValue(*master, "ADDR", address) ? address : defaultAddress;
    }
    if (s.mapName.empty())
        s.mapName = sModbusMapName;
    map = ModbusMap::attach(s.mapName);
    if (map == nullptr) {
        tdebug(3, "%s: Modbus map %s not loaded", app::mbrtusl::name, s.mapName.c_str());
        return result::mapNotFound;
    }

    fromPort(*master, "BAUDRATE", s.baudRate, defaultBaudRate);
    fromPort(*master, "DATABITS", s.dataBits, defaultDataBits);
    fromPort(*master, "STOPBITS", s.stopBits, defaultStopBits);
    if (s.parity < 0) {
        unsigned parity = 0;
        s.parity = portValue(*master, "PARITY", parity) ? parity : defaultParity;
    }

    unsigned interface = 0;
    s.interface = portValue(*master, "INTERFACE", interface) && interface <= RS485 ? static_cast<int>(interface)
                                                                                   : defaultInterface;
    selectInterface(s.interface);

    if (openChannel(s.channel, s, port.output) != 0)
        return result::portNotOpened;
    if (s.interface == RS232) {
        port.input = port.output;
        CommsLib::setRTS(port.output, 0);
    } else if (openChannel(s.channel + 1LL, s, port.input) != 0) {
        // RS-422 and RS-485 receive on the next channel's device.
        close(port.output);
        port.output = -1;
        return result::portNotOpened;
    }
    return 0;
}

[[noreturn]] void serve(const Settings& s, const Port& port, ModbusMap* map)
{
    MbRtu rtu(port.input, port.output, map, static_cast<unsigned>(s.address));
    MbServeLink link;
    link.timeoutMs = [] { return app::mbrtusl::frameTimeoutMs; };
    link.errorPauseMs = app::mbrtusl::readErrorPauseMs;
    link.minResponseMs = s.minResponseMs;
    link.debug = s.debug;
    for (;;)
        mbServe(rtu, link);  // a serial line is served for ever
}

}  // namespace

void* mbrtuslApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    Settings settings;
    Port port;
    ModbusMap* map = nullptr;
    const AppOptionTable options = optionTable(settings);
    AppCourse course;
    course.options = &options;
    course.initialise = [&] { return initialise(settings, port, map); };
    course.run = [&]() -> int { serve(settings, port, map); };
    course.release = [&map] {
        if (map)
            map->detach();
    };
    return runAppCourse(thread, course);
}
