#pragma once
// Named plain (non-recursive) lock shared between apps.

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
    int put();

    uint32_t getOptions() const { return options_; }

    static Mutex* findObject(const std::string& name) { return sIndex.find(name); }
    static void initilaise() { sIndex.makeRecursive(); }
    static ObjectTable<Mutex>& sIndex;

private:
    pthread_mutex_t mutex_;
    uint32_t options_;
};
