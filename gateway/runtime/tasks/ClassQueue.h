#pragma once
// Named FIFO of fixed-size elements, copied in and out.

#include <pthread.h>

#include <cstdint>
#include <memory>

#include "ClassObject.h"
#include "ClassObjectTable.h"

class Queue : public TxObj {
public:
    static constexpr uint32_t waitForever = 0xFFFFFFFF;

    /// depth is raised to 1 and size to 4 when below. An indexed queue is found by
    /// name; an app thread's own queue is not.
    Queue(std::string name, std::string description, int depth, int size, bool indexed = true);
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    /// Appends a copy of size bytes from element. A full queue drops the element and
    /// still returns 0; 28 when the queue's lock fails.
    int tx(const void* element);
    /// As tx, and tells whether the element was queued (false: the queue was full,
    /// or had no memory for the copy).
    int tx(const void* element, bool& queued);
    /// Takes the oldest element into out (size bytes). ms 0: do not wait;
    /// waitForever: no limit. 0 done, 10 empty or timed out, 28 lock failure.
    [[nodiscard]] int rx(void* out, uint32_t ms);
    /// Kept for its callers: removes nothing.
    int flush() { return 0; }

    int getDepth() const { return depth_; }
    int getSize() const { return size_; }
    /// Number of queued elements (a snapshot).
    int count();
    /// Waits until the queue holds nothing, up to ms (0: tested once; waitForever:
    /// no limit); true once it is empty.
    bool waitEmpty(uint32_t ms);

    static Queue* findObject(const std::string& name) { return sIndex.find(name); }
    static ObjectTable<Queue>& sIndex;

private:
    unsigned char* slot(int index) { return ring_.get() + static_cast<size_t>(index) * static_cast<size_t>(size_); }
    /// Room for one more element; false without memory for it.
    bool makeRoom();
    /// The mutex held: waits for the next change of the queue, until deadline (ms
    /// above 0), for ever (waitForever) or not at all (0: -1). 0 when woken.
    int waitChange(uint32_t ms, const timespec& deadline);

    // The elements in a ring of slots of size bytes, oldest at head_. Made at the
    // first tx (most app threads, one per connection, never receive a message) and
    // grown up to depth slots only as far as the queue fills: a send allocates only
    // when the queue holds more than it ever held.
    std::unique_ptr<unsigned char[]> ring_;
    int capacity_ = 0;
    int head_ = 0;
    int count_ = 0;
    int depth_;
    int size_;
    bool indexed_;
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
    // Threads in waitEmpty: rx wakes them only when there are some.
    int emptyWaiters_ = 0;
    bool mutexMade_ = false;
    bool conditionMade_ = false;
};
