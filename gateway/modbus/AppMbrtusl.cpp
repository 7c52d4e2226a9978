#include "AppMbrtusl.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "ClassInifile.h"
#include "ClassMbRtu.h"
#include "ClassModbusMap.h"
#include "ClassThread.h"
#include "CommsLib.h"
#include "Conversions.h"
#include "DevicePaths.h"
#include "GPIOLib.h"
#include "Globals.h"
#include "InitLib.h"
#include "ResultCodes.h"
#include "TimeLib.h"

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

int parseArguments(Thread* thread, Settings& s)
{
    for (int i = 1; i < thread->args.argc; ++i) {
        const std::string arg = thread->args.getArgv(i);
        // Options passed on in double quotes leave empty arguments behind them.
        if (arg.empty())
            continue;
        if (arg[0] != '-') {
            if (s.mapName.empty())
                s.mapName = arg;
            continue;
        }
        const std::string prefix = arg.substr(0, 3);
        const std::string rest = arg.size() > 3 ? arg.substr(3) : "";
        if (arg == "-?") {
            thread->putString(usageText());
            return result::stopped;
        } else if (arg == "-mf") {
            s.manualFlush = true;
        } else if (prefix == "-a=") {
            s.address = fromStringUnsigned(rest);
        } else if (prefix == "-b=") {
            s.baudRate = fromStringUnsigned(rest);
        } else if (prefix == "-c=") {
            s.channel = static_cast<int>(fromStringUnsigned(rest));
        } else if (prefix == "-d=") {
            s.dataBits = fromStringUnsigned(rest);
        } else if (arg.starts_with("-debug")) {
            s.debug = true;
        } else if (prefix == "-p=") {
            s.parity = fromStringUnsigned(rest);
        } else if (prefix == "-s=") {
            s.stopBits = fromStringUnsigned(rest);
        } else if (prefix == "-m=") {
            s.minResponseMs = fromStringUnsigned(rest);
        } else {
            return result::badOption;
        }
    }
    return 0;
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
    if (map == nullptr)
        return result::mapNotFound;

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

void trace(const char* label, const MbRtu& rtu)
{
    unsigned char frame[MbRtu::bufferSize];
    const int n = rtu.copyFrame(frame);
    std::stringstream ss;
    CommsLib::dumpBuf(ss, label, frame, n);
    ss << Globals::nl;
    const std::string line = ss.str();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void serve(const Settings& s, const Port& port, ModbusMap* map)
{
    MbRtu rtu(port.input, port.output, map, static_cast<unsigned>(s.address));
    for (;;) {
        // Read errors are not reported: no frame, and the next read.
        const int got = rtu.readFrame(app::mbrtusl::frameTimeoutMs);
        if (got < 0)
            TimeLib::sleepMS(app::mbrtusl::readErrorPauseMs);
        if (got < 1)
            continue;
        if (s.debug)
            trace("RX: ", rtu);
        if (rtu.processFrame() == 0)
            continue;
        if (s.debug)
            trace("TX: ", rtu);
        TimeLib::sleepMS(s.minResponseMs);
        rtu.writeFrame();
    }
}

}  // namespace

void* mbrtuslApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    InitLib::lock();
    Settings settings;
    Port port;
    ModbusMap* map = nullptr;
    int result = parseArguments(thread, settings);
    if (result == 0)
        result = initialise(settings, port, map);
    thread->initDone(result);
    if (result != 0) {
        if (map)
            map->detach();
        return thread->finish(result);
    }
    serve(settings, port, map);
}
