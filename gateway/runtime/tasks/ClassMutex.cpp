#include "ClassMutex.h"

#include <cerrno>

ObjectTable<Mutex>& Mutex::sIndex = ObjectTable<Mutex>::make();

Mutex::Mutex(std::string name, std::string description, uint32_t options)
    : TxObj(std::move(name), std::move(description)), options_(options)
{
    int rc = pthread_mutex_init(&mutex_, nullptr);
    if (rc == 0) {
        rc = pthread_cond_init(&turn_, nullptr);
        if (rc != 0)
            pthread_mutex_destroy(&mutex_);
    }
    lastResult_ = rc;
    if (rc != 0)
        return;
    created_ = true;
    sIndex.add(getName(), this);
}

Mutex::~Mutex()
{
    if (!created_)
        return;
    sIndex.remove(getName(), this);
    pthread_cond_destroy(&turn_);
    pthread_mutex_destroy(&mutex_);
}

int Mutex::get(uint32_t /*ms*/)
{
    int rc = pthread_mutex_lock(&mutex_);
    if (rc == 0) {
        const uint64_t ticket = next_++;
        while (serving_ != ticket)
            pthread_cond_wait(&turn_, &mutex_);
        rc = pthread_mutex_unlock(&mutex_);
    }
    lastResult_ = rc;
    return rc;
}

int Mutex::put()
{
    int rc = pthread_mutex_lock(&mutex_);
    if (rc == 0) {
        if (serving_ == next_) {
            rc = EPERM;
        } else {
            ++serving_;
            pthread_cond_broadcast(&turn_);
        }
        pthread_mutex_unlock(&mutex_);
    }
    lastResult_ = rc;
    return rc;
}

uint64_t Mutex::tickets()
{
    pthread_mutex_lock(&mutex_);
    const uint64_t n = next_ - serving_;
    pthread_mutex_unlock(&mutex_);
    return n;
}
