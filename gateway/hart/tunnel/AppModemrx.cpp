#include "AppModemrx.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "AppHartprot.h"
#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassDbase.h"
#include "ClassInifile.h"
#include "ClassQueue.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "CommsLib.h"
#include "Conversions.h"
#include "DevicePaths.h"
#include "DiagLib.h"
#include "GPIOLib.h"
#include "HartLib.h"
#include "HartTask.h"
#include "PortWord.h"
#include "ResultCodes.h"
#include "SockLib.h"
#include "TunnelPaths.h"

namespace {

std::atomic<int> serialPortMode{0};

enum Interface { RS232 = 0, RS422 = 1, RS485 = 2, NOT_CHOSEN = 3 };
enum Diag { PC_BYTES = 0, SOCKET_BYTES = 1, IDLE_DROPS = 3, TIMEOUTS = 4, READ_FAILURES = 5, QUEUED = 6, ENDED = 7,
            LAST_TIME = 20 };
constexpr int kStatsPcBytes = 29;
// A PC that pauses longer than this inside a frame has ended it.
constexpr int kInterByteMs = 20;
// How long a PC waits for the tunnel that a PC which hung up still holds: its
// thread runs at time-sharing and sees the hang-up once real-time work leaves it a
// turn.
constexpr int kLetGoMs = 2000;

struct Modemrx {
    Thread* thread = nullptr;
    int hartChannel = app::modemrx::defaultHartChannel;
    int modemChannel = app::modemrx::defaultModemChannel;
    bool debug = false;
    bool multiplexer = false;
    bool socketMode = false;
    int interface = NOT_CHOSEN;
    Inifile::Ptr master;
    Queue* portTxQueue = nullptr;
    Dbase* diag = nullptr;
    Dbase* stats = nullptr;
    int readFd = -1;
    int writeFd = -1;
    termios savedRead{};
    termios savedWrite{};
};

// The recogniser and what was passed on of the current frame.
struct FrameState {
    HartLib::MsgState state = HartLib::IDLE;
    int index = 0;
    int due = 0;
    int addressIndex = 0;
    int countIndex = 0;
    bool addressFlag = false;
    bool passedOn = false;
};

std::string usageText()
{
    using namespace app::modemrx;
    std::string text = "\r\nSyntax:    " + std::string(app::modemrx::name) + " [<opts>]\r\n";
    text += "Function:  " + std::string(app::modemrx::desc) + "\r\n";
    text += "Arguments:     None\r\nOptions:\r\n";
    text += "    -?             Show options\r\n";
    text += "    -hc=<cha>      Hart channel number [" + std::to_string(defaultHartChannel) + "]\r\n";
    text += "    -mc=<cha>      Modem channel number [" + std::to_string(defaultModemChannel) + "]\r\n";
    text += "    -d             Enable debug mode\r\n";
    text += "    -rs232         Mode is RS232 [RS422]\r\n";
    text += "    -rs422         Mode is RS422 [RS422]\r\n";
    text += "    -rs485         Mode is RS485 [RS422]\r\n";
    text += "    -s             Socket mode\r\n";
    text += "    -i             HART IP\r\n\r\n";
    return text;
}

AppOptionTable optionTable(Modemrx& m)
{
    return {{{"-hc=", AppOption::PREFIX, takeInt(m.hartChannel)},
             {"-mc=", AppOption::PREFIX, takeInt(m.modemChannel)},
             {"-d", AppOption::PREFIX, takeFlag(m.debug)},
             {"-rs232", AppOption::PREFIX, takeConstant(m.interface, static_cast<int>(RS232))},
             {"-rs422", AppOption::PREFIX, takeConstant(m.interface, static_cast<int>(RS422))},
             {"-rs485", AppOption::PREFIX, takeConstant(m.interface, static_cast<int>(RS485))},
             {"-s", AppOption::PREFIX, takeFlag(m.socketMode)}},
            usageText};
}

void selectInterface(int interface)
{
    const bool a = interface != RS232;
    const bool b = interface == RS485;
    for (auto [pin, high] : {std::pair{app::hart::gpioSelectA, a}, std::pair{app::hart::gpioSelectB, b}}) {
        GPIOLib::exportPin(pin);
        GPIOLib::setDir(pin, "out");
        if (high)
            GPIOLib::setBits(pin);
        else
            GPIOLib::clrBits(pin);
        GPIOLib::unExportPin(pin);
    }
}

int openSerial(Modemrx& m)
{
    if (m.interface == NOT_CHOSEN) {
        const unsigned configured = harttask::iniUnsigned(*m.master, app::hart::portSection, "INTERFACE", RS422);
        m.interface = configured <= RS485 ? static_cast<int>(configured) : RS422;
    }
    selectInterface(m.interface);
    if (CommsLib::serialHartInit(harttask::portDevice(m.modemChannel), m.writeFd, &m.savedWrite, false) != 0) {
        m.writeFd = -1;
        return result::portNotOpened;
    }
    modemrxSetSerialPath(m.writeFd);
    serialPortMode = m.interface;
    if (m.interface == RS232) {
        CommsLib::setRTS(m.writeFd, 0);
        m.readFd = m.writeFd;
        return result::ok;
    }
    // RS-422 and RS-485: the PC's line is driven from this port and read on the next.
    CommsLib::setRTS(m.writeFd, 1);
    if (CommsLib::serialHartInit(harttask::portDevice(m.modemChannel + 1), m.readFd, &m.savedRead, false) != 0) {
        m.readFd = -1;
        return result::portNotOpened;
    }
    return result::ok;
}

int takeSocket(Modemrx& m)
{
    const int fd = m.thread->getStdIo();
    // A PC outside the local subnet would reach the HART loop from anywhere.
    if (SockLib::isSockIpRemote(fd, DevicePaths::networkInterface(app::modemrx::localInterface).c_str())) {
        tdebug(6, "%s: Remote peer refused", m.thread->getName().c_str());
        return result::stopped;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        std::printf("Cannot set path into non-blocking!\r\n");
        std::fflush(stdout);
    }
    // The tunnel serves one PC: one that is gone without a word must not keep it.
    SockLib::findDeadPeers(fd);
    if (!modemrxTakeSocketPath(fd, kLetGoMs))
        return result::stopped;  // one PC at a time
    m.readFd = fd;
    return result::ok;
}

int initialise(Modemrx& m)
{
    using namespace app::modemrx;
    m.master = Inifile::findInifile(app::hart::masterIni);
    if (!m.master)
        return result::iniNotLoaded;
    const unsigned operMode = harttask::operMode(*m.master);
    if (operMode == app::hart::operModeMultiplexer) {
        m.hartChannel = 2;
        m.multiplexer = true;
    }
    if (!m.socketMode
        && (harttask::iniUnsigned(*m.master, app::hart::portSection, "MODE", 0) != 0 || operMode != 0))
        return result::stopped;  // the port is not the tunnel's

    int rc = result::ok;
    m.portTxQueue = Queue::findObject(app::hart::channelName(app::porttx::txQueueHartName, m.hartChannel));
    if (!m.portTxQueue || !m.portTxQueue->isCreated())
        rc = result::objectMissing;
    m.diag = Dbase::findObject(app::hart::loopTag(diagsTagn));
    m.stats = Dbase::findObject(app::hart::loopTag(diagsTagn2));

    const int opened = m.socketMode ? takeSocket(m) : openSerial(m);
    return opened != result::ok ? opened : rc;
}

void debugByte(Modemrx& m, uint8_t b, bool idle)
{
    if (m.debug)
        m.thread->putString(harttask::stampedLine("TUN: ", idle ? " [%02X] IDLE\r\n" : " [%02X]\r\n", b));
}

void debugEvent(Modemrx& m, bool complete)
{
    if (m.debug)
        m.thread->putString(harttask::stampedLine("TUN: ", complete ? " COMPLETE\r\n" : " Timeout\r\n"));
}

class Tunnel {
public:
    explicit Tunnel(Modemrx& m)
        : m_(m),
          mark_(m.socketMode ? portword::fromSocketTunnel : portword::fromSerialTunnel),
          ownMasterBit_(isPrimaryMaster() ? 0x80 : 0x00)
    {
    }

    /// Runs until the PC's line or connection fails; the result to log.
    int run();

private:
    void onByte(uint8_t b);
    void onTimeout();
    int lost();
    void endFrame() { queue(mark_ | portword::endOfFrame); }
    void queue(uint32_t word) { m_.portTxQueue->tx(&word); }
    void clear()
    {
        f_ = FrameState{};
        waitMs_ = 0;
    }
    void stamp() { DiagLib::setTS(m_.diag, LAST_TIME, nullptr); }

    Modemrx& m_;
    const uint32_t mark_;
    const uint8_t ownMasterBit_;
    FrameState f_;
    int waitMs_ = 0;  // 0: no limit
};

int Tunnel::run()
{
    ParityUnmarker unmarker;
    for (;;) {
        const int ready = CommsLib::waitByte(m_.readFd, waitMs_);
        if (ready == 0) {
            unmarker.reset();
            onTimeout();
            continue;
        }
        if (ready < 0)
            return lost();
        uint8_t b = 0;
        if (::read(m_.readFd, &b, 1) != 1) {
            if (!m_.socketMode)
                continue;
            return lost();
        }
        if (m_.socketMode) {
            DiagLib::incCount(m_.diag, SOCKET_BYTES);
            onByte(b);
            continue;
        }
        // The PC's serial port marks parity errors: a byte received with one ends
        // the frame as a pause would.
        const ParityUnmarker::Result data = unmarker.feed(b);
        if (!data.ready)
            continue;
        if (data.parityError)
            onTimeout();
        else
            onByte(data.byte);
    }
}

void Tunnel::onByte(uint8_t b)
{
    DiagLib::incCount(m_.diag, PC_BYTES);
    DiagLib::incCount(m_.stats, kStatsPcBytes);
    stamp();
    const bool hadAddress = f_.addressFlag;
    f_.state = HartLib::getFrameState(f_.state, b, f_.index, f_.due, f_.addressIndex, f_.countIndex, f_.addressFlag);
    if (f_.state == HartLib::IDLE) {
        DiagLib::incCount(m_.diag, IDLE_DROPS);
        debugByte(m_, b, true);
        // Preambles already passed on must not leave porttx holding a PC frame open.
        if (f_.passedOn)
            endFrame();
        clear();
        return;
    }
    debugByte(m_, b, false);
    queue(mark_ | b);
    DiagLib::incCount(m_.diag, QUEUED);
    f_.passedOn = true;
    // A request in the gateway's own master's name would draw a reply that the data
    // link takes for the gateway's.
    const bool cut = !m_.multiplexer && !hadAddress && f_.addressFlag && (b & 0x80) == ownMasterBit_;
    if (f_.state == HartLib::COMPLETE || cut) {
        endFrame();
        DiagLib::incCount(m_.diag, ENDED);
        debugEvent(m_, true);
        clear();
        return;
    }
    waitMs_ = kInterByteMs;
}

// The PC's line or connection has failed. A frame it left half sent is ended, or
// porttx would hold it open and drop the gateway's own frames for good.
int Tunnel::lost()
{
    DiagLib::incCount(m_.diag, READ_FAILURES);
    if (f_.passedOn)
        endFrame();
    return result::stopped;
}

void Tunnel::onTimeout()
{
    stamp();
    DiagLib::incCount(m_.diag, TIMEOUTS);
    if (f_.passedOn)
        endFrame();
    debugEvent(m_, false);
    clear();
}

}  // namespace

bool modemrxGetSerialPortUseRts()
{
    return serialPortMode.load() != RS232;
}

void* modemrxApp(void* arg)
{
    Modemrx m;
    m.thread = static_cast<Thread*>(arg);
    const AppOptionTable options = optionTable(m);
    AppCourse course;
    course.options = &options;
    course.initialise = [&m] { return initialise(m); };
    course.initialisedWord = "Initialized";
    // A missing port transmit queue ends the app only after its initialisation is
    // reported.
    course.reported = [](int result) { return result == result::ok || result == result::objectMissing; };
    course.run = [&m] { return Tunnel(m).run(); };
    course.release = [&m] {
        if (m.socketMode && m.readFd >= 0)
            modemrxSetSocketPath(-1);  // before the record closes the connection
    };
    course.storesResult = false;
    return runAppCourse(m.thread, course);
}
