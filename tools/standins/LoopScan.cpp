#include "LoopScan.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "StandIn.h"
#include "TextFormat.h"

namespace loopscan {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPreambles = 5;
constexpr uint8_t kNotImplemented = 64;
constexpr uint8_t kBusy = 32;
constexpr int kLastPollingAddress = 15;
constexpr int kFindTimeoutMs = 1500;
constexpr int kTimeoutMs = 3000;
constexpr int kTries = 3;
// A pause this long inside a frame ends it (bytes of one frame come every 9 ms at
// 1200 baud, in bursts over the tunnel).
constexpr int kFramePauseMs = 300;
constexpr size_t kTextField = 32;

std::optional<uint8_t> byteValue(const std::string& text)
{
    std::optional<long> v = wholeNumber(text, 0, 255);
    return v ? std::optional<uint8_t>(static_cast<uint8_t>(*v)) : std::nullopt;
}

std::string text(const std::vector<uint8_t>& bytes, size_t at, bool blankCommas)
{
    std::string out;
    for (size_t i = at; i < at + kTextField && i < bytes.size() && bytes[i] != 0; ++i) {
        const char c = static_cast<char>(bytes[i]);
        out += (bytes[i] < 0x20 || bytes[i] == 0x7F || (blankCommas && c == ',')) ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

}  // namespace

std::optional<Request> parseArguments(const std::vector<std::string>& args, std::string& error)
{
    standin::CommandLine line;
    if (!line.parse(args,
                    {standin::flag("-rdl"), standin::flag("-rads"), standin::number("-wm=", 0, 255),
                     standin::text("-wrl="), standin::number("-wmm=", 0, 255), standin::number("-wlm=", 0, 1),
                     standin::number("-rl=", 0, 0xFFFF)},
                    1, error))
        return std::nullopt;
    Request r;
    if (line.plain().empty()) {
        error = "too few arguments";
        return std::nullopt;
    }
    r.com = line.plain()[0];
    r.readDeviceList = line.has("-rdl");
    r.readStatus = line.has("-rads");
    if (line.has("-wm=") || line.has("-wrl=") || line.has("-wmm=") || line.has("-wlm=")) {
        ScanSettings& settings = r.settings.emplace();
        if (std::optional<std::string> retries = line.text("-wrl=")) {
            const size_t colon = retries->find(':');
            std::optional<uint8_t> busy = byteValue(retries->substr(0, colon));
            std::optional<uint8_t> other =
                colon == std::string::npos ? std::nullopt : byteValue(retries->substr(colon + 1));
            if (!busy || !other) {
                error = "bad argument -wrl=" + *retries;
                return std::nullopt;
            }
            settings.busyRetries = *busy;
            settings.errorRetries = *other;
        }
        settings.masterMode = static_cast<uint8_t>(line.number("-wm=").value_or(settings.masterMode));
        settings.multiplexerMode = static_cast<uint8_t>(line.number("-wmm=").value_or(settings.multiplexerMode));
        settings.searchMethod = static_cast<uint8_t>(line.number("-wlm=").value_or(settings.searchMethod));
    }
    if (std::optional<long> mask = line.number("-rl="))
        r.rebuildMask = static_cast<uint16_t>(*mask);
    const int actions = r.readDeviceList + r.readStatus + (r.settings || r.rebuildMask);
    if (actions != 1) {
        error = actions == 0 ? "nothing to do" : "-rdl, -rads and the scan settings go one at a time";
        return std::nullopt;
    }
    return r;
}

std::optional<std::vector<uint8_t>> longAddressOf(const std::vector<uint8_t>& identity)
{
    // 254, expanded device type (2), ..., device id (3) at 9 to 11.
    if (identity.size() < 12 || identity[0] != 254)
        return std::nullopt;
    return std::vector<uint8_t>{static_cast<uint8_t>(identity[1] & 0x3F), identity[2], identity[9], identity[10],
                                identity[11]};
}

std::string addressText(const std::vector<uint8_t>& longAddress)
{
    std::string out;
    for (uint8_t b : longAddress) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        out += hex;
    }
    return out;
}

std::string multiplexerLine(const std::vector<uint8_t>& longAddress)
{
    return "Multiplexer = " + addressText(longAddress);
}

std::optional<std::string> deviceLine(const std::vector<uint8_t>& e)
{
    // index, loop, polling address, long address (5), tag (32), descriptor (32)
    constexpr size_t tagAt = 8;
    constexpr size_t descriptorAt = tagAt + kTextField;
    if (e.size() < descriptorAt + kTextField)
        return std::nullopt;
    const std::vector<uint8_t> address(e.begin() + 3, e.begin() + tagAt);
    return "Device = " + addressText(address) + "," + std::to_string(e[1]) + "," + std::to_string(e[2]) + "," +
           text(e, tagAt, true) + "," + text(e, descriptorAt, false);
}

std::string statusLine(const std::vector<uint8_t>& status)
{
    std::string line = "Additional device status :";
    for (size_t i = 0; i < 5; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", i < status.size() ? status[i] : 0);
        line += " ";
        line += hex;
    }
    return line;
}

std::vector<uint8_t> settingsData(const ScanSettings& s)
{
    return {s.masterMode, s.busyRetries, s.errorRetries, s.multiplexerMode, s.searchMethod};
}

std::vector<uint8_t> maskData(uint16_t mask)
{
    return {static_cast<uint8_t>(mask >> 8), static_cast<uint8_t>(mask)};
}

std::optional<hartsim::Frame> Master::transact(const std::vector<uint8_t>& address, uint8_t command,
                                               const std::vector<uint8_t>& data, int timeoutMs, int tries)
{
    hartsim::Frame request;
    request.kind = hartsim::FrameKind::request;
    request.longAddress = address.size() == 5;
    request.address = address;
    request.address[0] &= 0x3F;  // secondary master, not burst
    request.command = command;
    request.data = data;
    const std::vector<uint8_t> bytes = hartsim::encode(request, kPreambles);

    for (int attempt = 0; attempt < tries; ++attempt) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            at += static_cast<size_t>(n);
        }
        // The reply to this request: the same address (master bit clear) and command.
        // Everything else the loop carries (the gateway's own traffic) is passed over.
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            const int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, kFramePauseMs)));
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc < 0)
                return std::nullopt;
            if (rc == 0) {
                if (parser_.inFrame())
                    parser_.reset();
                continue;
            }
            uint8_t buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            for (ssize_t i = 0; i < n; ++i) {
                std::optional<hartsim::Frame> f = parser_.feed(buf[i]);
                if (!f || f->kind != hartsim::FrameKind::reply || f->command != command ||
                    f->address.size() != request.address.size() || f->data.size() < 2)
                    continue;
                std::vector<uint8_t> replyAddress = f->address;
                replyAddress[0] &= 0x3F;
                if ((f->address[0] & 0x80) == 0 && replyAddress == request.address)
                    return f;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> run(const Request& request, int fd, std::string& error)
{
    Master master(fd);
    std::vector<uint8_t> mux;
    uint8_t tableCode = 0;
    std::vector<uint8_t> tableData;
    for (int pollingAddress = 0; pollingAddress <= kLastPollingAddress && mux.empty() && !master.closed();
         ++pollingAddress) {
        std::optional<hartsim::Frame> identity = master.transact({static_cast<uint8_t>(pollingAddress)},
                                                                 READ_UNIQUE_IDENTIFIER, {}, kFindTimeoutMs, 1);
        if (!identity || identity->data[0] != 0)
            continue;
        std::optional<std::vector<uint8_t>> address =
            longAddressOf(std::vector<uint8_t>(identity->data.begin() + 2, identity->data.end()));
        if (!address)
            continue;
        std::optional<hartsim::Frame> table = master.transact(*address, READ_TABLE_SIZE, {}, kTimeoutMs, kTries);
        if (table && table->data[0] != kNotImplemented && (table->data[0] == 0 || table->data[0] == kBusy)) {
            mux = *address;
            tableCode = table->data[0];
            tableData.assign(table->data.begin() + 2, table->data.end());
        }
    }
    if (master.closed()) {
        error = "The line of " + request.com + " has closed";
        return std::nullopt;
    }
    if (mux.empty()) {
        error = "No multiplexer answers on " + request.com;
        return std::nullopt;
    }

    std::vector<std::string> lines;
    // A command the multiplexer answered with code 0; false with error set otherwise.
    auto command = [&](uint8_t number, const std::vector<uint8_t>& data, std::vector<uint8_t>& reply) {
        std::optional<hartsim::Frame> f = master.transact(mux, number, data, kTimeoutMs, kTries);
        if (!f) {
            error = master.closed() ? "The line of " + request.com + " has closed"
                                    : "No answer from the multiplexer to command " + std::to_string(number);
            return false;
        }
        if (f->data[0] != 0) {
            error = f->data[0] == kBusy ? "The multiplexer is busy rebuilding its loops"
                                        : "The multiplexer refused command " + std::to_string(number) +
                                              " with response code " + std::to_string(f->data[0]);
            return false;
        }
        reply.assign(f->data.begin() + 2, f->data.end());
        return true;
    };

    std::vector<uint8_t> reply;
    if (request.readStatus) {
        if (!command(READ_ADDITIONAL_STATUS, {}, reply))
            return std::nullopt;
        lines.push_back(statusLine(reply));
    } else if (request.readDeviceList) {
        if (tableCode == kBusy || tableData.empty()) {
            error = "The multiplexer is busy rebuilding its loops";
            return std::nullopt;
        }
        lines.push_back(multiplexerLine(mux));
        for (uint8_t i = 0; i < tableData[0]; ++i) {
            if (!command(READ_TABLE_ENTRY, {i}, reply))
                return std::nullopt;
            std::optional<std::string> line = deviceLine(reply);
            if (!line) {
                error = "Short table entry " + std::to_string(i);
                return std::nullopt;
            }
            lines.push_back(*line);
        }
    } else {
        if (request.settings && !command(WRITE_SCAN_SETTINGS, settingsData(*request.settings), reply))
            return std::nullopt;
        if (request.rebuildMask) {
            if (!command(REBUILD_LOOPS, maskData(*request.rebuildMask), reply))
                return std::nullopt;
            char mask[8];
            std::snprintf(mask, sizeof mask, "%04X", *request.rebuildMask);
            lines.push_back("Rebuilding loops " + std::string(mask) + " of multiplexer " + addressText(mux));
        } else {
            lines.push_back("Scan settings written to multiplexer " + addressText(mux));
        }
    }
    return lines;
}

}  // namespace loopscan
