#include "IniStore.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// Lengths in the arena take 7 bits a byte, the high bit set on all but the last:
// one byte for the short keys and values of nearly every line.
void appendLength(std::string& out, size_t length)
{
    while (length >= 0x80) {
        out += static_cast<char>((length & 0x7f) | 0x80);
        length >>= 7;
    }
    out += static_cast<char>(length);
}

size_t lengthBytes(size_t length)
{
    size_t n = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++n;
    }
    return n;
}

}  // namespace

size_t IniStore::getLength(size_t& pos) const
{
    size_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(arena_[pos++]);
        length |= static_cast<size_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            return length;
    }
}

std::string_view IniStore::keyAt(uint32_t offset) const
{
    size_t pos = offset;
    const size_t length = getLength(pos);
    return {arena_.data() + pos, length};
}

std::string_view IniStore::valueAt(uint32_t offset) const
{
    size_t pos = offset;
    pos += getLength(pos);
    const size_t length = getLength(pos);
    return {arena_.data() + pos, length};
}

size_t IniStore::recordSize(uint32_t offset) const
{
    size_t pos = offset;
    pos += getLength(pos);
    pos += getLength(pos);
    return pos - offset;
}

uint32_t IniStore::put(std::string_view key, std::string_view value)
{
    const size_t offset = arena_.size();
    const size_t need = offset + lengthBytes(key.size()) + key.size() + lengthBytes(value.size()) + value.size();
    if (need > std::numeric_limits<uint32_t>::max())
        throw std::length_error("ini store full");
    auto write = [&](std::string& out) {
        appendLength(out, key.size());
        out.append(key);
        appendLength(out, value.size());
        out.append(value);
    };
    if (need <= arena_.capacity()) {
        write(arena_);
    } else {
        // Grown into a new arena, so that a key or value taken from the old one
        // stays readable while it is copied.
        std::string grown;
        grown.reserve(std::max(need, 2 * arena_.capacity()));
        grown.append(arena_);
        write(grown);
        arena_.swap(grown);
    }
    return static_cast<uint32_t>(offset);
}

void IniStore::release(uint32_t offset)
{
    garbage_ += recordSize(offset);
}

void IniStore::append(std::string_view key, std::string_view value)
{
    order_.push_back(put(key, value));
}

void IniStore::sort()
{
    if (sorted_ == order_.size())
        return;
    auto less = [this](uint32_t a, uint32_t b) { return keyAt(a) < keyAt(b); };
    const auto first = order_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    std::stable_sort(first, order_.end(), less);

    // Of equal keys the last appended stands; a key already in the ordered part has
    // its record there replaced.
    auto kept = first;
    for (auto it = first; it != order_.end(); ++it) {
        if (it + 1 != order_.end() && keyAt(it[1]) == keyAt(*it)) {
            release(*it);
            continue;
        }
        auto at = std::lower_bound(order_.begin(), first, *it, less);
        if (at != first && keyAt(*at) == keyAt(*it)) {
            release(*at);
            *at = *it;
            continue;
        }
        *kept++ = *it;
    }
    order_.erase(kept, order_.end());
    std::inplace_merge(order_.begin(), first, order_.end(), less);
    sorted_ = order_.size();
    if (garbage_ > arena_.size() / 2)
        compact();
}

void IniStore::compact()
{
    size_t live = 0;
    for (uint32_t offset : order_)
        live += recordSize(offset);
    std::string packed;
    packed.reserve(live);
    for (uint32_t& offset : order_) {
        const size_t size = recordSize(offset);
        const auto moved = static_cast<uint32_t>(packed.size());
        packed.append(arena_, offset, size);
        offset = moved;
    }
    arena_.swap(packed);
    order_.shrink_to_fit();
    garbage_ = 0;
}

void IniStore::clear()
{
    std::string().swap(arena_);
    std::vector<uint32_t>().swap(order_);
    sorted_ = 0;
    garbage_ = 0;
}

size_t IniStore::find(std::string_view key) const
{
    const auto end = order_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    auto at = std::lower_bound(order_.begin(), end, key,
                               [this](uint32_t offset, std::string_view k) { return keyAt(offset) < k; });
    if (at == end || keyAt(*at) != key)
        return npos;
    return static_cast<size_t>(at - order_.begin());
}

void IniStore::setValue(size_t index, std::string_view value)
{
    const uint32_t offset = put(keyAt(order_[index]), value);
    release(order_[index]);
    order_[index] = offset;
    if (garbage_ > arena_.size() / 2)
        compact();
}
