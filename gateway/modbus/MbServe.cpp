#include "MbServe.h"

#include <cstdio>
#include <sstream>
#include <string>

#include "ClassMbFraming.h"
#include "CommsLib.h"
#include "Globals.h"
#include "TimeLib.h"

namespace {

void writeTrace(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void traceFrame(const char* label, const MbFraming& framing)
{
    const auto frame = framing.frame();
    std::stringstream ss;
    CommsLib::dumpBuf(ss, label, frame.data(), static_cast<int>(frame.size()));
    ss << Globals::nl;
    writeTrace(ss.str());
}

}  // namespace

void mbServe(MbFraming& framing, const MbServeLink& link)
{
    for (;;) {
        const int timeoutMs = link.timeoutMs();
        if (link.awaitRequest && !framing.readAhead()) {
            if (link.awaitRequest(timeoutMs) <= 0)
                return;
            framing.inputSeen();
        }
        const int got = framing.readFrame(timeoutMs);
        if (got < 1) {
            if (link.connection)
                return;
            // Read errors are not reported: no frame, and the next read.
            if (got < 0)
                TimeLib::sleepMS(static_cast<uint32_t>(link.errorPauseMs));
            continue;
        }
        if (link.debug)
            traceFrame("RX: ", framing);
        if (framing.processFrame() <= 0)
            continue;
        if (link.debug) {
            if (const char* reason = framing.exceptionReason())
                writeTrace(std::string("EX: ") + reason + Globals::nl);
            traceFrame("TX: ", framing);
        }
        if (link.minResponseMs > 0)
            TimeLib::sleepMS(link.minResponseMs);
        if (framing.writeFrame() < 0)
            return;
    }
}
