#include "AppPortrx.h"

#include <fcntl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "AppSyslogger.h"
#include "ClassDbase.h"
#include "ClassInifile.h"
#include "ClassMsg.h"
#include "ClassQueue.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "CommsLib.h"
#include "Conversions.h"
#include "DevicePaths.h"
#include "DiagLib.h"
#include "GPIOLib.h"
#include "HartTask.h"
#include "PortWord.h"
#include "ResultCodes.h"
#include "TimeLib.h"
#include "TunnelPaths.h"

using harttask::iniUnsigned;
using harttask::portDevice;

namespace {

std::atomic<int> baudrate{1200};
std::atomic<int> portPathNumberWrite{-1};
std::atomic<int> portPathNumberRead{-1};

constexpr int kPortQueueDepth = 1024;
constexpr unsigned kPortFlags = O_RDWR | O_NOCTTY | O_NONBLOCK;
// A port that keeps failing (a line gone, a device error) is read again after a
// pause: portrx runs at a real-time priority and must not spin.
constexpr uint32_t kReadErrorPauseMs = 100;

enum Diag { BYTES = 0, SOCKET_COPIES = 1, SERIAL_COPIES = 2, FAILED_READS = 3, SOCKET_FAILURES = 4, PARITY = 5,
            LAST_BYTE_TIME = 20 };

struct Portrx {
    Thread* thread = nullptr;
    int hartChannel = app::portrx::defaultHartChannel;
    int modemChannel = app::portrx::defaultModemChannel;
    bool debug = false;
    Inifile::Ptr master;
    Dbase* diag = nullptr;
    Queue* rxQueue = nullptr;
    Queue* modemQueue = nullptr;
    int readFd = -1;
    int writeFd = -1;
    termios savedRead{};
    termios savedWrite{};
    timeval previous{};
    bool havePrevious = false;
};

std::string usageText()
{
    using namespace app::portrx;
    return Thread::usageText(name, " [<opts>]", desc, {},
                             {"    -?             Show options",
                              "    -hc=<cha>      Hart channel number [" + std::to_string(defaultHartChannel) + "]",
                              "    -mc=<cha>      Modem channel number [" + std::to_string(defaultModemChannel) + "]",
                              "    -d             Debug ON [Off]"});
}

void selectRs485()
{
    for (int pin : {app::hart::gpioSelectA, app::hart::gpioSelectB}) {
        GPIOLib::exportPin(pin);
        GPIOLib::setDir(pin, "out");
        GPIOLib::setBits(pin);
        GPIOLib::unExportPin(pin);
    }
}

int openGeneralPorts(Portrx& p)
{
    const Inifile& ini = *p.master;
    const int baud = static_cast<int>(iniUnsigned(ini, app::hart::portSection, "BAUDRATE", 9600));
    const int dataBits = static_cast<int>(iniUnsigned(ini, app::hart::portSection, "DATABITS", 8));
    const int stopBits = static_cast<int>(iniUnsigned(ini, app::hart::portSection, "STOPBITS", 1));
    baudrate.store(baud);
    selectRs485();
    // RS-485 drives the line from one port and listens on the next.
    if (CommsLib::serialOpenPort(portDevice(p.hartChannel), p.writeFd, kPortFlags, baud, dataBits,
                                 CommsLib::ODDPARITY, stopBits, &p.savedWrite, true, true) != 0) {
        p.writeFd = -1;
        return result::portNotOpened;
    }
    if (CommsLib::serialOpenPort(portDevice(p.hartChannel + 1), p.readFd, kPortFlags, baud, dataBits,
                                 CommsLib::ODDPARITY, stopBits, &p.savedRead, false, true) != 0) {
        p.readFd = -1;
        return result::portNotOpened;
    }
    return result::ok;
}

int initialise(Portrx& p)
{
    using namespace app::portrx;
    p.master = Inifile::findInifile(app::hart::masterIni);
    if (!p.master)
        return result::iniNotLoaded;
    if (harttask::operMode(*p.master) == app::hart::operModeMultiplexer)
        p.hartChannel = 2;

    p.diag = Dbase::findObject(app::hart::loopTag(diagsTagn));
    DiagLib::setCount(p.diag, BYTES, 0);
    DiagLib::setCount(p.diag, FAILED_READS, 0);

    p.rxQueue = new Queue(app::hart::channelName(rxQueueHartName, p.hartChannel), rxQueueHartDesc, kPortQueueDepth,
                          sizeof(uint32_t), true);
    if (!p.rxQueue->isCreated())
        return result::ownObjectMissing;

    if (p.hartChannel == 1) {
        p.modemQueue = new Queue(app::hart::channelName(txQueueModemName, p.modemChannel), txQueueModemDesc,
                                 kPortQueueDepth, sizeof(uint32_t), true);
        if (!p.modemQueue->isCreated())
            return result::ownObjectMissing;
        if (CommsLib::serialHartInit(portDevice(p.hartChannel), p.readFd, &p.savedRead, true) != 0) {
            p.readFd = -1;
            return result::portNotOpened;
        }
        p.writeFd = p.readFd;
        baudrate.store(1200);
    } else if (int rc = openGeneralPorts(p); rc != result::ok) {
        return rc;
    }
    CommsLib::driver().flush(p.readFd, TCIOFLUSH);
    portPathNumberRead.store(p.readFd);
    portPathNumberWrite.store(p.writeFd);
    return result::ok;
}

void release(Portrx& p)
{
    portPathNumberRead.store(-1);
    portPathNumberWrite.store(-1);
    if (p.readFd >= 0)
        CommsLib::serialRestore("", p.readFd, &p.savedRead);
    if (p.writeFd >= 0 && p.writeFd != p.readFd)
        CommsLib::serialRestore("", p.writeFd, &p.savedWrite);
    // porttx and the data link may still hold the queues.
    harttask::retire(p.rxQueue);
    harttask::retire(p.modemQueue);
}

unsigned long msSincePrevious(Portrx& p, const timeval& now)
{
    if (!p.havePrevious)
        return 0;
    const int ms = TimeLib::diffMS(now, p.previous);
    return ms < 0 ? 0 : static_cast<unsigned long>(ms);
}

void passOn(Portrx& p, uint8_t byte, bool parityError, const timeval& when)
{
    if (const int copied = tunnelWriteSocket(&byte, 1); copied != 0)
        DiagLib::incCount(p.diag, copied > 0 ? SOCKET_COPIES : SOCKET_FAILURES);
    if (modemrxGetSerialPath() >= 0 && p.modemQueue) {
        const uint32_t word = byte;
        p.modemQueue->tx(&word);
        DiagLib::incCount(p.diag, SERIAL_COPIES);
    }
    if (sysloggerGetPath() >= 0)
        sysloggerTrace(harttask::stampedLine("RX: ", " [%02X]\r\n", byte));
    DiagLib::incCount(p.diag, BYTES);
    if (p.debug) {
        char lines[37] = "";
        if (!CommsLib::getModemStatusText(p.readFd, lines))
            lines[0] = '\0';
        p.thread->putString(harttask::stampedLine("RXI: ", " [%02X]%s %3lu { %s}\r\n", byte, parityError ? "*" : " ",
                                                  msSincePrevious(p, when), lines));
    }
    p.previous = when;
    p.havePrevious = true;
    const uint32_t word = byte | (parityError ? portword::parityError : 0u);
    p.rxQueue->tx(&word);
}

// A wait or read that gives no byte (a line hung up, a device error): counted each
// time, logged at the first of a run of them.
void readFailed(Portrx& p, bool& failing)
{
    const int error = errno;
    DiagLib::incCount(p.diag, FAILED_READS);
    if (!failing)
        tdebug(3, "%s: Reading the port failed (error %d)", p.thread->getName().c_str(), error);
    failing = true;
    TimeLib::sleepMS(kReadErrorPauseMs);
}

int work(Portrx& p)
{
    ParityUnmarker unmarker;
    int result = result::ok;
    bool failing = false;
    for (;;) {
        if (harttask::stopRequested(*p.thread, result))
            return result;
        for (;;) {
            errno = 0;
            if (CommsLib::waitByte(p.readFd, 0) <= 0) {
                readFailed(p, failing);
                break;
            }
            timeval when{};
            gettimeofday(&when, nullptr);
            DiagLib::setTS(p.diag, LAST_BYTE_TIME, &when);
            uint8_t b = 0;
            if (::read(p.readFd, &b, 1) != 1) {
                readFailed(p, failing);
                break;
            }
            failing = false;
            const ParityUnmarker::Result data = unmarker.feed(b);
            if (!data.ready)
                continue;
            if (data.parityError)
                DiagLib::incCount(p.diag, PARITY);
            passOn(p, data.byte, data.parityError, when);
        }
    }
}

}  // namespace

int portrxBaudRate()
{
    return baudrate.load();
}

int portrxPath()
{
    return portPathNumberWrite.load();
}

void* portrxApp(void* arg)
{
    Portrx p;
    p.thread = static_cast<Thread*>(arg);
    const AppOptionTable options{{{"-hc=", AppOption::PREFIX, takeInt(p.hartChannel)},
                                  {"-mc=", AppOption::PREFIX, takeInt(p.modemChannel)},
                                  {"-d", AppOption::EXACT, takeFlag(p.debug)}},
                                 usageText};
    AppCourse course;
    course.options = &options;
    course.initialise = [&p] { return initialise(p); };
    course.run = [&p] { return work(p); };
    course.release = [&p] { release(p); };
    return runAppCourse(p.thread, course);
}
