#pragma once
// Named 32-bit word of event flags that threads set and wait on.

#include <pthread.h>

#include <cstdint>

#include "ClassObject.h"
#include "ClassObjectTable.h"

class EventFlags : public TxObj {
public:
    static constexpr uint32_t waitForever = 0xFFFFFFFF;

    enum SetMode : unsigned { SET_OR = 0, SET_AND = 2 };
    enum GetMode : unsigned { GET_ANY = 0, GET_ANY_CLEAR = 1, GET_ALL = 2, GET_ALL_CLEAR = 3 };

    EventFlags(std::string name, std::string description);
    ~EventFlags();
    EventFlags(const EventFlags&) = delete;
    EventFlags& operator=(const EventFlags&) = delete;

    /// Mode 0 ORs bits in, mode 2 ANDs the word with bits, others change nothing;
    /// every waiter is woken in every mode.
    int set(uint32_t bits, unsigned mode);
    /// Waits until the word satisfies mode for mask; actual gets the word as last
    /// seen, before clearing. 0 satisfied (with ms 0: tested once), 7 not satisfied.
    int get(uint32_t mask, unsigned mode, uint32_t* actual, uint32_t ms);

    static EventFlags* findObject(const std::string& name) { return sIndex.find(name); }
    static ObjectTable<EventFlags>& sIndex;

private:
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
    bool mutexMade_ = false;
    bool conditionMade_ = false;
    uint32_t flags_ = 0;
};
