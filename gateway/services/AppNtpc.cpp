#include "AppNtpc.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "AppOptions.h"
#include "AppSkeleton.h"
#include "ClassDbase.h"
#include "ClassInifile.h"
#include "ClassNet.h"
#include "ClassSyslog.h"
#include "ClassThread.h"
#include "CommandRunner.h"
#include "Conversions.h"
#include "ResultCodes.h"
#include "TimeLib.h"

namespace {

using namespace app::ntpc;

constexpr uint8_t modeClient = 3;
constexpr uint8_t modeServer = 4;
constexpr uint8_t version3 = 3;
constexpr size_t transmitOffset = 40;
constexpr uint8_t strataMax = 15;  // 0 is a kiss-o'-death, 16 an unsynchronised server
constexpr uint32_t retryMs = 60 * 1000;
constexpr uint32_t resyncMs = 3600 * 1000;

struct Ntpc {
    Thread* thread;
    Inifile::Ptr master{};
    Server server{DEFAULT_HOST, defaultPort};
    bool background = false;
    bool force = false;
    Dbase* syncCount = nullptr;
};

std::string usage(const Thread& thread)
{
    // The option list has no "Arguments:" line and lists "-b" cut short, as the
    // gateway has always shown it.
    return "\r\nSyntax:    " + thread.getName() + " [<opts>]\r\n" + "Function:  " + thread.getDescription() +
           "\r\n" + "Options:\r\n" + "    -?        Show options\r\n" + "    -b        Run in background to kee\r\n" +
           "\r\n";
}

int configure(Ntpc& n)
{
    n.master = Inifile::findInifile("master");
    if (!n.master)
        return result::iniNotLoaded;
    bool enabled = n.force;
    const std::string enable = n.master->getValue(Inifile::createKey("NTP", "ENABLE"));
    if (!enable.empty())
        enabled = fromString(enable) != 0;
    if (!enabled)
        return result::stopped;
    const std::string server = n.master->getValue(Inifile::createKey("NTP", "SERVER"));
    n.server = splitServer(server.empty() ? std::string(DEFAULT_HOST) : server);

    n.syncCount = Dbase::findObject("SYS:SYNCTIMECOUNT");
    if (n.syncCount != nullptr)
        n.syncCount->writeValue(0, 0, false, false);
    return result::ok;
}

bool resolve(const Server& server, sockaddr_in& address)
{
    if (server.port < 1 || server.port > 65535)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(server.host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(server.port));
    return true;
}

// One request and its reply on a connected socket: the seconds of a usable reply,
// or 0.
uint32_t exchange(int fd, const Server& server)
{
    sockaddr_in address{};
    if (!resolve(server, address))
        return 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 0;
    uint8_t packet[packetSize];
    buildRequest(packet);
    if (send(fd, packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet))
        return 0;
    const int waitMs = replyTimeoutMs;
    timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ssize_t got;
    do {
        got = recv(fd, packet, sizeof packet, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return 0;
    return replySeconds(packet, static_cast<size_t>(got));
}

// One synchronisation: 0 when the clock was set, 59 when the server gave no usable
// time, 32 when no socket could be made.
int attempt(Ntpc& n)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return result::stopped;
    int outcome = result::timeServerSilent;
    const uint32_t seconds = exchange(fd, n.server);
    const std::string command = seconds != 0 ? clockCommand(seconds) : std::string();
    if (!command.empty()) {
        CommandRunner::run(command);
        if (n.syncCount != nullptr) {
            int count = 0;
            n.syncCount->readValue(count, 0, false);
            n.syncCount->writeValue(count + 1, 0, false, false);
        }
        tdebug(6, "%s: Time synchronized", n.thread->getName().c_str());
        outcome = result::ok;
    }
    close(fd);
    return outcome;
}

int work(Ntpc& n)
{
    for (;;) {
        const int outcome = attempt(n);
        if (!n.background || outcome == result::stopped)
            return outcome;
        TimeLib::sleepMS(outcome == result::ok ? resyncMs : retryMs);
    }
}

}  // namespace

app::ntpc::Server app::ntpc::splitServer(const std::string& text)
{
    Server server{text, defaultPort};
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        server.host = text.substr(0, colon);
        server.port = fromString(text.substr(colon + 1));
    }
    return server;
}

void app::ntpc::buildRequest(uint8_t* out)
{
    std::memset(out, 0, packetSize);
    out[0] = static_cast<uint8_t>(version3 << 3 | modeClient);
}

uint32_t app::ntpc::replySeconds(const uint8_t* reply, size_t length)
{
    if (length < packetSize)
        return 0;
    const uint8_t mode = reply[0] & 0x07;
    const uint8_t stratum = reply[1];
    if (mode != modeServer || stratum < 1 || stratum > strataMax)
        return 0;
    return Net::readBE32(reply + transmitOffset);
}

std::string app::ntpc::clockCommand(uint32_t ntpSeconds)
{
    // Unsigned 32-bit arithmetic: the era wraps in 2036, and the Unix seconds then
    // run on up to 2106 where time_t has 64 bits (a 32-bit time_t ends in 2038).
    const uint32_t unixSeconds = ntpSeconds - unixOffset;
    if (static_cast<unsigned long long>(unixSeconds) >
        static_cast<unsigned long long>(std::numeric_limits<time_t>::max()))
        return {};
    const time_t when = static_cast<time_t>(unixSeconds);
    tm utc{};
    if (gmtime_r(&when, &utc) == nullptr)
        return {};
    char text[96];
    std::snprintf(text, sizeof text, "date --utc --set \"%04d.%02d.%02d-%02d:%02d:%02d\" && hwclock -w -u\n",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

void* ntpcApp(void* arg)
{
    auto* thread = static_cast<Thread*>(arg);
    Ntpc n{thread};
    const AppOptionTable options{{{"-b", AppOption::PREFIX, takeFlag(n.background)},
                                  {"-f", AppOption::PREFIX, takeFlag(n.force)}},
                                 [thread] { return usage(*thread); }};
    AppCourse course;
    course.options = &options;
    course.initialise = [&n] { return configure(n); };
    course.initialisedWord = nullptr;
    course.run = [&n] { return work(n); };
    void* exit = runAppCourse(thread, course);
    // Only the result word and the log tell a failed synchronisation: a shell that
    // ran it (the start-up script at boot, maybe before the network is up) sees
    // success.
    if (exit != nullptr)
        *static_cast<int*>(exit) = 0;
    return exit;
}
