#include "AppInetd.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <syslog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassInifile.h"
#include "ClassThread.h"
#include "Conversions.h"
#include "DevicePaths.h"
#include "ClassSyslog.h"
#include "ResultCodes.h"
#include "TimeLib.h"

namespace {

constexpr size_t kPeerAddressRoom = 128;

struct Options {
    uint16_t port = 0;
    std::string portKey;
    bool udp = false;
    bool haveProgram = false;
    std::string command;
};

std::string usageText()
{
    std::string text = "\r\n";
    text += std::string("Syntax:    ") + app::inetd::name + "[<opts>]\r\n";
    text += std::string("Function:  ") + app::inetd::desc + "\r\n";
    text += "Arguments:\r\n";
    text += "    port         Listen on this port\r\n";
    text += "    program      Name of program to execute\r\n";
    text += "Options:\r\n";
    text += "    -?           Show options\r\n";
    text += "    -p=<port>    Port Number\r\n";
    text += "    -u           UDP mode\r\n";
    text += "\r\n";
    return text;
}

// The leading decimal digits of text as a port: 0 when there are none, false when
// the number does not fit 16 bits.
bool readPort(const std::string& text, uint16_t& port)
{
    uint32_t value = 0;
    for (char ch : text) {
        if (!std::isdigit(static_cast<unsigned char>(ch)))
            break;
        value = value * 10 + static_cast<uint32_t>(ch - '0');
        if (value > UINT16_MAX)
            return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

int parseArguments(Thread* thread, Options& options)
{
    auto takePort = [&options](const std::string& value) {
        if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) {
            if (!readPort(value, options.port))
                return result::badOption;
        } else {
            options.portKey = value;
        }
        return result::ok;
    };
    // The program and everything after it is the command; the usage text does not
    // end the parse.
    auto takeCommand = [&options](const std::string& arg) {
        if (options.haveProgram) {
            app::inetd::appendArgument(options.command, arg);
        } else {
            options.command = arg;
            options.haveProgram = true;
        }
    };
    const AppOptionTable table{{{"-p=", AppOption::PREFIX, takePort}, {"-u", AppOption::PREFIX, takeFlag(options.udp)}},
                               usageText,
                               takeCommand,
                               result::ok,
                               result::badOption,
                               true};
    return parseAppOptions(*thread, table);
}

int findPort(Options& options)
{
    if (!options.haveProgram)
        return result::badOption;
    if (options.port != 0)
        return 0;
    Inifile::Ptr master = Inifile::findInifile(app::inetd::masterIni);
    if (!master)
        return result::iniNotLoaded;
    std::string name = options.portKey.empty() ? options.command.substr(0, options.command.find(' '))
                                               : options.portKey;
    std::string value = master->getValue(Inifile::createKey(app::inetd::iniSection, name), "");
    uint16_t port = 0;
    if (!value.empty() && readPort(value, port))
        options.port = port;
    return options.port == 0 ? result::badOption : 0;
}

void setOption(int fd, int level, int option)
{
    int one = 1;
    setsockopt(fd, level, option, &one, sizeof one);
}

void setStreamOptions(int fd)
{
    setOption(fd, IPPROTO_TCP, TCP_NODELAY);
    setOption(fd, SOL_SOCKET, SO_REUSEADDR);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE);
}

// Errors of one connection or a passing shortage: the listening socket is still
// good. Linux also hands pending network errors of the new connection to accept.
bool isPassingAcceptError(int error)
{
    switch (error) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
}

// A connection app that is in the app table but could not be started for want of
// threads or memory (its own objects not made, or the thread not created for lack of
// resources): a passing shortage that ends this connection, not the service.
bool isPassingStartFailure(const std::string& command, const Thread::Start& start)
{
    const Thread::FunctionTableEntry* entry = Thread::findFunctionTableEntry(command.substr(0, command.find(' ')));
    if (entry == nullptr || entry->function == nullptr)
        return false;
    return start.result == 0 || start.result == EAGAIN || start.result == ENOMEM;
}

std::string peerText(const sockaddr_storage& peer)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
    return text;
}

// Waits while the service's connection threads are at the bound.
void awaitThreadRoom(std::atomic<int>& live)
{
    for (int n = live.load(std::memory_order_acquire); n >= app::inetd::maxServiceThreads;
         n = live.load(std::memory_order_acquire))
        live.wait(n, std::memory_order_acquire);
}

int serveTcp(const std::string& name, const Options& options)
{
    std::atomic<int>& live = app::inetd::liveThreads(options.command.substr(0, options.command.find(' ')));
    int listener = app::inetd::createSocket(SOCK_STREAM, toString(options.port));
    if (listener < 0) {
        tdebug(6, "%s: Cannot create socket %d", name.c_str(), errno);
        return 0;
    }
    setStreamOptions(listener);
    tdebug(6, "%s: Listening on port %d", name.c_str(), options.port);
    if (listen(listener, app::inetd::listenBacklog) < 0) {
        tdebug(6, "%s: Listen failed with error %d", name.c_str(), errno);
        close(listener);
        return 0;
    }

    // What every connection brings is told at the debug level, but who it is from.
    for (;;) {
        awaitThreadRoom(live);
        tdebug(LOG_DEBUG, "%s: Accepting socket %d", name.c_str(), listener);
        static_assert(sizeof(sockaddr_storage) >= kPeerAddressRoom);
        sockaddr_storage peer{};
        socklen_t peerLength = kPeerAddressRoom;
        int connection = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (connection < 0) {
            int error = errno;
            tdebug(6, "%s: Accept has failed %d", name.c_str(), error);
            if (isPassingAcceptError(error)) {
                if (error != EINTR)
                    TimeLib::sleepMS(app::inetd::acceptRetryPauseMs);
                continue;
            }
            close(listener);
            return 0;
        }
        tdebug(6, "%s: Accepted socket %d from %s on port %d", name.c_str(), connection, peerText(peer).c_str(),
               options.port);
        setStreamOptions(connection);

        tdebug(LOG_DEBUG, "%s: Executing command [%s]", name.c_str(), options.command.c_str());
        // The connection app owns the socket from here on: its record closes it,
        // also the record of an app that could not be started. Whatever it meets,
        // it ends this connection alone.
        Thread::Start start = Thread::start(options.command, true, connection, 0, true, &live);
        if (!start.created) {
            tdebug(6, "%s: Cannot execute command [%s]", name.c_str(), options.command.c_str());
            if (isPassingStartFailure(options.command, start)) {
                tdebug(3, "%s: Connection from %s closed: no thread or memory for its app (error %d)", name.c_str(),
                       peerText(peer).c_str(), start.result);
                TimeLib::sleepMS(app::inetd::acceptRetryPauseMs);
                continue;
            }
            close(listener);
            tdebug(6, "%s: Network has failed %d", name.c_str(), errno);
            return 0;
        }
    }
}

int serveUdp(const std::string& name, const Options& options)
{
    int bound = app::inetd::createSocket(SOCK_DGRAM, toString(options.port));
    if (bound <= 0)
        return 0;
    setOption(bound, SOL_SOCKET, SO_REUSEADDR);
    tdebug(6, "%s: Bined on port %d", name.c_str(), options.port);

    for (;;) {
        tdebug(6, "%s: Executing command [%s]", name.c_str(), options.command.c_str());
        // Each run gets its own duplicate: releasing the run's record closes the
        // duplicate, and the bound socket stays the daemon's. The app serves peers
        // from outside, as a connection's app does.
        int lent = dup(bound);
        if (lent < 0) {
            tdebug(3, "%s: Cannot lend socket %d", name.c_str(), errno);
            TimeLib::sleepMS(app::inetd::udpRestartPauseMs);
            continue;
        }
        Thread::Start start = Thread::start(options.command, false, lent, 0, true);
        if (!start.created) {
            tdebug(6, "%s: Cannot execute command [%s]", name.c_str(), options.command.c_str());
            close(bound);
            return 0;
        }
        if (start.thread) {
            start.thread->wait(nullptr);
            delete start.thread;
        }
        TimeLib::sleepMS(app::inetd::udpRestartPauseMs);
    }
}

}  // namespace

namespace app::inetd {

std::atomic<int>& liveThreads(const std::string& appName)
{
    // Never freed: connection threads may still end while the process exits.
    static std::mutex* mutex = new std::mutex;
    static auto* counts = new std::map<std::string, std::atomic<int>>;
    std::lock_guard lock(*mutex);
    return (*counts)[appName];
}

void appendArgument(std::string& command, const std::string& argument)
{
    command += ' ';
    if (!argument.empty() && argument[0] == '-')
        command += '"' + argument + '"';
    else
        command += argument;
}

int createSocket(int type, const std::string& port)
{
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    hints.ai_protocol = 0;
    addrinfo* list = nullptr;
    std::string host = DevicePaths::listenHost();
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list) != 0 || list == nullptr)
        return -1;

    const addrinfo* v6 = nullptr;
    const addrinfo* v4 = nullptr;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET6)
            v6 = a;
        else if (a->ai_family == AF_INET)
            v4 = a;
    }
    const addrinfo* chosen = v6 ? v6 : v4;
    if (!chosen) {
        freeaddrinfo(list);
        return -1;
    }
    int fd = socket(chosen->ai_family, chosen->ai_socktype, chosen->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(list);
        return -1;
    }
    // Only before the bind does it let a restarted daemon take its port while
    // connections of the one before wait out their TIME_WAIT. Not for datagrams:
    // there it would let a second daemon share the port.
    if (type == SOCK_STREAM)
        setOption(fd, SOL_SOCKET, SO_REUSEADDR);
    if (bind(fd, chosen->ai_addr, chosen->ai_addrlen) < 0) {
        int error = errno;
        freeaddrinfo(list);
        close(fd);
        errno = error;
        return -1;
    }
    freeaddrinfo(list);
    return fd;
}

}  // namespace app::inetd

void* inetdApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    Options options;
    AppCourse course;
    course.initialise = [&] {
        const int result = parseArguments(thread, options);
        return result == result::ok ? findPort(options) : result;
    };
    course.run = [&] {
        std::string name = thread->getName();
        return options.udp ? serveUdp(name, options) : serveTcp(name, options);
    };
    return runAppCourse(thread, course);
}
