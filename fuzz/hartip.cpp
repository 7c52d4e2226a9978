// HART-IP messages: the input is the byte stream of a HART-IP client on one TCP
// connection (headers and bodies, any number of messages), then the end of input.
// The server app runs on a socket pair as the inet daemon starts it, with loop 0's
// tags (two devices) and stand-ins for the data link's queues, event flags and
// mutex. A stand-in port task takes each request a command-77 pass-through queues
// and reports it sent, as porttx does; no reply ever comes.

#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppHartip.h"
#include "ClassEventFlags.h"
#include "ClassInifile.h"
#include "ClassIntVal.h"
#include "ClassMsg.h"
#include "ClassMutex.h"
#include "ClassQueue.h"
#include "ClassStrVal.h"
#include "ClassThread.h"
#include "FuzzSupport.h"

namespace {

void loopTags()
{
    // The driver has acknowledged the deferral: an initiate does not wait for it.
    new IntVal("SYS:DEFERDELAY", "deferral", std::vector<int>{1, 0});
    new IntVal("L0:MAXDEV", "devices", 2);
    new IntVal("L0:MADDR", "master address", 1);
    new IntVal("L0:CSTATS", "statistics", std::vector<int>(30, 0));
    for (int i = 0; i < 2; ++i) {
        const std::string p = "L0D" + std::to_string(i) + ":";
        new IntVal(p + "DEVSTAT", "", 0x40 + i);
        new IntVal(p + "MANDTCODE", "", 0xE0A5);
        new IntVal(p + "MANIDCODE", "", 0xE0);
        new IntVal(p + "DEVIDNO", "", 0x123456 + i);
        new IntVal(p + "UNICMDREV", "", 5 + 2 * i);
        new IntVal(p + "DEVSPECCMDREV", "", 3);
        new IntVal(p + "DEVPROFILE", "", 65);
        new IntVal(p + "PLDCODE", "", 0x77);
        new StrVal(p + "LTAG", "", std::string(32, '\0'));
        new StrVal(p + "MSG", "", std::string(32, '\0'));
        new IntVal(p + "ONLINE", "", 1);
        new IntVal(p + "LADDR", "", std::vector<int>{0x20, 0xA5, 0x12, 0x34, 0x56 + i});
    }
}

void portTask(Queue* tx, EventFlags* events)
{
    constexpr uint32_t requestSent = 16;
    for (;;) {
        Msg msg;
        if (tx->rx(&msg, Queue::waitForever) == 0)
            events->set(requestSent, EventFlags::SET_OR);
    }
}

void setUpOnce()
{
    fuzz::makeTags();
    loopTags();
    Inifile::LoadOptions options;
    options.open = [](const std::string&) -> std::unique_ptr<std::istream> {
        return std::make_unique<std::istringstream>("[SYSTEM]\nOPERMODE=0\n");
    };
    Inifile::create("master", "fuzz", options);
    new Queue("htrxq0", "fuzz", 4, static_cast<int>(sizeof(Msg)), true);
    auto* tx = new Queue("httxq0", "fuzz", 4, static_cast<int>(sizeof(Msg)), true);
    auto* events = new EventFlags("htev0", "fuzz");
    new Mutex("htmutex0", "fuzz", 1);
    Thread::addFunctionTableEntry(app::hartip::name, hartipApp, app::hartip::desc, 0, SCHED_OTHER);
    // TCP sessions are served once the UDP instance has run: one on a loopback
    // socket that nobody writes to, started at once and serving for ever.
    hartipSetStartDelay(0);
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    if (!Thread::start("hartip -u", true, udp, 0).created)
        std::abort();
    std::thread(portTask, tx, events).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void drain(int fd)
{
    char scrap[4096];
    while (recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (setUpOnce(), true);
    (void)ready;
    // Every message may start a pass-through on the loop: keep the stream short.
    if (size > 2048)
        return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        std::abort();
    const int room = 1 << 18;
    for (int fd : pair) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    if (size > 0 && write(pair[1], data, size) != static_cast<ssize_t>(size))
        std::abort();
    shutdown(pair[1], SHUT_WR);
    // The app's record owns its end of the pair and closes it.
    Thread::Start start = Thread::start("hartip", false, pair[0], 0);
    if (!start.created || !start.thread)
        std::abort();
    start.thread->wait(nullptr);
    delete start.thread;
    drain(pair[1]);
    close(pair[1]);
    return 0;
}
