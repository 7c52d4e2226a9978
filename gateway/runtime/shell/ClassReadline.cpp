#include "ClassReadline.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "WriteAll.h"

namespace {
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kNextLine = 14;      // Ctrl-N
constexpr unsigned char kPreviousLine = 16;  // Ctrl-P
constexpr unsigned char kEscape = 27;
// Input looked at at once: more than a hurried typist sends between two wakes of the
// connection's thread, so that a peer that sends without pause costs a read per
// chunk, not per byte.
constexpr size_t kChunkBytes = 512;

// Rounded up: a wait of what is left ends at the deadline, not before it.
long long msLeft(std::chrono::steady_clock::time_point deadline)
{
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
}

// Writes all of text before the deadline: a socket that takes no more is waited for
// until then only. Another descriptor (a pipe, a terminal) is written as it comes.
bool writeBefore(int fd, std::string_view text, std::chrono::steady_clock::time_point deadline)
{
    const char* p = text.data();
    size_t n = text.size();
    while (n > 0) {
        const ssize_t put = send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put < 0 && errno == ENOTSOCK)
            return writeAll(fd, p, n);
        if (put > 0) {
            p += put;
            n -= static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        const long long left = msLeft(deadline);
        if (left <= 0)
            return false;
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return false;
    }
    return true;
}
}  // namespace

const char* const Readline::escapeSeq = "\x1b[";

Readline::Readline() : cursor_(history_.end()) {}

Readline::Readline(int input, int output, int bound)
    : input_(input), output_(output), bound_(bound), cursor_(history_.end())
{
}

Readline::~Readline() = default;

void Readline::setPaths(int input, int output)
{
    input_ = input;
    output_ = output;
}

void Readline::putString(std::string_view text) const
{
    if (output_ == 0)
        return;
    if (batching_) {
        batch_.append(text);
        return;
    }
    const bool written =
        hasDeadline_ ? writeBefore(output_, text, deadline_) : writeAll(output_, text.data(), text.size());
    if (!written) {
        outputFailed_ = true;
        if (errno == EPIPE || errno == ECONNRESET)
            outputLost_ = true;
    }
}

int Readline::waitInput(bool idle)
{
    for (;;) {
        int ms = 0;
        if (hasDeadline_) {
            const long long left = msLeft(deadline_);
            if (left <= 0)
                return 0;
            ms = static_cast<int>(left);
        }
        if (idle && idleWait_)
            return idleWait_(ms);
        if (ms == 0)
            return 1;  // no limit: the read itself waits
        pollfd ready{input_, POLLIN, 0};
        const int polled = poll(&ready, 1, ms);
        if (polled >= 0 || errno != EINTR)
            return polled;
    }
}

ssize_t Readline::lookAtInput(unsigned char* chunk, size_t room, bool idle, bool& taken)
{
    for (;;) {
        const int ready = waitInput(idle);
        if (ready == 0)
            timedOut_ = true;
        if (ready <= 0)
            return -1;
        if (inputIsSocket_) {
            const ssize_t n = recv(input_, chunk, room, MSG_PEEK);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (errno != ENOTSOCK)
                return -1;
            inputIsSocket_ = false;
        }
        const ssize_t n = read(input_, chunk, 1);
        if (n < 0 && errno == EINTR)
            continue;
        taken = true;
        return n;
    }
}

bool Readline::takeInput(size_t count)
{
    unsigned char used[kChunkBytes];
    while (count > 0) {
        const ssize_t n = recv(input_, used, count < sizeof used ? count : sizeof used, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        count -= static_cast<size_t>(n);
    }
    return true;
}

Readline::KeyEffect Readline::key(unsigned char byte, std::string& line, int& n, bool mask)
{
    const bool wasCR = afterCR_;
    afterCR_ = false;
    // Telnet clients end a line with CR LF or CR NUL: the LF behind a CR belongs to
    // the line already ended (the NUL is dropped below as a control byte).
    if (byte == kLineFeed && wasCR)
        return KEY_TAKEN;
    if (byte == kCarriageReturn || byte == kLineFeed) {
        afterCR_ = byte == kCarriageReturn;
        return LINE_ENDED;
    }
    switch (byte) {
    case kBackspace:
        if (n > 0) {
            eraseLine(1);
            line.pop_back();
            --n;
        }
        break;
    case kEscape:
        return LINE_ABANDONED;
    case kPreviousLine:
        if (!history_.empty() && cursor_ != history_.begin()) {
            if (n > 0)
                eraseLine(n);
            --cursor_;
            line = *cursor_;
            putString(line);
            n = static_cast<int>(line.size());
        }
        break;
    case kNextLine:
        if (!history_.empty() && cursor_ != history_.end()) {
            ++cursor_;
            if (cursor_ != history_.end()) {
                if (n > 0)
                    eraseLine(n);
                line = *cursor_;
                putString(line);
                n = static_cast<int>(line.size());
            }
        }
        break;
    default:
        if (std::isprint(byte) && line.size() < maxLineLength) {
            char ch = static_cast<char>(byte);
            putString(mask ? std::string_view("*") : std::string_view(&ch, 1));
            line += ch;
            ++n;
        }
        break;
    }
    return KEY_TAKEN;
}

int Readline::getLine(std::string& line, bool mask)
{
    line.clear();
    int n = 0;
    timedOut_ = false;
    if (input_ == 0)
        return -1;

    unsigned char chunk[kChunkBytes];
    KeyEffect effect = KEY_TAKEN;
    while (effect == KEY_TAKEN) {
        bool taken = false;
        const ssize_t got = lookAtInput(chunk, sizeof chunk, line.empty(), taken);
        if (got <= 0)
            return -1;
        size_t used = 0;
        batching_ = true;
        while (used < static_cast<size_t>(got) && effect == KEY_TAKEN)
            effect = key(chunk[used++], line, n, mask);
        batching_ = false;
        if (!batch_.empty()) {
            putString(batch_);
            batch_.clear();
        }
        if (!taken && !takeInput(used))
            return -1;
    }
    if (effect == LINE_ABANDONED)
        return -1;

    if (n == 0)
        return 0;
    if (bound_ > 0 && line == lastLine_) {
        cursor_ = history_.end();
        return n;
    }
    trim(line);
    if (!line.empty())
        remember(line);
    cursor_ = history_.end();
    return n;
}

void Readline::remember(const std::string& line)
{
    // An editor without history (the login's) keeps nothing of what was typed.
    if (bound_ <= 0)
        return;
    history_.push_back(line);
    lastLine_ = line;
    while (static_cast<int>(history_.size()) > bound_)
        history_.pop_front();
}

void Readline::eraseLine(int n) const
{
    putString(escapeSeq);
    putString(std::to_string(n) + "D");
    putString(escapeSeq);
    putString("0K");
}

void Readline::hist() const
{
    for (const auto& entry : history_)
        putString(entry + "!\r\n");
}

void Readline::trim(std::string& text)
{
    size_t semicolon = text.find(';');
    if (semicolon != std::string::npos)
        text.erase(semicolon);
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    size_t last = text.find_last_not_of(' ');
    text = text.substr(first, last - first + 1);
}
