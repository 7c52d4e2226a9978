#include "SerialPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "FieldPriority.h"

extern char** environ;

namespace testsupport {

SocatPair::SocatPair(std::string linkA, std::string linkB) : linkA_(std::move(linkA)), linkB_(std::move(linkB))
{
    std::error_code ec;
    std::filesystem::remove(linkA_, ec);
    std::filesystem::remove(linkB_, ec);
    const std::string a = "pty,rawer,link=" + linkA_;
    const std::string b = "pty,rawer,link=" + linkB_;
    std::vector<char*> argv = {const_cast<char*>("socat"), const_cast<char*>(a.c_str()),
                               const_cast<char*>(b.c_str()), nullptr};
    if (posix_spawnp(&pid_, "socat", nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        std::fprintf(stderr, "socat could not be started\n");
        return;
    }
    realTime_ = toFieldPriority(pid_);
    // However long a busy machine takes, while socat runs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (std::filesystem::exists(linkA_, ec) && std::filesystem::exists(linkB_, ec)) {
            ok_ = true;
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "socat made no pty pair within 60 s\n");
}

SocatPair::~SocatPair()
{
    hangUp();
}

void SocatPair::hangUp()
{
    if (pid_ > 0) {
        // socat 1.7.4 now and then takes a SIGTERM and goes on polling its ptys
        // (seen on a loaded machine): it gets two seconds to end, then SIGKILL.
        kill(pid_, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            ended = r == pid_ || (r < 0 && errno != EINTR);
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }
    ok_ = false;
    realTime_ = false;
}

int openLineEnd(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B1200);
    cfsetospeed(&t, B1200);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

std::string readBytes(int fd, size_t n, int ms)
{
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[256];
        const size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
        ssize_t r = ::read(fd, buf, want);
        if (r <= 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

std::string readQuiet(int fd, int quietMs)
{
    std::string out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, quietMs) <= 0)
            return out;
        char buf[256];
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0)
            return out;
        out.append(buf, static_cast<size_t>(r));
    }
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& text)
{
    std::string out;
    int nibbles = 0;
    unsigned value = 0;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0)
            continue;
        value = value * 16 + static_cast<unsigned>(v);
        if (++nibbles == 2) {
            out += static_cast<char>(value);
            nibbles = 0;
            value = 0;
        }
    }
    return out;
}

RecordingSerialDriver& RecordingSerialDriver::install()
{
    static RecordingSerialDriver* driver = [] {
        auto* d = new RecordingSerialDriver;
        CommsLib::setDriver(d);
        return d;
    }();
    return *driver;
}

bool RecordingSerialDriver::find(const std::string& path, Port& out)
{
    std::lock_guard lock(mutex_);
    bool found = false;
    for (const auto& [fd, port] : ports_)
        if (port.path == path) {
            out = port;
            found = true;
        }
    return found;
}

void RecordingSerialDriver::setModemBits(const std::string& path, int bits)
{
    std::lock_guard lock(mutex_);
    for (auto& [fd, port] : ports_)
        if (port.path == path)
            port.modemBits = bits;
}

int RecordingSerialDriver::open(const char* path, int flags)
{
    int fd = SerialDriver::open(path, flags);
    if (fd >= 0) {
        std::lock_guard lock(mutex_);
        ports_[fd] = Port{path};
    }
    return fd;
}

int RecordingSerialDriver::setAttr(int fd, const termios* s)
{
    {
        std::lock_guard lock(mutex_);
        ports_[fd].applied = *s;
    }
    return SerialDriver::setAttr(fd, s);
}

int RecordingSerialDriver::flush(int fd, int queue)
{
    {
        std::lock_guard lock(mutex_);
        ++ports_[fd].flushes;
    }
    return SerialDriver::flush(fd, queue);
}

int RecordingSerialDriver::getRs485(int fd, serial_rs485* s)
{
    std::lock_guard lock(mutex_);
    *s = serial_rs485{};
    s->flags = ports_[fd].rs485 ? SER_RS485_ENABLED : 0;
    return 0;
}

int RecordingSerialDriver::setRs485(int fd, const serial_rs485* s)
{
    std::lock_guard lock(mutex_);
    ports_[fd].rs485 = (s->flags & SER_RS485_ENABLED) != 0;
    return 0;
}

int RecordingSerialDriver::getModemBits(int fd, int* bits)
{
    std::lock_guard lock(mutex_);
    *bits = ports_[fd].modemBits;
    return 0;
}

int RecordingSerialDriver::setModemBits(int fd, const int* bits)
{
    std::lock_guard lock(mutex_);
    ports_[fd].modemBits = *bits;
    ports_[fd].changes.push_back({*bits, std::chrono::steady_clock::now()});
    return 0;
}

}  // namespace testsupport
