#include "ClassDbWatch.h"

#include <pthread.h>

#include <mutex>

#include "ClassDbase.h"
#include "ClassMsg.h"
#include "ClassQueue.h"
#include "ClassThread.h"

namespace {

// Both bounds included. Doubles compare as IEEE numbers, so a NaN is never within a
// range; texts compare byte by byte, the shorter one first when it is a prefix.
template <class T>
bool inRange(const T& lo, const T& value, const T& hi)
{
    return lo <= value && value <= hi;
}

}  // namespace

template <class T>
void DbWatch<T>::add(const Entry& entry)
{
    if (entry.thread == nullptr)
        return;
    std::lock_guard lock(lock_);
    entries_.push_back(entry);
    size_.store(static_cast<int>(entries_.size()), std::memory_order_release);
}

template <class T>
int DbWatch<T>::remove(const Thread* thread)
{
    std::lock_guard lock(lock_);
    int removed = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->thread == thread) {
            it = entries_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    size_.store(static_cast<int>(entries_.size()), std::memory_order_release);
    return removed;
}

template <class T>
int DbWatch<T>::count() const
{
    std::lock_guard lock(lock_);
    return static_cast<int>(entries_.size());
}

template <class T>
void DbWatch<T>::deliver(int element, unsigned long event, const T& value, Dbase* tag)
{
    const pthread_t self = pthread_self();
    Msg msg(Msg::MSG_DBASE);
    msg.setDbType((event & Dbase::WATCH_READ) ? Msg::DB_READ : Msg::DB_WRITE);
    msg.setDbObject(tag);
    std::lock_guard lock(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Entry& e = *it;
        bool reacts = !pthread_equal(e.thread->getId(), self) && (e.mode & event) != 0 &&
                      (!(e.mode & Dbase::WATCH_RANGE) || inRange(e.lo, value, e.hi)) &&
                      (e.element == element || e.element == Dbase::anyElement);
        if (!reacts) {
            ++it;
            continue;
        }
        msg.setDbData(static_cast<uint32_t>(e.cookie));
        if (Queue* queue = e.thread->getQueue())
            queue->tx(&msg);
        if (e.mode & Dbase::WATCH_KEEP)
            ++it;
        else
            it = entries_.erase(it);
    }
    size_.store(static_cast<int>(entries_.size()), std::memory_order_release);
}

template class DbWatch<int>;
template class DbWatch<double>;
template class DbWatch<std::string>;
