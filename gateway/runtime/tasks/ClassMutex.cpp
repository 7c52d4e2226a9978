#include "ClassMutex.h"

ObjectTable<Mutex>& Mutex::sIndex = ObjectTable<Mutex>::make();

Mutex::Mutex(std::string name, std::string description, uint32_t options)
    : TxObj(std::move(name), std::move(description)), options_(options)
{
    int rc = pthread_mutex_init(&mutex_, nullptr);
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
    pthread_mutex_destroy(&mutex_);
}

int Mutex::get(uint32_t /*ms*/)
{
    int rc = pthread_mutex_lock(&mutex_);
    lastResult_ = rc;
    return rc;
}

int Mutex::put()
{
    int rc = pthread_mutex_unlock(&mutex_);
    lastResult_ = rc;
    return rc;
}
