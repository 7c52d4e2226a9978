#pragma once
// A tag's watch list: the threads to tell when another thread reads or writes the
// tag. Each reaction puts a database-event Msg (read or write, the watcher's cookie,
// the tag) into the watching thread's own queue.
//
// Each list has a lock of its own, held while a delivery queues its events: the
// events of one tag reach a watcher in the order of the deliveries, and a write to
// one tag never waits for the watchers of another. Lock order: the database lock
// (Dbase::removeWatches holds it), then a list's lock, then a queue's lock.
//
// Most tags are never watched: a tag carries one pointer, and the list with its
// lock is made at the first watch and kept until the tag goes.

#include <atomic>
#include <list>
#include <string>

#include "WordLock.h"

class Dbase;
class Thread;

template <class T>
class DbWatch {
public:
    struct Entry {
        int element;           // 255: any element
        unsigned long mode;    // Dbase::WatchMode bits
        T lo;                  // range bounds, used with WATCH_RANGE only
        T hi;
        Thread* thread;
        unsigned long cookie;  // returned in every event of this entry
    };

    DbWatch() = default;
    ~DbWatch();
    DbWatch(const DbWatch&) = delete;
    DbWatch& operator=(const DbWatch&) = delete;

    /// Appends an entry at the end of the list. An entry without a thread could
    /// never be delivered and is not kept.
    void add(const Entry& entry);
    /// Removes every entry of thread; returns how many.
    int remove(const Thread* thread);
    int count() const;

    /// Delivers one event (Dbase::WATCH_READ or WATCH_WRITE) of element with the
    /// value read or written to every matching entry, except to the calling thread.
    /// One-shot entries that reacted are removed.
    void wakeup(int element, unsigned long event, const T& value, Dbase* tag)
    {
        const List* list = list_.load(std::memory_order_acquire);
        if (list != nullptr && list->size.load(std::memory_order_acquire) != 0)
            deliver(element, event, value, tag);
    }

private:
    struct List {
        WordLock lock;
        std::list<Entry> entries;
        // The length, readable without the lock: a read or write of a tag that
        // nobody watches takes no lock at all.
        std::atomic<int> size{0};
    };

    void deliver(int element, unsigned long event, const T& value, Dbase* tag);

    std::atomic<List*> list_{nullptr};
};

extern template class DbWatch<int>;
extern template class DbWatch<double>;
extern template class DbWatch<std::string>;
