#include "ClassQueue.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "Deadline.h"
#include "ResultCodes.h"

ObjectTable<Queue>& Queue::sIndex = ObjectTable<Queue>::make();

Queue::Queue(std::string name, std::string description, int depth, int size, bool indexed)
    : TxObj(std::move(name), std::move(description)),
      depth_(depth < 1 ? 1 : depth),
      size_(size < 4 ? 4 : size),
      indexed_(indexed)
{
    mutexMade_ = pthread_mutex_init(&mutex_, nullptr) == 0;
    conditionMade_ = pthread_cond_init(&condition_, nullptr) == 0;
    if (!mutexMade_ || !conditionMade_)
        return;
    if (indexed_)
        sIndex.add(getName(), this);
    created_ = true;
}

Queue::~Queue()
{
    if (created_ && indexed_)
        sIndex.remove(getName(), this);
    if (conditionMade_)
        pthread_cond_destroy(&condition_);
    if (mutexMade_)
        pthread_mutex_destroy(&mutex_);
}

bool Queue::makeRoom()
{
    if (count_ < capacity_)
        return true;
    const int capacity = capacity_ == 0 ? std::min(depth_, 16) : capacity_ <= depth_ / 2 ? capacity_ * 2 : depth_;
    const uint64_t bytes = static_cast<uint64_t>(capacity) * static_cast<uint64_t>(size_);
    if (bytes > std::numeric_limits<size_t>::max())
        return false;
    std::unique_ptr<unsigned char[]> ring(new (std::nothrow) unsigned char[static_cast<size_t>(bytes)]);
    if (!ring)
        return false;
    // The elements move in order to the front of the new ring.
    const size_t size = static_cast<size_t>(size_);
    for (int k = 0; k < count_; ++k)
        std::memcpy(ring.get() + static_cast<size_t>(k) * size, slot((head_ + k) % capacity_), size);
    ring_ = std::move(ring);
    capacity_ = capacity;
    head_ = 0;
    return true;
}

int Queue::waitChange(uint32_t ms, const timespec& deadline)
{
    if (ms == 0)
        return -1;
    if (ms == waitForever)
        return pthread_cond_wait(&condition_, &mutex_);
    return pthread_cond_timedwait(&condition_, &mutex_, &deadline);
}

int Queue::tx(const void* element)
{
    bool queued;
    return tx(element, queued);
}

int Queue::tx(const void* element, bool& queued)
{
    queued = false;
    if (pthread_mutex_lock(&mutex_) != 0)
        return result::queueLock;
    // A full queue drops the element; so does a queue without memory for it.
    const bool added = count_ < depth_ && makeRoom();
    if (added) {
        std::memcpy(slot((head_ + count_) % capacity_), element, static_cast<size_t>(size_));
        ++count_;
        queued = true;
    }
    const bool unlocked = pthread_mutex_unlock(&mutex_) == 0;
    // Woken after the unlock, so that a receiver does not wake only to wait for the
    // mutex that the sender still holds.
    if (added)
        pthread_cond_broadcast(&condition_);
    return unlocked ? 0 : result::queueLock;
}

int Queue::rx(void* out, uint32_t ms)
{
    timespec deadline{};
    if (ms != 0 && ms != waitForever)
        deadline = deadlineAfterMs(ms);
    if (pthread_mutex_lock(&mutex_) != 0)
        return result::queueLock;
    while (count_ == 0) {
        if (waitChange(ms, deadline) != 0) {
            pthread_mutex_unlock(&mutex_);
            return result::queueEmpty;
        }
    }
    std::memcpy(out, slot(head_), static_cast<size_t>(size_));
    head_ = (head_ + 1) % capacity_;
    --count_;
    const bool wake = count_ == 0 && emptyWaiters_ > 0;
    const bool unlocked = pthread_mutex_unlock(&mutex_) == 0;
    if (wake)
        pthread_cond_broadcast(&condition_);
    return unlocked ? 0 : result::queueLock;
}

bool Queue::waitEmpty(uint32_t ms)
{
    timespec deadline{};
    if (ms != 0 && ms != waitForever)
        deadline = deadlineAfterMs(ms);
    if (pthread_mutex_lock(&mutex_) != 0)
        return false;
    ++emptyWaiters_;
    while (count_ > 0 && waitChange(ms, deadline) == 0) {
    }
    --emptyWaiters_;
    const bool empty = count_ == 0;
    pthread_mutex_unlock(&mutex_);
    return empty;
}

int Queue::count()
{
    pthread_mutex_lock(&mutex_);
    int n = count_;
    pthread_mutex_unlock(&mutex_);
    return n;
}
