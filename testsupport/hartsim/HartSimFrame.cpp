#include "HartSimFrame.h"

#include <cctype>
#include <cstring>

namespace hartsim {

uint8_t Frame::delimiter() const
{
    uint8_t d = static_cast<uint8_t>(kind);
    if (longAddress)
        d |= 0x80;
    d |= static_cast<uint8_t>((expansion.size() & 3) << 5);
    return d;
}

std::vector<uint8_t> encode(const Frame& f, int preambles, bool badChecksum)
{
    std::vector<uint8_t> out(static_cast<size_t>(preambles < 0 ? 0 : preambles), 0xFF);
    const size_t start = out.size();
    out.push_back(f.delimiter());
    out.insert(out.end(), f.address.begin(), f.address.end());
    out.insert(out.end(), f.expansion.begin(), f.expansion.end());
    out.push_back(f.command);
    out.push_back(static_cast<uint8_t>(f.data.size()));
    out.insert(out.end(), f.data.begin(), f.data.end());
    uint8_t sum = 0;
    for (size_t i = start; i < out.size(); ++i)
        sum ^= out[i];
    out.push_back(badChecksum ? static_cast<uint8_t>(sum ^ 0x5A) : sum);
    return out;
}

void Parser::reset()
{
    state_ = HUNT;
    preambles_ = 0;
}

std::optional<Frame> Parser::feed(uint8_t b)
{
    switch (state_) {
    case HUNT:
        if (b == 0xFF) {
            preambles_ = 1;
            state_ = PREAMBLES;
        }
        return std::nullopt;
    case PREAMBLES: {
        if (b == 0xFF) {
            ++preambles_;
            return std::nullopt;
        }
        const uint8_t kind = b & 0x07;
        if (preambles_ < 2 || (kind != 1 && kind != 2 && kind != 6)) {
            reset();
            return std::nullopt;
        }
        lastPreambles_ = preambles_;
        delimiter_ = b;
        sum_ = b;
        frame_ = Frame{};
        frame_.kind = static_cast<FrameKind>(kind);
        frame_.longAddress = (b & 0x80) != 0;
        want_ = frame_.longAddress ? 5 : 1;
        state_ = ADDRESS;
        return std::nullopt;
    }
    default:
        break;
    }

    sum_ ^= b;
    switch (state_) {
    case ADDRESS:
        frame_.address.push_back(b);
        if (frame_.address.size() == want_) {
            want_ = (delimiter_ >> 5) & 3;
            state_ = want_ ? EXPANSION : COMMAND;
        }
        break;
    case EXPANSION:
        frame_.expansion.push_back(b);
        if (frame_.expansion.size() == want_)
            state_ = COMMAND;
        break;
    case COMMAND:
        frame_.command = b;
        state_ = COUNT;
        break;
    case COUNT:
        want_ = b;
        state_ = want_ ? DATA : CHECKSUM;
        break;
    case DATA:
        frame_.data.push_back(b);
        if (frame_.data.size() == want_)
            state_ = CHECKSUM;
        break;
    case CHECKSUM:
        reset();
        if (sum_ != 0) {
            ++badChecksums_;
            return std::nullopt;
        }
        return frame_;
    default:
        reset();
        break;
    }
    return std::nullopt;
}

std::vector<uint8_t> packAscii(const std::string& text, size_t chars)
{
    std::string t = text.substr(0, chars);
    t.resize((chars + 3) / 4 * 4, ' ');
    std::vector<uint8_t> out;
    for (size_t i = 0; i < t.size(); i += 4) {
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(t[i + k])));
            group = (group << 6) | (c & 0x3Fu);
        }
        out.push_back(static_cast<uint8_t>(group >> 16));
        out.push_back(static_cast<uint8_t>(group >> 8));
        out.push_back(static_cast<uint8_t>(group));
    }
    return out;
}

std::string unpackAscii(const uint8_t* bytes, size_t n)
{
    std::string out;
    for (size_t i = 0; i + 2 < n; i += 3) {
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int k = 3; k >= 0; --k) {
            const unsigned v = (group >> (6 * k)) & 0x3F;
            out += static_cast<char>(v < 0x20 ? v + 0x40 : v);
        }
    }
    return out;
}

void putFloat(std::vector<uint8_t>& out, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(bits >> shift));
}

float getFloat(const uint8_t* b)
{
    const uint32_t bits = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

}  // namespace hartsim
