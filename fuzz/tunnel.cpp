// The modem tunnel's frames: the input is what a PC's HART software sends to the
// gateway's tunnel socket (its request frames, byte by byte), then the loss of the
// connection. modemrx runs in socket mode on a loopback TCP connection and passes
// the frames it finds to porttx's queue, a stand-in here that is emptied after
// every run.

#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "AppModemrx.h"
#include "ClassInifile.h"
#include "ClassQueue.h"
#include "ClassThread.h"
#include "FuzzSupport.h"
#include "HartNames.h"

namespace {

struct Setup {
    int listener = -1;
    sockaddr_in address{};
    Queue* portQueue = nullptr;
};

Setup setUpOnce()
{
    fuzz::makeTags();
    // The PC must be on the subnet of the gateway's interface: loopback here.
    setenv("KV3_LOCAL_INTERFACE", "lo", 1);
    Inifile::LoadOptions options;
    options.open = [](const std::string&) -> std::unique_ptr<std::istream> {
        return std::make_unique<std::istringstream>("[SYSTEM]\nOPERMODE=0\n");
    };
    if (!Inifile::findInifile("master"))
        Inifile::create("master", "fuzz", options);
    Setup s;
    s.portQueue = new Queue(app::hart::channelName(app::porttx::txQueueHartName, 1), "fuzz", 4096,
                            static_cast<int>(sizeof(uint32_t)), true);
    Thread::addFunctionTableEntry(app::modemrx::name, modemrxApp, app::modemrx::desc, 0, SCHED_OTHER);
    s.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    s.address.sin_family = AF_INET;
    s.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof s.address;
    if (s.listener < 0 || bind(s.listener, reinterpret_cast<sockaddr*>(&s.address), length) != 0 ||
        getsockname(s.listener, reinterpret_cast<sockaddr*>(&s.address), &length) != 0 || listen(s.listener, 4) != 0)
        std::abort();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup s = setUpOnce();
    if (size > 16384)
        return 0;
    const int pc = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (pc < 0)
        std::abort();
    if (connect(pc, reinterpret_cast<sockaddr*>(&s.address), sizeof s.address) != 0) {
        // The machine's loopback refused a connection for a moment (other programs
        // share its ports): no run of the tunnel, and not the tunnel's fault.
        static bool told = false;
        if (!told)
            std::fprintf(stderr, "tunnel: connect: %s (such runs are skipped)\n", std::strerror(errno));
        told = true;
        close(pc);
        return 0;
    }
    const int accepted = accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0)
        std::abort();
    if (size > 0 && write(pc, data, size) != static_cast<ssize_t>(size))
        std::abort();
    // The app's record owns the accepted connection and closes it.
    Thread::Start start = Thread::start("modemrx -s", false, accepted, 0);
    if (!start.created || !start.thread)
        std::abort();
    // Once the app has read every byte, the PC's end goes away with a reset, which
    // ends the app as any loss of its PC does. An orderly close would leave each
    // run's connection in TIME_WAIT, and thousands of runs would use up the
    // machine's local ports.
    for (int waiting = 1; waiting > 0;) {
        if (ioctl(accepted, FIONREAD, &waiting) != 0)
            std::abort();
        if (waiting > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const linger reset{1, 0};
    setsockopt(pc, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(pc);
    start.thread->wait(nullptr);
    delete start.thread;
    uint32_t word = 0;
    while (s.portQueue->rx(&word, 0) == 0) {
    }
    return 0;
}
