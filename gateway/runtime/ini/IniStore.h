#pragma once
// The entries of one loaded ini file, held densely: a configuration with ten thousand
// tag lines must fit the device's memory. Every entry is one record in a single
// character arena (its key and value, each behind its length), and the entries are
// a vector of arena offsets in key order. A changed value is written as a new record
// at the arena's end; the space of replaced records is reclaimed by compacting once
// it outweighs the rest.
//
// A load appends its lines unordered and orders them once (sort); every lookup and
// every walk by index needs the store ordered.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class IniStore {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    /// Sets key to value, unordered until the next sort, which must come before any
    /// lookup. Of several values set for one key, the last one stands.
    void append(std::string_view key, std::string_view value);
    /// Orders what was appended since the last sort into the store, in
    /// O(n + k log n) for k entries appended to n.
    void sort();
    /// Drops the space of replaced records and any spare capacity.
    void compact();
    void clear();

    /// The number of distinct keys (after sort).
    size_t size() const { return order_.size(); }
    /// The index of key, or npos.
    size_t find(std::string_view key) const;
    /// The key and value at an index in key order; valid until the store changes.
    std::string_view key(size_t index) const { return keyAt(order_[index]); }
    std::string_view value(size_t index) const { return valueAt(order_[index]); }
    /// Replaces the value at an index; the order does not change.
    void setValue(size_t index, std::string_view value);

private:
    uint32_t put(std::string_view key, std::string_view value);
    std::string_view keyAt(uint32_t offset) const;
    std::string_view valueAt(uint32_t offset) const;
    size_t getLength(size_t& pos) const;
    size_t recordSize(uint32_t offset) const;
    void release(uint32_t offset);

    std::string arena_;
    std::vector<uint32_t> order_;  // [0, sorted_) in key order, the rest appended
    size_t sorted_ = 0;
    size_t garbage_ = 0;  // arena bytes of replaced records
};
