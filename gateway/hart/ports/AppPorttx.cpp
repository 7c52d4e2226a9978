#include "AppPorttx.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "AppOptions.h"
#include "AppPortrx.h"
#include "AppSkeleton.h"
#include "AppSyslogger.h"
#include "ClassDbase.h"
#include "ClassEventFlags.h"
#include "ClassInifile.h"
#include "ClassQueue.h"
#include "ClassThread.h"
#include "CommsLib.h"
#include "DiagLib.h"
#include "HartTask.h"
#include "PortWord.h"
#include "ResultCodes.h"
#include "TimeLib.h"
#include "TunnelPaths.h"

namespace {

constexpr int kPortQueueDepth = 1024;
constexpr uint32_t kTransmitting = 1;
constexpr uint32_t kFrameSent = 2;

enum Diag { FRAMES = 0, ECHO_FRAMES = 1, SOCKET_FRAMES = 2, SERIAL_FRAMES = 3, BYTES = 4, ECHOES = 5,
            SOCKET_BYTES = 6, SERIAL_WORDS = 7, FAILED_WRITES = 8, SOCKET_FAILURES = 9, DROPPED = 10,
            DROPPED_TUNNEL = 11, LAST_FRAME_TIME = 20 };

struct Porttx {
    Thread* thread = nullptr;
    int channel = app::portrx::defaultHartChannel;
    int modemChannel = app::portrx::defaultModemChannel;  // 0: none
    bool debug = false;
    Inifile::Ptr master;
    int fd = -1;
    int baud = 1200;
    double msPerByte = 0;
    Dbase* diag = nullptr;
    Queue* txQueue = nullptr;
    EventFlags* events = nullptr;
    Queue* rxQueue = nullptr;
    Queue* modemQueue = nullptr;
};

// One frame on its way to the line.
struct Frame {
    bool started = false;
    bool tunnel = false;
    int bytesWritten = 0;
    bool echoes = false;
    bool socketCopy = false;
    bool serialCopy = false;
    bool failed = false;
};

std::string usageText()
{
    using namespace app::porttx;
    return Thread::usageText(name, " [<opts>]", desc, {},
                             {"    -?               Show options", "    -d               Debug ON [Off]"});
}

int initialise(Porttx& p)
{
    using namespace app::porttx;
    p.diag = Dbase::findObject(app::hart::loopTag(diagsTagn));
    p.master = Inifile::findInifile(app::hart::masterIni);
    if (!p.master)
        return result::iniNotLoaded;
    if (harttask::operMode(*p.master) == app::hart::operModeMultiplexer) {
        p.channel = 2;
        p.modemChannel = 0;
        p.baud = static_cast<int>(harttask::iniUnsigned(*p.master, app::hart::portSection, "BAUDRATE", 1200));
    }
    p.msPerByte = 11000.0 / (p.baud > 0 ? p.baud : 1200);

    p.events = new EventFlags(app::hart::channelName(txEvFlagsHartName, p.channel), txEvFlagsHartDesc);
    if (!p.events->isCreated())
        return result::ownObjectMissing;
    p.txQueue = new Queue(app::hart::channelName(txQueueHartName, p.channel), txQueueHartDesc, kPortQueueDepth,
                          sizeof(uint32_t), true);
    if (!p.txQueue->isCreated())
        return result::ownObjectMissing;

    int rc = result::ok;
    p.rxQueue = Queue::findObject(app::hart::channelName(app::portrx::rxQueueHartName, p.channel));
    if (!p.rxQueue)
        rc = result::objectMissing;
    if (p.modemChannel != 0) {
        p.modemQueue = Queue::findObject(app::hart::channelName(app::portrx::txQueueModemName, p.modemChannel));
        if (!p.modemQueue)
            rc = result::objectMissing;
    }
    // A descriptor of its own on portrx's port: portrx may close the port while
    // porttx still writes, and the number could then name another file.
    const int port = portrxPath();
    CommsLib::driver().flush(port, TCIOFLUSH);
    p.fd = port >= 0 ? fcntl(port, F_DUPFD_CLOEXEC, 0) : -1;
    return rc;
}

void trace(Porttx& p, const char* what)
{
    if (sysloggerGetPath() >= 0)
        sysloggerTrace(harttask::stampedLine("TX: ", " %s\r\n", what));
    if (p.debug)
        p.thread->putString(harttask::stampedLine("TXI: ", " %s\r\n", what));
}

void traceByte(Porttx& p, uint8_t byte)
{
    if (sysloggerGetPath() >= 0)
        sysloggerTrace(harttask::stampedLine("TX: ", " [%02X]\r\n", byte));
    if (p.debug) {
        char lines[37] = "";
        if (!CommsLib::getModemStatusText(p.fd, lines))
            lines[0] = '\0';
        p.thread->putString(harttask::stampedLine("TXI: ", " [%02X] {%s}\r\n", byte, lines));
    }
}

void startFrame(Porttx& p, Frame& f, uint32_t word)
{
    p.events->set(~kFrameSent, EventFlags::SET_AND);
    p.events->set(kTransmitting, EventFlags::SET_OR);
    TimeLib::setStartTime();
    trace(p, "RTS ON");
    f.started = true;
    f.tunnel = portword::isTunnel(word);
}

bool belongsToFrame(const Frame& f, uint32_t word)
{
    return f.tunnel ? portword::isTunnel(word) : (word & portword::fromMaster) != 0;
}

// Writes the word's byte; false when the write failed.
bool transmit(Porttx& p, Frame& f, uint32_t word)
{
    const uint8_t byte = portword::byteOf(word);
    const unsigned char bytes[2] = {byte, byte};
    const int n = f.bytesWritten == 0 && (word & portword::fromSerialTunnel) ? 2 : 1;
    const int written = CommsLib::writeBytes(p.fd, bytes, n, 0);
    if (written > 0)
        f.bytesWritten += written;
    if (written != n) {
        DiagLib::incCount(p.diag, FAILED_WRITES);
        f.failed = true;
        return false;
    }
    DiagLib::incCount(p.diag, BYTES);
    if (portword::isTunnel(word)) {
        if (p.rxQueue)
            p.rxQueue->tx(&word);
        DiagLib::incCount(p.diag, ECHOES);
        f.echoes = true;
    }
    if (word & portword::fromMaster) {
        if (const int copied = tunnelWriteSocket(&byte, 1); copied != 0) {
            DiagLib::incCount(p.diag, copied > 0 ? SOCKET_BYTES : SOCKET_FAILURES);
            f.socketCopy = true;
        }
        if (modemrxGetSerialPath() >= 0 && p.modemQueue) {
            p.modemQueue->tx(&word);
            DiagLib::incCount(p.diag, SERIAL_WORDS);
            f.serialCopy = true;
        }
    }
    traceByte(p, byte);
    return true;
}

// Holds the frame until it has had its time on the line, measured from its start.
void pace(Porttx& p, const Frame& f)
{
    const int due = static_cast<int>(f.bytesWritten * p.msPerByte);
    const int elapsed = TimeLib::getMS();
    if (elapsed >= 0 && due > elapsed)
        TimeLib::sleepMS(static_cast<uint32_t>(due - elapsed));
    DiagLib::incCount(p.diag, FRAMES);
    DiagLib::setTS(p.diag, LAST_FRAME_TIME, nullptr);
}

void endFrame(Porttx& p, const Frame& f)
{
    trace(p, "RTS OFF");
    if (f.echoes)
        DiagLib::incCount(p.diag, ECHO_FRAMES);
    if (f.socketCopy)
        DiagLib::incCount(p.diag, SOCKET_FRAMES);
    if (f.serialCopy)
        DiagLib::incCount(p.diag, SERIAL_FRAMES);
    p.events->set(kFrameSent, EventFlags::SET_OR);
    p.events->set(~kTransmitting, EventFlags::SET_AND);
}

// One frame, from its first word to its end word or a failure; false when a write
// failed.
bool frameCycle(Porttx& p)
{
    Frame f;
    for (;;) {
        uint32_t word = 0;
        if (p.txQueue->rx(&word, Queue::waitForever) != result::ok)
            break;
        if (!f.started)
            startFrame(p, f, word);
        if (!belongsToFrame(f, word)) {
            DiagLib::incCount(p.diag, portword::isTunnel(word) ? DROPPED_TUNNEL : DROPPED);
            continue;
        }
        if (word & portword::endOfFrame)
            break;
        if (!transmit(p, f, word))
            break;
    }
    if (!f.failed && f.bytesWritten > 0)
        pace(p, f);
    endFrame(p, f);
    return !f.failed;
}

int work(Porttx& p)
{
    int result = result::ok;
    if (harttask::stopRequested(*p.thread, result))
        return result;
    for (;;) {
        if (!frameCycle(p) && harttask::stopRequested(*p.thread, result))
            return result;
    }
}

}  // namespace

void* porttxApp(void* arg)
{
    Porttx p;
    p.thread = static_cast<Thread*>(arg);
    const AppOptionTable options{{{"-d", AppOption::EXACT, takeFlag(p.debug)}}, usageText};
    AppCourse course;
    course.options = &options;
    course.initialise = [&p] { return initialise(p); };
    course.run = [&p] { return work(p); };
    course.release = [&p] {
        // The data link and modemrx may still hold the queue and the events.
        harttask::retire(p.txQueue);
        harttask::retire(p.events);
        if (p.fd >= 0)
            close(p.fd);
    };
    return runAppCourse(p.thread, course);
}
