#include "ClassMutex.h"

ObjectTable<Mutex>& Mutex::sIndex = ObjectTable<Mutex>::make();

Mutex::Mutex(std::string name, std::string description, uint32_t options)
    : TxObj(std::move(name), std::move(description)), options_(options)
{
    lastResult_ = pthread_mutex_init(&mutex_, nullptr);
    if (lastResult_ != 0)
        return;
    created_ = true;
    sIndex.add(getName(), this);
}

Mutex::~Mutex()
{
    if (!created_)
        return;
    sIndex.remove(getName(), this);
    pthread_mutex_destroy(&mutex_);
}

int Mutex::get(uint32_t /*ms*/)
{
    lastResult_ = pthread_mutex_lock(&mutex_);
    return lastResult_;
}

int Mutex::put()
{
    lastResult_ = pthread_mutex_unlock(&mutex_);
    return lastResult_;
}
