#pragma once
// A mutex of one 32-bit word, for locks that every tag carries: an uncontended
// lock and unlock are one atomic operation each and no system call; a thread that
// finds it taken sleeps in the kernel (futex) instead of spinning, as the holder
// may be queuing a message and waking a thread.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

/// Meets the standard's BasicLockable: std::lock_guard holds it for a scope.
class WordLock {
public:
    WordLock() = default;
    WordLock(const WordLock&) = delete;
    WordLock& operator=(const WordLock&) = delete;

    void lock()
    {
        uint32_t seen = FREE;
        if (state_.compare_exchange_strong(seen, LOCKED, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        // Taken: mark it contended, so that its unlock wakes a sleeper, and sleep
        // while it stays taken.
        if (seen != CONTENDED)
            seen = state_.exchange(CONTENDED, std::memory_order_acquire);
        while (seen != FREE) {
            futex(FUTEX_WAIT_PRIVATE, CONTENDED);
            seen = state_.exchange(CONTENDED, std::memory_order_acquire);
        }
    }

    void unlock()
    {
        if (state_.exchange(FREE, std::memory_order_release) == CONTENDED)
            futex(FUTEX_WAKE_PRIVATE, 1);
    }

private:
    enum : uint32_t { FREE = 0, LOCKED = 1, CONTENDED = 2 };

    void futex(int op, uint32_t value)
    {
        static_assert(sizeof(state_) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), op, value, nullptr, nullptr, 0);
    }

    std::atomic<uint32_t> state_{FREE};
};
