#pragma once
// Running the Modbus apps in a test: the function table rows, and an app run to its
// end on one end of a socket pair, as the shell runs it on its console.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "AppMb.h"
#include "AppMbrtusl.h"
#include "AppMbtcpsl.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "TestSupport.h"

namespace mbtest {

inline void registerModbusApps()
{
    Thread::addFunctionTableEntry(app::mb::name, mbApp, app::mb::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::mbrtusl::name, mbrtuslApp, app::mbrtusl::desc, 0, SCHED_RR);
    Thread::addFunctionTableEntry(app::mbtcpsl::name, mbtcpslApp, app::mbtcpsl::desc, 0, SCHED_RR);
    if (!InitLib::initMutex)
        InitLib::init();
}

struct AppRun {
    int result = -1;  ///< the app's own result (32 not turned into 0)
    std::string output;
};

/// Runs commandLine to its end (not detached) and collects what it wrote.
inline AppRun runApp(const std::string& commandLine)
{
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    AppRun run;
    Thread::Start start = Thread::start(commandLine, false, pair[1], 0);
    EXPECT_TRUE(start.created) << commandLine;
    if (!start.thread) {
        close(pair[0]);
        close(pair[1]);
        return run;
    }
    start.thread->wait(nullptr);
    run.result = start.thread->getResult();
    delete start.thread;  // closes the app's end
    run.output = testsupport::readToEnd(pair[0], 5000);
    close(pair[0]);
    return run;
}

}  // namespace mbtest
