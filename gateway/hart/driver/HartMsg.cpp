#include "HartMsg.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "ClassDbase.h"

namespace {

// Configured sizes are not bounded elsewhere: a negative one counts as 0.
int sizeOf(const HartMsg::ItemEntry& e)
{
    return e.size < 0 ? 0 : e.size;
}

void writeBE(uint8_t* dst, uint32_t value, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
}

uint32_t readBE(const uint8_t* src, int n)
{
    uint32_t value = 0;
    for (int i = 0; i < n; ++i)
        value = (value << 8) | src[i];
    return value;
}

// Double to single precision; values beyond its range become infinities on purpose
// (C++ leaves that conversion undefined).
float toSingle(double v)
{
    if (std::isnan(v))
        return std::numeric_limits<float>::quiet_NaN();
    if (v > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (v < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

uint32_t singleBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

float singleOf(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

char unpackChar(unsigned v)
{
    return static_cast<char>(v < 0x20 ? v + 0x40 : v);
}

int packedRequest(uint8_t* dst, int room, const HartMsg::ItemEntry& e)
{
    std::string text;
    e.tag->readValue(text, e.element, false);
    const int declared = e.tag->getSize(e.element);
    if (static_cast<int>(text.size()) < declared)
        text.append(static_cast<size_t>(declared) - text.size(), ' ');
    char chars[HartMsg::maxPackedChars] = {};
    std::memcpy(chars, text.data(), std::min(text.size(), sizeof chars));
    const int n = static_cast<int>(std::min<long long>(sizeOf(e) * 4LL / 3, HartMsg::maxPackedChars));
    if (n == 0)
        return 0;
    const int groups = (n - 1) / 4 + 1;
    if (groups * 3 > room)
        return -1;
    // Whole groups of the buffer: a position past the text packs as 0.
    return HartMsg::packAscii(chars, groups * 4, dst);
}

int replyElement(const HartMsg::ItemEntry& e)
{
    if (!e.indexTag)
        return e.element;
    int index = 0;
    e.indexTag->readValue(index, e.indexElement, false);
    if (index < 0 || index > 15 || index >= e.tag->getElements())
        return 0;
    return index;
}

}  // namespace

int HartMsg::createList(Lists list)
{
    lists(list).emplace_back();
    return static_cast<int>(lists(list).size());
}

void HartMsg::addEntry(Lists list, const ItemEntry& entry, int alternative)
{
    auto& alts = lists(list);
    if (alternative >= 0 && alternative < static_cast<int>(alts.size()))
        alts[static_cast<size_t>(alternative)].push_back(entry);
}

Dbase* HartMsg::getDbPtr(Lists list, int item, int alternative) const
{
    const auto& alts = lists(list);
    if (alternative < 0 || alternative >= static_cast<int>(alts.size()))
        return nullptr;
    const Alternative& alt = alts[static_cast<size_t>(alternative)];
    if (item < 0 || item >= static_cast<int>(alt.size()))
        return nullptr;
    return alt[static_cast<size_t>(item)].tag;
}

HartMsg::RevLevel HartMsg::getRevLevel() const
{
    const int rev = static_cast<int>(option & 0x0F);
    return rev == 0 ? 5 : rev;
}

int HartMsg::packAscii(const char* chars, int n, uint8_t* out)
{
    int written = 0;
    for (int i = 0; i < n; i += 4) {
        unsigned c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = i + k < n ? static_cast<unsigned char>(chars[i + k]) & 0x3Fu : 0u;
        out[written++] = static_cast<uint8_t>((c[0] << 2) | (c[1] >> 4));
        out[written++] = static_cast<uint8_t>((c[1] << 4) | (c[2] >> 2));
        out[written++] = static_cast<uint8_t>((c[2] << 6) | c[3]);
    }
    return written;
}

std::string HartMsg::unpackAscii(const uint8_t* bytes, int n)
{
    std::string text;
    for (int i = 0; i < n; i += 3) {
        const unsigned b0 = bytes[i];
        const unsigned b1 = i + 1 < n ? bytes[i + 1] : 0u;
        const unsigned b2 = i + 2 < n ? bytes[i + 2] : 0u;
        text += unpackChar(b0 >> 2);
        text += unpackChar(((b0 & 0x03) << 4) | (b1 >> 4));
        text += unpackChar(((b1 & 0x0F) << 2) | (b2 >> 6));
        text += unpackChar(b2 & 0x3F);
    }
    return text;
}

int HartMsg::getEntry(uint8_t* dst, int room, const ItemEntry& e, RevLevel level)
{
    if (level < e.rev || (e.flags & CMDTRIG) || !e.tag)
        return 0;
    switch (e.type) {
    case INT: {
        const int n = std::min(sizeOf(e), 4);
        if (n > room)
            return -1;
        int value = 0;
        e.tag->readValue(value, e.element, false);
        writeBE(dst, static_cast<uint32_t>(value), n);
        return n;
    }
    case NUM: {
        if (room < 4)
            return -1;
        double value = 0;
        e.tag->readValue(value, e.element, false);
        writeBE(dst, singleBits(toSingle(value)), 4);
        return 4;
    }
    case STR: {
        if (!(e.flags & LATIN))
            return packedRequest(dst, room, e);
        const int n = sizeOf(e);
        if (n > room)
            return -1;
        std::string text;
        e.tag->readValue(text, e.element, false);
        std::memset(dst, 0, static_cast<size_t>(n));
        std::memcpy(dst, text.data(), std::min(text.size(), static_cast<size_t>(n)));
        return n;
    }
    default:
        return 0;
    }
}

int HartMsg::putEntry(const uint8_t* src, unsigned remaining, const ItemEntry& e)
{
    switch (e.type) {
    case INT: {
        const int n = std::min(sizeOf(e), 4);
        if (!e.tag || remaining < static_cast<unsigned>(n))
            return n;
        e.tag->writeValue(static_cast<int>(readBE(src, n)), replyElement(e), false, false);
        return n;
    }
    case NUM: {
        if (!e.tag || remaining < 4)
            return 4;
        const float value = singleOf(readBE(src, 4));
        if (std::isfinite(value))
            e.tag->writeValue(static_cast<double>(value), replyElement(e), false, false);
        return 4;
    }
    case STR: {
        const int n = sizeOf(e);
        // A text longer than what the reply still holds is not read: the reply ends
        // inside it.
        if (!e.tag || remaining < static_cast<unsigned>(n))
            return n;
        const int element = replyElement(e);
        if (e.flags & LATIN)
            e.tag->writeValue(std::string(reinterpret_cast<const char*>(src), static_cast<size_t>(n)), element, false,
                              false);
        else
            e.tag->writeValue(unpackAscii(src, n), element, false, false);
        return n;
    }
    default:
        return 0;
    }
}

int HartMsg::getBuf(uint8_t* dst, RevLevel level, int alternative, int room) const
{
    const int count = static_cast<int>(tx_.size());
    if (alternative < 0 || alternative >= count || tx_[static_cast<size_t>(alternative)].empty())
        return 0;
    const Alternative* alt = &tx_[static_cast<size_t>(alternative)];
    int position = 0;
    for (size_t item = 0; item < alt->size(); ++item) {
        const ItemEntry& e = (*alt)[item];
        const int n = getEntry(dst + position, room - position, e, level);
        if (n < 0)
            return -1;
        if (item == 0 && n == 0)
            return 0;
        position += n;
        if (item == 0 && count > 1) {
            int v = 0;
            e.tag->readValue(v, e.element, false);
            if (v >= 0 && v < count)
                alt = &tx_[static_cast<size_t>(v)];
        }
    }
    return position;
}

int HartMsg::putBuf(const uint8_t* src, int length, int alternative) const
{
    const int count = static_cast<int>(rx_.size());
    if (alternative < 0 || alternative >= count || rx_[static_cast<size_t>(alternative)].empty() || length < 1)
        return 0;
    const Alternative* alt = &rx_[static_cast<size_t>(alternative)];
    int position = 0;
    for (size_t item = 0; item < alt->size() && position < length; ++item) {
        const ItemEntry& e = (*alt)[item];
        position += putEntry(src + position, static_cast<unsigned>(length - position), e);
        if (item == 1 && count > 1 && e.tag) {
            int v = 0;
            e.tag->readValue(v, e.element, false);
            if (v >= 0 && v < count)
                alt = &rx_[static_cast<size_t>(v)];
        }
    }
    return position;
}

void HartMsg::prepareTxList(Dbase* trigger, int alternative) const
{
    if (alternative < 0 || alternative >= static_cast<int>(tx_.size()))
        return;
    for (const ItemEntry& e : tx_[static_cast<size_t>(alternative)]) {
        const bool trig = (e.flags & CMDTRIG) != 0;
        if (!e.tag || !(trig || (e.tag != trigger && !(e.flags & NOCOPY))) || e.tag->getElements() <= 1)
            continue;
        switch (e.tag->getType()) {
        case Dbase::NUM:
            if (!trig) {
                double v = 0;
                e.tag->readValue(v, 0, false);
                e.tag->writeValue(v, 1, false, false);
            }
            break;
        case Dbase::STR:
            if (!trig) {
                std::string v;
                e.tag->readValue(v, 0, false);
                e.tag->writeValue(v, 1, false, false);
            }
            break;
        case Dbase::INT:
        default: {
            int v = 0;
            if (!trig)
                e.tag->readValue(v, 0, false);
            e.tag->writeValue(v, 1, false, false);
            break;
        }
        }
    }
}
