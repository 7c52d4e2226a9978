#include "ClassQueue.h"

#include <cstring>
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
    if (entries_.size() < static_cast<size_t>(depth_)) {
        QueueEntry entry{static_cast<uint32_t>(size_), 0, nullptr};
        bool ok = true;
        if (size_ == 4) {
            std::memcpy(&entry.word, element, 4);
        } else {
            // Without memory for the copy the element is dropped, as on a full queue.
            entry.block.reset(new (std::nothrow) unsigned char[static_cast<size_t>(size_)]);
            ok = entry.block != nullptr;
            if (ok)
                std::memcpy(entry.block.get(), element, static_cast<size_t>(size_));
        }
        if (ok) {
            try {
                entries_.push_back(std::move(entry));
                queued = true;
                pthread_cond_broadcast(&condition_);
            } catch (const std::bad_alloc&) {
            }
        }
    }
    return pthread_mutex_unlock(&mutex_) == 0 ? 0 : result::queueLock;
}

int Queue::rx(void* out, uint32_t ms)
{
    timespec deadline{};
    if (ms != 0 && ms != waitForever)
        deadline = deadlineAfterMs(ms);
    if (pthread_mutex_lock(&mutex_) != 0)
        return result::queueLock;
    while (entries_.empty()) {
        int rc;
        if (ms == 0)
            rc = -1;
        else if (ms == waitForever)
            rc = pthread_cond_wait(&condition_, &mutex_);
        else
            rc = pthread_cond_timedwait(&condition_, &mutex_, &deadline);
        if (rc != 0) {
            pthread_mutex_unlock(&mutex_);
            return result::queueEmpty;
        }
    }
    QueueEntry& entry = entries_.front();
    if (entry.block)
        std::memcpy(out, entry.block.get(), entry.count);
    else
        std::memcpy(out, &entry.word, 4);
    entries_.pop_front();
    return pthread_mutex_unlock(&mutex_) == 0 ? 0 : result::queueLock;
}

int Queue::count()
{
    pthread_mutex_lock(&mutex_);
    int n = static_cast<int>(entries_.size());
    pthread_mutex_unlock(&mutex_);
    return n;
}
