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
DbWatch<T>::~DbWatch()
{
    delete list_.load(std::memory_order_acquire);
}

template <class T>
void DbWatch<T>::add(const Entry& entry)
{
    if (entry.thread == nullptr)
        return;
    List* list = list_.load(std::memory_order_acquire);
    if (list == nullptr) {
        // Two first watches at once: one list wins, the other is dropped unused.
        auto* made = new List;
        if (list_.compare_exchange_strong(list, made, std::memory_order_acq_rel))
            list = made;
        else
            delete made;
    }
    std::lock_guard lock(list->lock);
    list->entries.push_back(entry);
    list->size.store(static_cast<int>(list->entries.size()), std::memory_order_release);
}

template <class T>
int DbWatch<T>::remove(const Thread* thread)
{
    List* list = list_.load(std::memory_order_acquire);
    if (list == nullptr)
        return 0;
    std::lock_guard lock(list->lock);
    int removed = 0;
    for (auto it = list->entries.begin(); it != list->entries.end();) {
        if (it->thread == thread) {
            it = list->entries.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    list->size.store(static_cast<int>(list->entries.size()), std::memory_order_release);
    return removed;
}

template <class T>
int DbWatch<T>::count() const
{
    List* list = list_.load(std::memory_order_acquire);
    if (list == nullptr)
        return 0;
    std::lock_guard lock(list->lock);
    return static_cast<int>(list->entries.size());
}

template <class T>
void DbWatch<T>::deliver(int element, unsigned long event, const T& value, Dbase* tag)
{
    const pthread_t self = pthread_self();
    Msg msg(Msg::MSG_DBASE);
    msg.setDbType((event & Dbase::WATCH_READ) ? Msg::DB_READ : Msg::DB_WRITE);
    msg.setDbObject(tag);
    List& list = *list_.load(std::memory_order_acquire);
    std::lock_guard lock(list.lock);
    for (auto it = list.entries.begin(); it != list.entries.end();) {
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
            it = list.entries.erase(it);
    }
    list.size.store(static_cast<int>(list.entries.size()), std::memory_order_release);
}

template class DbWatch<int>;
template class DbWatch<double>;
template class DbWatch<std::string>;
