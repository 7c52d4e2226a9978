#pragma once
// Named plain (non-recursive) lock shared between apps. It is given to the threads
// that wait for it in the order they asked: a thread that puts it and asks again at
// once waits behind those already waiting, so that of two apps taking turns on the
// HART loop neither keeps the other out.

#include <pthread.h>

#include <cstdint>

#include "ClassObject.h"
#include "ClassObjectTable.h"

class Mutex : public TxObj {
public:
    Mutex(std::string name, std::string description, uint32_t options = 1);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    /// Locks, waiting as long as it takes: the time-out is accepted and ignored.
    int get(uint32_t ms = 0xFFFFFFFF);
    /// Unlocks; EPERM when it is not locked.
    int put();

    uint32_t getOptions() const { return options_; }
    /// Threads that hold the lock or wait for it.
    uint64_t tickets();

    static Mutex* findObject(const std::string& name) { return sIndex.find(name); }
    static void initilaise() { sIndex.makeRecursive(); }
    static ObjectTable<Mutex>& sIndex;

private:
    // Guards the tickets; held only for a moment, never while the lock is.
    pthread_mutex_t mutex_;
    pthread_cond_t turn_;
    /// Tickets handed out to get(); the one whose turn it is holds the lock, or may
    /// take it. Locked while serving_ is below next_.
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
    uint32_t options_;
};
