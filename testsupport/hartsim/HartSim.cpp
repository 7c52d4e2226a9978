#include "HartSim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>

namespace hartsim {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes of one frame arrive at 9.2 ms intervals at 1200 baud; a pause longer than
// this ends a frame begun. The line here is a pseudo-terminal relayed by socat, which
// a loaded machine may leave unscheduled for far longer than a modem's gap between
// characters: only a pause no relay makes ends a frame, so that no request is lost
// to the test rig's scheduling.
constexpr int kInterCharMs = 1000;
constexpr int kBytePaceUs = 9167;

void sleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string hexText(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x ", v);
        out += b;
    }
    return out;
}

}  // namespace

bool parseFault(const std::string& text, Fault& fault)
{
    std::string kind = text;
    Fault f;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        kind = text.substr(0, colon);
        const std::string count = text.substr(colon + 1);
        char* end = nullptr;
        const long n = std::strtol(count.c_str(), &end, 10);
        if (count.empty() || *end != '\0' || n < 0 || n > 1000000)
            return false;
        f.count = static_cast<int>(n);
    }
    if (kind == "checksum") {
        f.kind = Fault::CHECKSUM;
    } else if (kind == "gap") {
        f.kind = Fault::GAP;
    } else if (kind == "silence") {
        f.kind = Fault::SILENCE;
    } else if (kind == "busy") {
        f.kind = Fault::CODE;
        f.code = BUSY;
    } else if (kind == "dr") {
        f.kind = Fault::DELAYED;
    } else if (kind.rfind("preambles=", 0) == 0) {
        char* end = nullptr;
        const long n = std::strtol(kind.c_str() + 10, &end, 10);
        if (kind.size() == 10 || *end != '\0' || n < 0 || n > 30)
            return false;
        f.kind = Fault::PREAMBLES;
        f.code = static_cast<int>(n);
    } else if (kind.rfind("code=", 0) == 0) {
        char* end = nullptr;
        const long code = std::strtol(kind.c_str() + 5, &end, 0);
        if (kind.size() == 5 || *end != '\0' || code < 1 || code > 255)
            return false;
        f.kind = Fault::CODE;
        f.code = static_cast<int>(code);
    } else {
        return false;
    }
    fault = f;
    return true;
}

Simulator::Simulator(DeviceDescription description, Options options)
    : options_(options), device_(std::move(description))
{
    if (pipe2(wake_, O_CLOEXEC) != 0)
        wake_[0] = wake_[1] = -1;
}

Simulator::~Simulator()
{
    stop();
    if (out_ >= 0 && out_ != fd_)
        close(out_);
    if (fd_ >= 0)
        close(fd_);
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
}

namespace {

int openLine(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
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

}  // namespace

bool Simulator::open(const std::string& path, const std::string& replyPath)
{
    fd_ = openLine(path);
    if (fd_ < 0)
        return false;
    out_ = replyPath.empty() ? fd_ : openLine(replyPath);
    return out_ >= 0;
}

void Simulator::setMultiplexer(MultiplexerDescription description)
{
    std::lock_guard lock(mutex_);
    mux_ = std::make_unique<Multiplexer>(std::move(description));
}

void Simulator::start()
{
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    thread_ = std::thread([this] { run(); });
}

void Simulator::stop()
{
    if (wake_[1] >= 0) {
        const char c = 'x';
        (void)!::write(wake_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
}

bool Simulator::running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

void Simulator::inject(const Fault& fault)
{
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

void Simulator::setPv(float pv)
{
    std::lock_guard lock(mutex_);
    device_.description().pv = pv;
}

DeviceDescription Simulator::description() const
{
    std::lock_guard lock(mutex_);
    return device_.description();
}

Simulator::Stats Simulator::stats() const
{
    std::lock_guard lock(mutex_);
    return stats_;
}

bool Simulator::waitForRequests(int n, int ms) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stats_.requests >= n; });
}

void Simulator::log(const char* what, const std::vector<uint8_t>& bytes) const
{
    if (options_.log)
        std::fprintf(stderr, "hartsim: %s %s\n", what, hexText(bytes).c_str());
}

void Simulator::run()
{
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    Parser parser;
    std::vector<uint8_t> raw;
    auto lastByte = Clock::now();
    auto nextPoll = Clock::now() + std::chrono::milliseconds(options_.otherIntervalMs);
    for (;;) {
        int timeout = parser.inFrame() ? kInterCharMs : 100;
        if (options_.otherMaster >= 0) {
            const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(nextPoll - Clock::now()).count();
            timeout = std::max(1, std::min<int>(timeout, static_cast<int>(due)));
        }
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int rc = poll(p, 2, timeout);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 || (p[1].revents & POLLIN))
            break;
        if (rc == 0) {
            if (parser.inFrame()) {
                parser.reset();
                raw.clear();
            }
            const auto now = Clock::now();
            const auto quietSince = std::max(lastByte, lineBusyUntil_);
            if (options_.otherMaster >= 0 && now >= nextPoll) {
                if (now - quietSince >= std::chrono::milliseconds(options_.otherQuietMs)) {
                    pollAsOtherMaster();
                    nextPoll = Clock::now() + std::chrono::milliseconds(options_.otherIntervalMs);
                } else {
                    nextPoll = quietSince + std::chrono::milliseconds(options_.otherQuietMs);
                }
            }
            continue;
        }
        uint8_t buf[256];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            break;  // the line hung up
        lastByte = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            raw.push_back(buf[i]);
            const int before = parser.badChecksums();
            std::optional<Frame> f = parser.feed(buf[i]);
            if (parser.badChecksums() != before) {
                std::lock_guard lock(mutex_);
                ++stats_.badChecksums;
                ++stats_.frames;
                log("RX bad checksum:", raw);
                raw.clear();
            }
            if (f) {
                onFrame(*f, raw);
                raw.clear();
            } else if (!parser.inFrame() && buf[i] != 0xFF) {
                raw.clear();
            }
        }
    }
    std::lock_guard lock(mutex_);
    running_ = false;
    changed_.notify_all();
}

void Simulator::onFrame(const Frame& f, const std::vector<uint8_t>& raw)
{
    log("RX", raw);
    bool addressed = false;
    {
        std::lock_guard lock(mutex_);
        ++stats_.frames;
        addressed = device_.addressedBy(f);
        if (addressed) {
            ++stats_.requests;
            stats_.lastRequest = raw;
            size_t preambles = 0;
            while (preambles < raw.size() && raw[preambles] == 0xFF)
                ++preambles;
            stats_.lastRequestPreambles = static_cast<int>(preambles);
        }
        changed_.notify_all();
    }
    if (addressed) {
        reply(f, true);
        return;
    }
    Frame answer;
    int preambles = 0;
    {
        std::lock_guard lock(mutex_);
        if (!mux_ || !mux_->addressedBy(f))
            return;
        ++stats_.multiplexerRequests;
        answer = mux_->answer(f, Clock::now());
        preambles = options_.preambles >= 0 ? options_.preambles : mux_->identity().responsePreambles;
        ++stats_.replies;
        changed_.notify_all();
    }
    sleepMs(options_.replyDelayMs);
    const std::vector<uint8_t> bytes = encode(answer, preambles);
    write(bytes, 0);
    log("TX", bytes);
}

void Simulator::reply(const Frame& request, bool faultsApply)
{
    bool badChecksum = false;
    bool gap = false;
    int preamblesOverride = -1;
    Frame answer;
    int preambles = 0;
    {
        std::lock_guard lock(mutex_);
        int code = -1;
        if (faultsApply && !faults_.empty()) {
            Fault& f = faults_.front();
            bool done = false;
            switch (f.kind) {
            case Fault::CHECKSUM: badChecksum = true; break;
            case Fault::GAP: gap = true; break;
            case Fault::PREAMBLES: preamblesOverride = f.code; break;
            case Fault::SILENCE: code = -2; break;
            case Fault::CODE: code = f.code; break;
            case Fault::DELAYED:
                // 33 once, 34 for the next count - 1 requests, then the answer.
                if (delayedStep_ == 0)
                    code = DR_INITIATED;
                else if (f.count == 0 || delayedStep_ < f.count)
                    code = DR_RUNNING;
                else
                    done = true;
                ++delayedStep_;
                break;
            }
            if (f.kind != Fault::DELAYED)
                done = f.count > 0 && --f.count == 0;
            if (done) {
                faults_.pop_front();
                delayedStep_ = 0;
            }
        }
        if (code == -2)
            return;
        answer = code >= 0 ? device_.statusOnly(request, static_cast<uint8_t>(code)) : device_.answer(request);
        preambles = preamblesOverride >= 0 ? preamblesOverride
                    : options_.preambles >= 0 ? options_.preambles
                                              : device_.description().responsePreambles;
        ++stats_.replies;
    }
    sleepMs(options_.replyDelayMs);
    const std::vector<uint8_t> bytes = encode(answer, preambles, badChecksum);
    // The gap falls after the byte count, inside the frame.
    const size_t countAt = static_cast<size_t>(preambles) + 1 + answer.address.size() + answer.expansion.size() + 1;
    write(bytes, gap ? countAt + 1 : 0);
    log(badChecksum ? "TX bad checksum:" : gap ? "TX with gap:" : "TX", bytes);
}

void Simulator::write(const std::vector<uint8_t>& bytes, size_t gapAfter)
{
    lineBusyUntil_ = Clock::now() + std::chrono::microseconds(kBytePaceUs * static_cast<long>(bytes.size()));
    size_t at = 0;
    while (at < bytes.size()) {
        size_t n = bytes.size() - at;
        if (options_.pace)
            n = 1;
        else if (gapAfter > at)
            n = gapAfter - at;
        const ssize_t w = ::write(out_, bytes.data() + at, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR)
                continue;
            return;
        }
        at += static_cast<size_t>(w);
        if (at == gapAfter)
            sleepMs(options_.gapMs);
        if (options_.pace)
            std::this_thread::sleep_for(std::chrono::microseconds(kBytePaceUs));
    }
}

void Simulator::pollAsOtherMaster()
{
    Frame request;
    request.kind = FrameKind::request;
    request.command = options_.otherCommand;
    {
        std::lock_guard lock(mutex_);
        request.address = {static_cast<uint8_t>((options_.otherMaster ? 0x80 : 0x00) |
                                                device_.description().pollingAddress)};
        ++stats_.otherMasterPolls;
    }
    const std::vector<uint8_t> bytes = encode(request, 5);
    write(bytes, 0);
    log("TX as other master:", bytes);
    // The device answers once the request has had its time on the line.
    std::this_thread::sleep_until(lineBusyUntil_ + std::chrono::milliseconds(20));
    reply(request, false);
}

}  // namespace hartsim
