#include "AppModemtx.h"

#include <sys/time.h>
#include <termios.h>

#include <string>

#include "AppModemrx.h"
#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassDbase.h"
#include "ClassInifile.h"
#include "ClassQueue.h"
#include "ClassThread.h"
#include "CommsLib.h"
#include "DiagLib.h"
#include "HartLib.h"
#include "HartTask.h"
#include "ResultCodes.h"
#include "TimeLib.h"
#include "TunnelPaths.h"

namespace {

enum Diag { WORDS = 0, BYTES = 1, FRAMES = 2, LAST_FRAME_TIME = 20 };
constexpr int kModemChannel = 2;
constexpr uint32_t kInterByteMs = 20;
// The PC's line driver needs this long to turn around before the first byte and
// after the last.
constexpr uint32_t kRtsTurnaroundMs = 5;
constexpr double kMsPerByte = 9.167;  // 11 bits at 1200 baud

struct Modemtx {
    Thread* thread = nullptr;
    Inifile::Ptr master;
    bool debug = false;
    bool useRts = false;
    int fd = -1;
    Queue* modemQueue = nullptr;
    Dbase* diag = nullptr;
    timeval firstWrite{};
};

std::string usageText()
{
    return Thread::usageText(app::modemtx::name, " [<opts>]", app::modemtx::desc, {},
                             {"    -?               Show options", "    -d               Debug ON [Off]"});
}

int initialise(Modemtx& m)
{
    m.master = Inifile::findInifile(app::hart::masterIni);
    if (!m.master)
        return result::iniNotLoaded;
    m.fd = modemrxGetSerialPath();
    if (m.fd < 0)
        return result::stopped;  // no PC serial port
    m.useRts = modemrxGetSerialPortUseRts();
    int rc = result::ok;
    m.modemQueue = Queue::findObject(app::hart::channelName(app::portrx::txQueueModemName, kModemChannel));
    if (!m.modemQueue || !m.modemQueue->isCreated())
        rc = result::objectMissing;
    CommsLib::driver().flush(m.fd, TCIOFLUSH);
    m.diag = Dbase::findObject(app::hart::loopTag(app::modemtx::diagsTagn));
    return rc;
}

void debugByte(Modemtx& m, uint8_t b, bool idle)
{
    if (m.debug)
        m.thread->putString(harttask::stampedLine("MTX: ", idle ? " [%02X] IDLE\r\n" : " [%02X]\r\n", b));
}

// Writes one byte of a frame; false when the write failed.
bool writeByte(Modemtx& m, uint8_t b, bool first)
{
    const unsigned char bytes[2] = {b, b};
    if (first && !m.useRts)
        return CommsLib::writeBytes(m.fd, bytes, 2, 0) == 2;
    if (first) {
        CommsLib::setRTS(m.fd, 0);
        TimeLib::sleepMS(kRtsTurnaroundMs);
        TimeLib::setStartTime(m.firstWrite);
    }
    return CommsLib::writeBytes(m.fd, bytes, 1, 0) == 1;
}

// One frame from the queue to the PC; false when a write failed.
bool frameCycle(Modemtx& m)
{
    HartLib::MsgState state = HartLib::IDLE;
    int index = 0, due = 0, addressIndex = 0, countIndex = 0;
    bool addressFlag = false;
    int count = 0;
    bool failed = false;
    for (;;) {
        uint32_t word = 0;
        if (m.modemQueue->rx(&word, count == 0 ? Queue::waitForever : kInterByteMs) != result::ok)
            break;
        DiagLib::incCount(m.diag, WORDS);
        const uint8_t b = static_cast<uint8_t>(word & 0xFF);
        state = HartLib::getFrameState(state, b, index, due, addressIndex, countIndex, addressFlag);
        if (state == HartLib::IDLE) {
            debugByte(m, b, true);
            break;
        }
        if (!writeByte(m, b, count == 0)) {
            failed = true;
            break;
        }
        DiagLib::incCount(m.diag, BYTES);
        debugByte(m, b, false);
        ++count;
        if (state == HartLib::COMPLETE) {
            DiagLib::incCount(m.diag, FRAMES);
            DiagLib::setTS(m.diag, LAST_FRAME_TIME, nullptr);
            if (m.debug)
                m.thread->putString(harttask::stampedLine("MTX: ", " COMPLETE\r\n"));
            break;
        }
    }
    if (m.useRts) {
        if (count > 0) {
            HartLib::waitForTx(m.firstWrite, count, kMsPerByte);
            TimeLib::sleepMS(kRtsTurnaroundMs);
        }
        CommsLib::setRTS(m.fd, 1);
    }
    return !failed;
}

int work(Modemtx& m)
{
    int result = result::ok;
    if (harttask::stopRequested(*m.thread, result))
        return result;
    for (;;) {
        if (!frameCycle(m) && harttask::stopRequested(*m.thread, result))
            return result;
    }
}

}  // namespace

void* modemtxApp(void* arg)
{
    Modemtx m;
    m.thread = static_cast<Thread*>(arg);
    const AppOptionTable options{{{"-d", AppOption::EXACT, takeFlag(m.debug)}}, usageText};
    AppCourse course;
    course.options = &options;
    course.initialise = [&m] { return initialise(m); };
    // A missing modem port transmit queue ends the app only after its
    // initialisation is reported.
    course.reported = [](int result) { return result == result::ok || result == result::objectMissing; };
    course.run = [&m] { return work(m); };
    return runAppCourse(m.thread, course);
}
