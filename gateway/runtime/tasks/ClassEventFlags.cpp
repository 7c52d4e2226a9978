#include "ClassEventFlags.h"

#include "Deadline.h"
#include "ResultCodes.h"

ObjectTable<EventFlags>& EventFlags::sIndex = ObjectTable<EventFlags>::make();

namespace {

bool satisfied(uint32_t flags, uint32_t mask, unsigned mode)
{
    switch (mode) {
    case EventFlags::GET_ANY:
    case EventFlags::GET_ANY_CLEAR:
        return (flags & mask) != 0;
    case EventFlags::GET_ALL:
    case EventFlags::GET_ALL_CLEAR:
        return (flags & mask) == mask;
    default:
        return false;
    }
}

void clearAsModeSays(uint32_t& flags, uint32_t mask, unsigned mode)
{
    if (mode == EventFlags::GET_ANY_CLEAR || mode == EventFlags::GET_ALL_CLEAR)
        flags &= ~mask;
}

}  // namespace

EventFlags::EventFlags(std::string name, std::string description)
    : TxObj(std::move(name), std::move(description))
{
    mutexMade_ = pthread_mutex_init(&mutex_, nullptr) == 0;
    conditionMade_ = pthread_cond_init(&condition_, nullptr) == 0;
    if (!mutexMade_ || !conditionMade_)
        return;
    created_ = true;
    sIndex.add(getName(), this);
}

EventFlags::~EventFlags()
{
    if (created_)
        sIndex.remove(getName(), this);
    if (conditionMade_)
        pthread_cond_destroy(&condition_);
    if (mutexMade_)
        pthread_mutex_destroy(&mutex_);
}

int EventFlags::set(uint32_t bits, unsigned mode)
{
    int rc = pthread_mutex_lock(&mutex_);
    lastResult_ = rc;
    if (rc != 0)
        return rc;
    if (mode == SET_OR)
        flags_ |= bits;
    else if (mode == SET_AND)
        flags_ &= bits;
    rc = pthread_cond_broadcast(&condition_);
    lastResult_ = rc;
    pthread_mutex_unlock(&mutex_);
    return rc;
}

int EventFlags::get(uint32_t mask, unsigned mode, uint32_t* actual, uint32_t ms)
{
    timespec deadline{};
    if (ms != 0 && ms != waitForever)
        deadline = deadlineAfterMs(ms);
    int rc = pthread_mutex_lock(&mutex_);
    lastResult_ = rc;
    if (rc != 0)
        return result::eventTimeout;

    uint32_t seen = flags_;
    if (ms == 0) {
        if (satisfied(flags_, mask, mode))
            clearAsModeSays(flags_, mask, mode);
        pthread_mutex_unlock(&mutex_);
        if (actual)
            *actual = seen;
        return 0;
    }
    for (;;) {
        seen = flags_;
        if (satisfied(flags_, mask, mode)) {
            clearAsModeSays(flags_, mask, mode);
            pthread_mutex_unlock(&mutex_);
            if (actual)
                *actual = seen;
            return 0;
        }
        rc = ms == waitForever ? pthread_cond_wait(&condition_, &mutex_)
                               : pthread_cond_timedwait(&condition_, &mutex_, &deadline);
        if (rc != 0) {
            pthread_mutex_unlock(&mutex_);
            if (actual)
                *actual = seen;
            return result::eventTimeout;
        }
    }
}
