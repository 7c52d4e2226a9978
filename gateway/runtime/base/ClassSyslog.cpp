#include "ClassSyslog.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

constexpr const char* kDebugIdent = "KV3+";
constexpr int kDebugOption = LOG_PID | LOG_CONS;

std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}

LogLib::Sink& currentSink()
{
    static LogLib::Sink sink;
    return sink;
}

// openlog is process-wide: one message at a time, or another thread's ident could
// end up on this message. The connection to the log daemon stays open between
// messages (openlog only sets the ident of a connected log): every new connection
// logs several lines, and each would otherwise make, connect and close a socket.
// The idents are string constants, which outlive the connection.
void systemLog(const char* ident, int option, int facility, int priority, const std::string& text)
{
    openlog(ident, option, facility);
    syslog(priority, "%s", text.c_str());
}

void emit(const char* ident, int option, int facility, int priority, const std::string& text)
{
    std::lock_guard lock(sinkMutex());
    if (currentSink())
        currentSink()(ident, option, facility, priority, text);
    else
        systemLog(ident, option, facility, priority, text);
}

std::string vformat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

std::string vformat(const char* format, va_list args)
{
    char small[256];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace

const char* const Syslog::sIdent = "n/a";
const int Syslog::mOption = LOG_PID | LOG_CONS;
const int Syslog::mFacilty = LOG_USER;

void debug(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    emit(kDebugIdent, kDebugOption, LOG_USER, priority, text);
}

void tdebug(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = "{" + std::to_string(LogLib::threadId()) + "} " + vformat(format, args);
    va_end(args);
    emit(kDebugIdent, kDebugOption, LOG_USER, priority, text);
}

Syslog::Syslog(int priority, const std::string& text, int option, int facility)
{
    emit(sIdent, option, facility, priority, text);
}

Syslog::~Syslog() = default;

namespace LogLib {

Sink setSink(Sink sink)
{
    std::lock_guard lock(sinkMutex());
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

namespace {

// A thread's id never changes, and every log line carries it: asked of the kernel
// once per thread. The child of a fork asks again (its one thread has a new id).
thread_local int cachedThreadId = 0;

void forgetThreadId()
{
    cachedThreadId = 0;
}

}  // namespace

int threadId()
{
    if (cachedThreadId == 0) {
        static const bool registered = pthread_atfork(nullptr, nullptr, forgetThreadId) == 0;
        (void)registered;
        cachedThreadId = static_cast<int>(::syscall(SYS_gettid));
    }
    return cachedThreadId;
}

}  // namespace LogLib
