#include "AppIntercom.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "ClassDbase.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "InitLib.h"
#include "IntercomProtocol.h"
#include "ResultCodes.h"

namespace {

struct Connection {
    Thread* thread = nullptr;
    std::string name;
    int fd = -1;
    bool debug = false;
    std::unique_ptr<uint8_t[]> rx;
    std::unique_ptr<uint8_t[]> tx;
    uint32_t cursor = Dbase::zeroIter;
};

std::string usageText()
{
    return Thread::usageText(app::intercom::name, " [<opts>] <name>", app::intercom::desc, {},
                             {"    -?        Show options", "    -debug    Enable debug [disabled]"});
}

int parseArguments(Connection& c)
{
    const Args& args = c.thread->args;
    for (int i = 1; i < args.argc; ++i) {
        const std::string arg = args.getArgv(i);
        if (arg.empty() || arg[0] != '-')
            continue;
        if (arg == "-?") {
            c.thread->putString(usageText());
            return result::badOption;
        }
        if (arg.rfind("-debug", 0) != 0)
            return result::badOption;
        c.debug = true;
    }
    return result::ok;
}

// Reads exactly n bytes; false at the end of input or on an error.
bool readExactly(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The whole frame in one write. A peer that has gone must not raise SIGPIPE in the
// gateway, so a socket is written with send.
bool writeFrame(int fd, const uint8_t* p, size_t n)
{
    for (;;) {
        ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == ENOTSOCK)
            put = write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        return put >= 0 && static_cast<size_t>(put) == n;
    }
}

void dump(const Connection& c, const char* prefix, const uint8_t* frame, size_t length)
{
    if (c.debug)
        tdebug(6, "%s", intercom::dumpFrame(prefix, frame, length).c_str());
}

// One request per turn, until the peer goes, sends a wrong marker, or does not take
// a reply. No reply is sent for the request that ends the connection.
void serve(Connection& c)
{
    uint8_t* rx = c.rx.get();
    uint8_t* tx = c.tx.get();
    for (;;) {
        if (!readExactly(c.fd, rx, intercom::markerBytes) || !intercom::isFrameMarker(rx))
            return;
        if (!readExactly(c.fd, rx, intercom::lengthBytes))
            return;
        const size_t length = intercom::bodyLength(rx);
        uint8_t* body = rx + intercom::lengthBytes;
        if (length > 0 && !readExactly(c.fd, body, length))
            return;
        dump(c, "RX: ", rx, intercom::lengthBytes + length);

        const size_t reply = intercom::handleRequest(body, length, tx, intercom::bufferSize, c.cursor);
        if (reply == 0 || !writeFrame(c.fd, tx, reply))
            return;
        dump(c, "TX: ", tx, reply);
    }
}

}  // namespace

void* intercomApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    thread->logStarted();
    Connection c;
    c.thread = thread;
    c.name = thread->getName();
    InitLib::lock();
    int result = parseArguments(c);
    if (result == result::ok) {
        c.fd = thread->getStdIo();
        c.rx.reset(new (std::nothrow) uint8_t[intercom::bufferSize]);
        c.tx.reset(new (std::nothrow) uint8_t[intercom::bufferSize]);
        if (!c.rx || !c.tx) {
            tdebug(3, "%s: Cannot allocate buffers", c.name.c_str());
            result = result::stopped;
        }
    }
    thread->initDone(result);
    if (result == result::ok)
        serve(c);
    c.rx.reset();
    c.tx.reset();
    // The app stores 0 whatever ended it: it runs detached, one per connection, and
    // a stored failure would take the whole gateway down with it. The end message
    // still tells a closed connection (32) from a usage text or bad option (39).
    const int logged = result == result::ok ? result::stopped : result;
    void* exitValue = thread->finish(0, false);
    tdebug(6, "%s: Terminated [%d]", c.name.c_str(), logged);
    return exitValue;
}
