#pragma once
// The values of a tag: one cell per element and the tag's watch list, and the
// conversions between the value forms (int, double, text).
//
// Values are read and written without the database lock, from any thread. Each
// cell is indivisible on its own: integers and numbers are lock-free atomics (also
// the 8-byte double on the 32-bit ARM), a text cell is copied under a lock of its
// own that is held only for the copy. A reader therefore never sees half a value.

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "ClassDbWatch.h"
#include "ClassDbase.h"

/// The conversions between value forms, as every read and write applies them.
namespace dbconv {
/// Truncated toward zero; beyond the int range the nearest limit, a NaN 0.
int toInt(double value);
/// White space skipped, optional sign, decimal digits to the first other
/// character; no digit gives 0, beyond the int range the nearest limit.
int toInt(const std::string& text);
/// White space skipped, then the longest decimal number (sign, digits, fraction,
/// exponent) that begins there; none gives 0. Hexadecimal, "inf" and "nan" are not
/// numbers here. Beyond the double range it gives an infinity.
double toDouble(const std::string& text);
/// Decimal, a leading "-" when negative.
std::string toText(int value);
/// As printf's "%g": 6 significant digits, trailing zeros dropped, exponent form
/// below 1e-4 and from 1e6 on; "nan", "inf".
std::string toText(double value);
/// The text of a number in a preset record: printf's "%g" with the fewest
/// significant digits, 6 at least, that toDouble reads back as the same value, so
/// that a saved value is restored exactly ("0.5", "1.23456789", "nan", "-inf").
std::string toPresetText(double value);
}  // namespace dbconv

/// One element of a tag.
template <class T>
class DbCell {
public:
    static_assert(std::atomic<T>::is_always_lock_free, "a value cell must be read and written in one piece");

    T load() const { return value_.load(std::memory_order_acquire); }
    void init(const T& value) { value_.store(value, std::memory_order_relaxed); }
    /// Stores value unless it equals the stored one and force is false; returns
    /// whether it stored. Equality is IEEE equality for doubles: a NaN is always a
    /// change, -0.0 equals 0.0.
    bool store(const T& value, bool force)
    {
        if (!force && value_.load(std::memory_order_acquire) == value)
            return false;
        value_.store(value, std::memory_order_release);
        return true;
    }

private:
    std::atomic<T> value_{};
};

template <>
class DbCell<std::string> {
public:
    std::string load() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void init(const std::string& value) { value_ = value; }
    /// Texts are equal when they have the same length and bytes.
    bool store(const std::string& value, bool force)
    {
        std::lock_guard lock(mutex_);
        if (!force && value_ == value)
            return false;
        value_ = value;
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::string value_;
};

class ObjectHelper;

template <class T>
class DbValue : public Dbase {
public:
    ~DbValue() override;
    DbValue(const DbValue&) = delete;
    DbValue& operator=(const DbValue&) = delete;

    int getElements() const override { return static_cast<int>(count_); }
    using Dbase::watch;
    /// Appends a watch entry; the forms of the other value types do nothing.
    void watch(Thread* thread, int element, unsigned long mode, unsigned long cookie, T lo, T hi) override;
    int unwatch(Thread* thread) override;
    int getWatchCount() const override;

protected:
    DbValue(Types type, const std::string& name, const std::string& description, const std::vector<T>& values,
            unsigned short attr, uint32_t group, unsigned short stat);

    // The cells themselves, not the virtual getElements: every read and write asks.
    bool hasElement(int element) const { return element >= 0 && static_cast<uint32_t>(element) < count_; }
    /// The stored value, read quietly; the caller checks the element.
    T peek(int element) const { return cells_[element].load(); }
    // Every read and write of a value passes here: defined in the header, so that
    // the value classes' own operations are one call deep.
    /// Copies the element; unless quiet counts the read, stamps its time and wakes
    /// the read watchers. An element outside the tag gives T() and counts nothing.
    T readCell(int element, bool quiet)
    {
        if (!hasElement(element))
            return T();
        T value = cells_[element].load();
        if (!quiet) {
            incReadCounter();
            const uint32_t now = nowSeconds();
            if (getLastReadTime() != now)
                setLastReadTime(now);
            watches_.wakeup(element, WATCH_READ, value, this);
        }
        return value;
    }
    /// Stores value unless unchanged and not forced; unless quiet then wakes the
    /// write watchers, counts the write and stamps its time. An element outside the
    /// tag is ignored.
    void writeCell(int element, const T& value, bool force, bool quiet)
    {
        if (!hasElement(element))
            return;
        if (!cells_[element].store(value, force))
            return;
        if (!quiet) {
            watches_.wakeup(element, WATCH_WRITE, value, this);
            incWriteCounter();
            const uint32_t now = nowSeconds();
            if (getLastWriteTime() != now)
                setLastWriteTime(now);
        }
    }

private:
    // The 32-bit time word of a tag; past 2106 it wraps, as on the device. Threads
    // that read or write one tag at once share its time words: they are stored only
    // when the second has changed, so that they do not fight over the cache line for
    // nothing.
    static uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

    friend class ObjectHelper;

    // A gateway holds thousands of tags, most of one element: that cell lives in the
    // tag itself, and only a tag of more elements has a block of cells.
    uint32_t count_;
    DbCell<T>* cells_;  ///< &single_, or the block
    DbCell<T> single_;
    DbWatch<T> watches_;
};

extern template class DbValue<int>;
extern template class DbValue<double>;
extern template class DbValue<std::string>;
